// The load checks of an edited configuration.  A table edit is written only
// when the daemons could load the result: the rules the system looks up
// exist, every device entry passes its check in its section, every alias
// member exists and no aliasid is a deviceid, the server's own entry exists
// and every daemon entry's region is a region of the table.  The checks run
// on the request child's live tables, which already hold the edit.
#include <string>
#include <vector>

#include "paging/pag_alias.h"
#include "paging/pag_daemon.h"
#include "paging/pag_device.h"
#include "paging/pag_internal.h"
#include "paging/pag_server_internal.h"
#include "paging/pag_table_internal.h"
#include "table/df_io.h"

namespace {

// Every rule name a step of the daemons, the utility or the clients looks
// up; a missing one ends the program that needs it.
constexpr const char* SYSTEM_RULES[] = {"device.touch",
                                        "device.snpp",
                                        "device.tapm",
                                        "device.tapd",
                                        "msg.queue.forward",
                                        "msg.queue.touch",
                                        "msg.queue.snpp",
                                        "msg.queue.tapm",
                                        "msg.queue.tapd",
                                        "msg.action.killmsg",
                                        "msg.response.killmsg",
                                        "msg.action.listmsg",
                                        "msg.response.listmsg",
                                        "msg.action.newmsgtouch",
                                        "msg.action.newmsgsnpp",
                                        "msg.action.newmsgtapm",
                                        "msg.action.newmsgtapd",
                                        "msg.response.newmsgtouch",
                                        "msg.response.newmsgsnpp",
                                        "msg.response.newmsgtapm",
                                        "msg.response.newmsgtapd",
                                        "msg.response.newmsgregion",
                                        "msg.response.newmsgbad",
                                        "msg.action.list",
                                        "msg.response.list",
                                        "msg.action.lock",
                                        "msg.response.lock",
                                        "msg.action.status",
                                        "msg.response.status",
                                        "msg.action.add",
                                        "msg.action.delete",
                                        "msg.action.replace",
                                        "msg.response.add",
                                        "msg.response.delete",
                                        "msg.response.replace"};

bool rule_exists(const char* name) {
  df_row* cursor = nullptr;
  return df_findrowcol(pag_table_rule, pag_field_rule_ruleid, cursor, 0, name, 0, 0, 0, 0, 0) ==
         DF_OK;
}

void check_rules(std::vector<std::string>& refusals) {
  for (const char* name : SYSTEM_RULES)
    if (!rule_exists(name)) refusals.push_back(err_traceFmtAlloc("invalid ruleid '%s'", name));
}

void check_devices(std::vector<std::string>& refusals) {
  int section = pag_code(pag_display::class_);
  std::string err;
  for (df_row* r = df_nextrow(pag_table_device, nullptr); r != nullptr;
       r = df_nextrow(pag_table_device, r))
    if (!pag_checkdevicerow(pag_table_device, r, section, err)) refusals.push_back(err);
}

void check_aliases(bool ids, std::vector<std::string>& refusals) {
  std::string err;
  for (const df_row* r = df_nextrow(pag_table_alias, nullptr); r != nullptr;
       r = df_nextrow(pag_table_alias, r)) {
    if (!pag_checkaliasrow(pag_table_alias, r, err)) refusals.push_back(err);
    // The alias cache would no longer load beside such a device entry.
    const char* aliasid = pag_rowstr(pag_table_alias, pag_field_alias_aliasid, r);
    if (ids && aliasid != nullptr &&
        df_keyrow(pag_table_device, pag_field_device_deviceid, aliasid) != nullptr)
      refusals.push_back(err_traceFmtAlloc("alias %s already defined as device", aliasid));
  }
}

void check_daemons(std::vector<std::string>& refusals) {
  const tableindex dt = pag_table_device;
  if (df_keyrow(dt, pag_field_device_deviceid, pag_daemon_deviceid.c_str()) == nullptr)
    refusals.push_back(err_traceFmtAlloc("configuration '%s' not found in device table",
                                         pag_daemon_deviceid.c_str()));
  for (const df_row* r = df_nextrow(dt, nullptr); r != nullptr; r = df_nextrow(dt, r)) {
    if (pag_rowenum(dt, pag_field_device_display, r) != pag_code(pag_display::daemon)) continue;
    const char* region = pag_rowstr(dt, pag_field_device_region, r);
    if (region == nullptr || pag_regionknown(region)) continue;
    const char* deviceid = pag_rowstr(dt, pag_field_device_deviceid, r);
    refusals.push_back(err_traceFmtAlloc("configuration '%s': '%s' option value '%s' is invalid",
                                         deviceid ? deviceid : "", "regionid", region));
  }
}

}  // namespace

std::vector<std::string> pag_daemonverify(pag_tablekind edited) {
  std::vector<std::string> refusals;
  const bool rule = edited == pag_tablekind::rule;
  const bool device = edited == pag_tablekind::device;
  const bool alias = edited == pag_tablekind::alias;
  const bool region = edited == pag_tablekind::region;
  if (rule) {
    check_rules(refusals);
    // The device check looks rules up: with one missing it would end the
    // request child instead of answering.
    if (!refusals.empty()) return refusals;
  }
  if (rule || device) check_devices(refusals);
  if (device || alias || region) check_aliases(device, refusals);
  if (device || region) check_daemons(refusals);
  return refusals;
}
