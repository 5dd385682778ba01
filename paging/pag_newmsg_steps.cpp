// New messages, steps 1, 3 and 4: the escalation group and the recipients
// behind aliases and remote addresses, the message numbers and time stamps,
// and the filter table with its duplicate test.
#include <ctime>
#include <optional>
#include <string>

#include "io/dmn.h"
#include "paging/pag_alias.h"
#include "paging/pag_daemon.h"
#include "paging/pag_filter.h"
#include "paging/pag_internal.h"
#include "paging/pag_msgfield.h"
#include "paging/pag_server.h"
#include "paging/pag_server_internal.h"
#include "paging/pag_spool.h"

namespace {

std::string too_many_values(tableindex at, const df_row* row) {
  return err_traceFmtAlloc("message to %s rejected, too many values", pag_msgto(at, row).c_str());
}

// Sets deviceid (and region) of a row from an address id or id@region.
bool set_address(tableindex at, df_row* row, const std::string& address) {
  std::optional<std::string> id, region;
  if (!pag_decoderegion(address.c_str(), id, region))
    return pag_rowsetstr(at, pag_field_msg_deviceid, row, address.c_str());
  return pag_rowsetstr(at, pag_field_msg_deviceid, row, id->c_str()) &&
         pag_rowsetstr(at, pag_field_msg_region, row, region->c_str());
}

}  // namespace

void pag_daemonnewmsgalias(tableindex at, tableindex rt) {
  static constexpr char ERR_FNAME[] = "pag_daemonnewmsgalias";
  pag_needinit(ERR_FNAME);
  if (pag_tracing(5)) pag_trace(ERR_FNAME, "%s,%s", df_tablename(at), df_tablename(rt));

  // One group per request, so that a group kill reaches every recipient.
  const int egroup = dmn_counter(pag_daemon_esccountfile.c_str(), PAG_MAXMSGID, 1);
  df_row* previous = nullptr;
  for (df_row* row = df_nextrow(at, nullptr); row != nullptr;) {
    const auto next = [&] {
      previous = row;
      row = df_nextrow(at, row);
    };
    if (df_findfieldindex(at, pag_field_msg_priority, row) < 0 &&
        !(pag_rowsetint(at, pag_field_msg_priority, row, 0) &&
          pag_rowsetint(at, pag_field_msg_egroup, row, egroup))) {
      pag_daemonresponse(at, rt, row, previous, pag_code(pag_msgresponse::error),
                         too_many_values(at, row).c_str(), 1, &row);
      continue;
    }
    std::optional<int> display = pag_rowenum(at, pag_field_msg_display, row);
    if (df_findfieldindex(at, pag_field_msg_region, row) >= 0 || !display ||
        *display != pag_code(pag_display::person)) {
      next();
      continue;
    }
    const std::string deviceid = pag_needstr(ERR_FNAME, at, pag_field_msg_deviceid, row);
    if (deviceid.find('@') != std::string::npos) {
      // A person of another region: the row is forwarded there.
      if (!set_address(at, row, deviceid)) {
        pag_daemonresponse(at, rt, row, previous, pag_code(pag_msgresponse::error),
                           too_many_values(at, row).c_str(), 1, &row);
        continue;
      }
      next();
      continue;
    }
    const pag_expandlist* members = pag_alias(deviceid.c_str());
    if (members == nullptr) {
      next();
      continue;
    }
    // The members go to the end of the table, where this walk meets them
    // later and leaves them as they are; the alias row itself gets no answer.
    for (const std::string& member : *members) {
      df_row* copy = df_addrow(at, -1);
      df_copyrow(at, copy, at, row);
      if (!set_address(at, copy, member)) {
        df_row* ignored = nullptr;
        pag_daemonresponse(at, rt, copy, nullptr, pag_code(pag_msgresponse::error),
                           too_many_values(at, copy).c_str(), 1, &ignored);
      }
    }
    row = df_deleterowptr(at, previous, row);
  }
}

void pag_daemonnewmsgid(tableindex at, tableindex rt) {
  static constexpr char ERR_FNAME[] = "pag_daemonnewmsgid";
  pag_needinit(ERR_FNAME);
  if (pag_tracing(5)) pag_trace(ERR_FNAME, "%s,%s", df_tablename(at), df_tablename(rt));

  // Every row of one request carries the same time.
  const int32_t now = static_cast<int32_t>(time(nullptr));
  df_row* previous = nullptr;
  for (df_row* row = df_nextrow(at, nullptr); row != nullptr;) {
    const int id = pag_msgnewid(pag_daemon_spooldir.c_str(), pag_daemon_jobcountfile.c_str(), 1);
    std::string text;
    if (id == 0) {
      text = err_traceFmtAlloc("unable to queue message (to %s), no free message number",
                               pag_msgto(at, row).c_str());
    } else if (!pag_rowsetint(at, pag_field_msg_id, row, id) ||
               !pag_rowsetenum(at, pag_field_msg_status, row, pag_code(pag_msgstatus::queued)) ||
               !pag_rowsetint(at, pag_field_msg_retries, row, 0) ||
               !pag_rowsetint(at, pag_field_msg_ts, row, now) ||
               !pag_rowsetint(at, pag_field_msg_uts, row, now)) {
      text = too_many_values(at, row);
    }
    if (text.empty()) {
      previous = row;
      row = df_nextrow(at, row);
    } else {
      pag_daemonresponse(at, rt, row, previous, pag_code(pag_msgresponse::error), text.c_str(), 1,
                         &row);
    }
  }
}

void pag_daemonnewmsgfilter(tableindex at, tableindex rt) {
  static constexpr char ERR_FNAME[] = "pag_daemonnewmsgfilter";
  pag_needinit(ERR_FNAME);
  if (pag_tracing(5)) pag_trace(ERR_FNAME, "%s,%s", df_tablename(at), df_tablename(rt));

  // The spool is read only when a duplicate test needs it.
  const tableindex queue = pag.table_msg_temp;
  df_empty(queue);
  if (have_duptime_filter) pag_msgscan(pag_daemon_spooldir.c_str(), queue, 0, 0);
  df_row* previous = nullptr;
  for (df_row* row = df_nextrow(at, nullptr); row != nullptr;) {
    const df_row* filterrow = nullptr;
    if (df_findfieldindex(at, pag_field_msg_region, row) < 0 &&
        pag_filter(at, row, queue, pag_code(pag_filtermatch::newmsg), filterrow) ==
            pag_code(pag_filteraction::deny)) {
      std::string text = err_traceFmtAlloc("message to %s rejected, per filter (line %d)",
                                           pag_msgto(at, row).c_str(), filterrow->linenum);
      pag_daemonresponse(at, rt, row, previous, pag_code(pag_msgresponse::filterdeny), text.c_str(),
                         1, &row);
      continue;
    }
    previous = row;
    row = df_nextrow(at, row);
  }
}
