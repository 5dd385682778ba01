// New messages, step 6: every row that came through the earlier steps is
// written as its message file and answered; the answer says "queued" only
// for a message that is on disk.  Then each response row passes the
// response rule of its outcome.
#include <string>

#include "paging/pag_daemon.h"
#include "paging/pag_internal.h"
#include "paging/pag_msgfield.h"
#include "paging/pag_rule.h"
#include "paging/pag_server.h"
#include "paging/pag_server_internal.h"
#include "paging/pag_spool.h"
#include "table/df_io.h"

namespace {

const char* response_rule(const char* fname, tableindex rt, const df_row* row) {
  if (pag_needenum(fname, rt, pag_field_msg_response, row) != 0) return "msg.response.newmsgbad";
  if (df_findfieldindex(rt, pag_field_msg_region, row) >= 0) return "msg.response.newmsgregion";
  const int driver = pag_needenum(fname, rt, pag_field_msg_driver, row);
  switch (driver) {
    case 1:
      return "msg.response.newmsgtouch";
    case 2:
      return "msg.response.newmsgsnpp";
    case 4:
      return "msg.response.newmsgtapm";
    case 8:
      return "msg.response.newmsgtapd";
    default:
      pag_impossible(fname, "unexpected driver type %ld", static_cast<long>(driver));
  }
}

}  // namespace

void pag_daemonnewmsgaccept(tableindex at, tableindex rt) {
  static constexpr char ERR_FNAME[] = "pag_daemonnewmsgaccept";
  pag_needinit(ERR_FNAME);
  if (pag_tracing(5)) pag_trace(ERR_FNAME, "%s,%s", df_tablename(at), df_tablename(rt));

  const char* spooldir = pag_daemon_spooldir.c_str();
  df_row* previous = nullptr;
  for (df_row* row = df_nextrow(at, nullptr); row != nullptr;) {
    const int id = pag_needint(ERR_FNAME, at, pag_field_msg_id, row);
    const std::string name = pag_daemonmsgname(id);
    std::string text =
        err_traceFmtAlloc("message %s queued (to %s)", name.c_str(), pag_msgto(at, row).c_str());
    df_row* response = pag_daemonresponse(at, rt, row, previous, pag_code(pag_msgresponse::ok),
                                          text.c_str(), 0, nullptr);
    // The message file names its server and carries no request kind.
    bool stamped = pag_rowsetstr(at, pag_field_msg_server, row, pag_myhost.c_str()) &&
                   pag_rowsetint(at, pag_field_msg_tcpport, row, pag_daemon_tcpport);
    pag_rowdel(at, pag_field_msg_action, row);
    if (stamped && pag_msgqueuerow(spooldir, at, row, 0) == PAG_QUEUE_OK) {
      previous = row;
      row = df_nextrow(at, row);
      continue;
    }
    // Not on disk: the answer says so, and the row leaves the table.
    text = err_traceFmtAlloc("unable to queue message %s", name.c_str());
    pag_rowsetenum(rt, pag_field_msg_response, response, pag_code(pag_msgresponse::error));
    pag_rowsetstr(rt, pag_field_msg_error, response, text.c_str());
    if (pag_debug >= 3) pag_log(ERR_FNAME, ERR_ERROR, "%s", text.c_str());
    row = df_deleterowptr(at, previous, row);
  }

  // A response that breaks its rule is left out; its message stays queued.
  for (df_row* r = df_nextrow(rt, nullptr); r != nullptr;) {
    const char* rule = response_rule(ERR_FNAME, rt, r);
    std::string err;
    if (pag_checkrule(rule, rt, r, err)) {
      r = df_nextrow(rt, r);
      continue;
    }
    pag_log(ERR_FNAME, ERR_INTERNAL, "rule %s: %s", rule, err.c_str());
    df_dump(rt);
    r = df_deleterowptr(rt, nullptr, r);
  }
}
