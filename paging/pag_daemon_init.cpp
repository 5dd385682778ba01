// Daemon start-up: loading and checking the configuration from the table
// caches of the spool directory, in the order each check needs (rule, then
// device with its class inheritance, region and its order, filter, alias
// with its check), and taking the daemon entry's settings.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "io/dmn.h"
#include "paging/pag_alias.h"
#include "paging/pag_daemon.h"
#include "paging/pag_device.h"
#include "paging/pag_internal.h"
#include "paging/pag_msgfield.h"
#include "paging/pag_schema.h"
#include "paging/pag_spool.h"
#include "support/sup_report.h"
#include "table/df_io.h"

namespace {

constexpr char ERR_FNAME[] = "pag_daemoninit";

// Loads one cache into its live table.  A daemon needs the whole table: a
// cache that cannot be opened or read to its end ends the start-up (the
// message names the file as given).
void load(const char* name, tableindex t, const char* shown) {
  if (pag_read(pag_daemon_spooldir.c_str(), name, t) != PAG_READ_OK)
    sup_fatal0(ERR_FNAME, "unable to read '%s'", shown);
}

std::optional<std::string> entry_text(fieldindex fld) {
  const char* value = nullptr;
  if (!df_getfirstsvalue(pag_table_device, fld, pag_daemon_devicerow, value)) return std::nullopt;
  return std::string(value);
}

int entry_int(fieldindex fld) {
  int32_t value = 0;
  if (!df_getfirstivalue(pag_table_device, fld, pag_daemon_devicerow, value)) return 0;
  return value;
}

[[noreturn]] void invalid_option(const char* option, const std::string& value) {
  sup_fatal0(ERR_FNAME, "configuration '%s': '%s' option value '%s' is invalid",
             pag_daemon_deviceid.c_str(), option, value.c_str());
}

df_row* find_entry(const std::string& deviceid) {
  if (df_haskeyindex(pag_table_device, pag_field_device_deviceid))
    return df_keyrow(pag_table_device, pag_field_device_deviceid, deviceid.c_str());
  for (df_row* row = df_nextrow(pag_table_device, nullptr); row != nullptr;
       row = df_nextrow(pag_table_device, row)) {
    const char* id = nullptr;
    if (df_getfirstsvalue(pag_table_device, pag_field_device_deviceid, row, id) && deviceid == id)
      return row;
  }
  return nullptr;
}

// Steps 9 and 10: the daemon entry and its settings.
void take_entry() {
  const std::string& deviceid = pag_daemon_deviceid;
  // The deviceid names the daemon's pid file, so it must be one file name
  // inside the spool directory.
  if (!pag_checkpathcomponent(deviceid.c_str())) invalid_option("deviceid", deviceid);
  pag_daemon_devicerow = find_entry(deviceid);
  if (pag_daemon_devicerow == nullptr)
    sup_fatal0(ERR_FNAME, "configuration '%s' not found in device table", deviceid.c_str());

  // An absent email or admincmd keeps what an earlier load took.
  if (auto email = entry_text(pag_field_device_email)) {
    pag_daemon_email = std::move(email);
  } else {
    pag_log(ERR_FNAME, ERR_WARNING, "configuration '%s': '%s' option undefined", deviceid.c_str(),
            "email");
  }
  if (auto admincmd = entry_text(pag_field_device_admincmd))
    pag_daemon_admincmd = std::move(admincmd);
  pag_daemon_shellexe = entry_text(pag_field_device_shellexe).value_or(PAG_DEFAULT_SHELL);
  pag_daemon_safechars = entry_text(pag_field_device_safechars).value_or(PAG_DEFAULT_SAFECHARS);
  pag_daemon_jobcountfile = pag_daemon_spooldir + "/" + "jobcount";
  pag_daemon_esccountfile = pag_daemon_spooldir + "/" + "esccount";
}

// Step 11: where the daemon's own requests go.
void take_destination() {
  if (auto region = entry_text(pag_field_device_region)) {
    if (!pag_regionknown(region->c_str())) invalid_option("regionid", *region);
    pag_client_region = std::move(region);
    return;
  }
  pag_client_region.reset();
  pag_client_server = entry_text(pag_field_device_server).value_or(pag_myhost);
  int port = pag_daemon_tcpport;
  if (port == 0) port = entry_int(pag_field_device_tcpport);
  if (port == 0) port = dmn_tcpport("quorv", "tcp");
  if (port <= 0) sup_fatal0(ERR_FNAME, "/etc/services '%s' service not defined", "quorv");
  pag_client_tcpport = port;
}

}  // namespace

void pag_daemoninit(const char* program, int kind) {
  pag_needinit(ERR_FNAME);
  pag_needarg(ERR_FNAME, program, "program");
  if (pag_tracing(5)) pag_trace(ERR_FNAME, "%s,%d", program, kind);
  const std::string& spool = pag_daemon_spooldir;
  auto in_spool = [&](const char* name) { return spool + "/" + name; };

  load("rule.cache", pag_table_rule, in_spool("rule.cache").c_str());

  const std::string devicepath = in_spool("device.cache");
  load("device.cache", pag_table_device, devicepath.c_str());
  // Bad entries are dropped; the daemon serves with the others.
  if (!pag_checkdevice(devicepath.c_str(), pag_table_device))
    pag_log(ERR_FNAME, ERR_ERROR, "errors in '%s'", devicepath.c_str());

  load("region.cache", pag_table_region, in_spool("region.cache").c_str());
  df_oldsort(pag_sort_region);
  pag_sort_region = df_sort(pag_table_region, pag_cb_regionsort);
  if (pag_debug >= 4) df_dumpsort(pag_table_region, pag_sort_region.get());

  load("filter.cache", pag_table_filter, in_spool("filter.cache").c_str());
  have_duptime_filter = 0;
  for (df_row* row = df_nextrow(pag_table_filter, nullptr); row != nullptr;
       row = df_nextrow(pag_table_filter, row))
    if (df_findfieldindex(pag_table_filter, pag_field_filter_duptime, row) >= 0)
      have_duptime_filter = 1;

  const std::string aliaspath = in_spool("alias.cache");
  load("alias.cache", pag_table_alias, aliaspath.c_str());
  // An alias naming nobody would lose messages: no start with a bad alias.
  if (!pag_checkalias(aliaspath.c_str()))
    sup_fatal0(ERR_FNAME, "errors in '%s'", aliaspath.c_str());

  pag_sumcheck(1);

  if (chdir(spool.c_str()) < 0) sup_fatal(ERR_FNAME, 1, "'%s' is inaccessible", spool.c_str());
  // Temporary files of the daemon and of its commands land in the spool.
  if (setenv("TMPDIR", spool.c_str(), 1) < 0)
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "putenv(TMPDIR=%s) failed", spool.c_str());

  take_entry();
  take_destination();
}
