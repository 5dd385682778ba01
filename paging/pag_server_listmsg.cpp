// Message listings: every spooled message, or only the requester's own.
#include <string>

#include "paging/pag_daemon.h"
#include "paging/pag_filter.h"
#include "paging/pag_internal.h"
#include "paging/pag_server.h"
#include "paging/pag_server_internal.h"
#include "paging/pag_spool.h"
#include "table/df_io.h"

namespace {

bool equal(const char* a, const char* b) { return a && b && std::string(a) == b; }

// Copies the requester's own messages from the source into the listing;
// messages without a sender belong to nobody.
void keep_own(tableindex source, tableindex listing, const char* user, const char* host) {
  for (const df_row* m = df_nextrow(source, nullptr); m != nullptr; m = df_nextrow(source, m)) {
    if (!equal(pag_rowstr(source, pag_field_msg_unixuname, m), user) ||
        !equal(pag_rowstr(source, pag_field_msg_unixhost, m), host))
      continue;
    df_copyrow(listing, df_addrow(listing, -1), source, m);
  }
  df_empty(source);
}

}  // namespace

tableindex pag_daemonlistmsg(tableindex at, tableindex rt, int action) {
  static constexpr char ERR_FNAME[] = "pag_daemonlistmsg";
  pag_needinit(ERR_FNAME);
  if (pag_tracing(5)) pag_trace(ERR_FNAME, "%s,%s,%d", df_tablename(at), df_tablename(rt), action);

  const tableindex mt = pag.table_msg_temp;
  df_empty(mt);
  const int rows = df_tablerows(at);
  df_row* row = df_nextrow(at, nullptr);
  if (row == nullptr) {
    pag_log(ERR_FNAME, ERR_INTERNAL, "df_nextrow = NULL");
    return mt;
  }
  if (rows != 1) pag_log(ERR_FNAME, ERR_INTERNAL, "unexpected number of actions: %d", rows);

  std::string text;
  if (!pag_daemontablerule(ERR_FNAME, "msg.action.listmsg", at, text)) {
    for (df_row* r = row; r != nullptr; r = df_nextrow(at, r))
      pag_daemonresponse(at, rt, r, nullptr, pag_code(pag_msgresponse::error), text.c_str(), 0,
                         nullptr);
    return mt;
  }
  const bool own = action == pag_code(pag_msgaction::listmsgown);
  const char* user = nullptr;
  const char* host = nullptr;
  if (own) {
    user = pag_needstr(ERR_FNAME, at, pag_field_msg_unixuname, row);
    host = pag_needstr(ERR_FNAME, at, pag_field_msg_unixhost, row);
  }
  const df_row* filterrow = nullptr;
  if (pag_filter(at, row, -1, action, filterrow) == pag_code(pag_filteraction::deny)) {
    text = err_traceFmtAlloc("request rejected, per filter (line %d)", filterrow->linenum);
    pag_daemonresponse(at, rt, row, nullptr, pag_code(pag_msgresponse::filterdeny), text.c_str(), 0,
                       nullptr);
    return mt;
  }

  if (own) {
    // Read into the holding table and copy the own rows: one pass, however
    // few of the spool's messages are the requester's.
    const tableindex all = pag.table_msg_new;
    df_empty(all);
    pag_msgscan(pag_daemon_spooldir.c_str(), all, 0, 0);
    keep_own(all, mt, user, host);
  } else {
    pag_msgscan(pag_daemon_spooldir.c_str(), mt, 0, 0);
  }
  // Message files keep the TAP password; a listing never shows it.
  for (df_row* m = df_nextrow(mt, nullptr); m != nullptr; m = df_nextrow(mt, m))
    pag_rowdel(mt, pag_field_msg_password, m);

  const int count = df_tablerows(mt);
  text = count == 0 ? std::string("no messages") : err_traceFmtAlloc("total of %d messages", count);
  pag_daemonresponse(at, rt, row, nullptr, pag_code(pag_msgresponse::ok), text.c_str(), 0, nullptr);
  if (!pag_daemontablerule(ERR_FNAME, "msg.response.listmsg", rt, text)) df_empty(mt);
  return mt;
}
