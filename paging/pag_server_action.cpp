// The server side of one request: reading the action table, the requester
// check, the choice of the handler, the response rows, and the answer.
#include <string>

#include "paging/pag_daemon.h"
#include "paging/pag_internal.h"
#include "paging/pag_msgfield.h"
#include "paging/pag_rule.h"
#include "paging/pag_server.h"
#include "paging/pag_server_internal.h"
#include "paging/pag_spool.h"
#include "support/sup_report.h"
#include "table/df_io.h"

namespace {

bool answering = true;

enum class Kind { kill, listmsg, newmsg, listtable, modtable, lock, status, unknown };

Kind kind_of(int action) {
  if (action == 0 || action == 1) return Kind::kill;
  if (action == 2 || action == 3) return Kind::listmsg;
  if (action == 4) return Kind::newmsg;
  if (action >= 5 && action <= 9) return Kind::listtable;
  // Edits: 5 + 6 * op + table, op 1 add, 2 delete, 3 replace.
  if (action >= 11 && action <= 27 && (action - 5) % 6 != 5) return Kind::modtable;
  if (action == 29 || action == 30) return Kind::lock;
  if (action == 32) return Kind::status;
  return Kind::unknown;
}

// The scratch copy a table listing answers with, by the listing's action.
tableindex listing_scratch(int action) {
  switch (action) {
    case 5:
      return pag.table_rule_temp;
    case 6:
      return pag.table_device_temp;
    case 7:
      return pag.table_alias_temp;
    case 8:
      return pag.table_region_temp;
    default:
      return pag.table_filter_temp;
  }
}

// A response row has room for the four fields it must carry: a client row
// filled to the limit loses its last values first.
void make_room(tableindex rt, df_row* row) {
  const fieldindex needed[] = {pag_field_msg_server, pag_field_msg_tcpport, pag_field_msg_response,
                               pag_field_msg_error};
  int missing = 0;
  for (fieldindex fld : needed)
    if (df_findfieldindex(rt, fld, row) < 0) ++missing;
  while (row->valcnt() > 0 && row->valcnt() + missing > row->maxvalue) {
    const fieldindex last = row->values.back()->field;
    df_deletevalue(rt, row, row->valcnt() - 1);
    // The value removed may have been one of the four.
    for (fieldindex fld : needed)
      if (fld == last && df_findfieldindex(rt, fld, row) < 0) ++missing;
  }
}

void set_or_fail(const char* fname, bool ok, tableindex rt, fieldindex fld) {
  if (!ok)
    pag_log(fname, ERR_INTERNAL, "df_setvalue(%s,%s) failed", df_tablename(rt),
            df_fieldname(rt, fld));
}

// Writes one table of the answer; false when the write failed (logged).
// With fatal set the failure ends the request child with status 1.
bool write_table(const char* fname, tableindex t, int fd, bool fatal) {
  if (df_streamwrite(t, fd, nullptr)) return true;
  if (!fatal) {
    pag_log(fname, ERR_ERROR, "write (response) failed to client");
    return false;
  }
  sup_report(fname, ERR_ERROR, 0, 1, 1, "write (response) failed to client");
  err_fatalend(1);
}

}  // namespace

std::string pag_daemonmsgname(int id) {
  return pag_encodeid(id, pag_myhost.c_str(), pag_daemon_tcpport);
}

void pag_daemonnoanswer() { answering = false; }
bool pag_daemonanswering() { return answering; }
void pag_daemonanswerreset() { answering = true; }

int pag_daemontablerule(const char* fname, const char* rule, tableindex t, std::string& text) {
  std::string err;
  if (pag_checkrule(rule, t, nullptr, err)) return 1;
  text = err_traceFmtAlloc("rule %s: %s", rule, err.c_str());
  pag_log(fname, ERR_INTERNAL, "%s", text.c_str());
  df_dump(t);
  return 0;
}

df_row* pag_daemonresponse(tableindex at, tableindex rt, df_row* actionrow, df_row* previous,
                           int response, const char* summary, int deleteflag, df_row** nextrow) {
  static constexpr char ERR_FNAME[] = "pag_daemonresponse";
  pag_needinit(ERR_FNAME);
  pag_needarg(ERR_FNAME, actionrow, "actionrow");
  pag_needarg(ERR_FNAME, summary, "summary");
  if (deleteflag) pag_needarg(ERR_FNAME, nextrow, "nextrow");
  if (pag_tracing(6)) pag_trace(ERR_FNAME, "%d,%s,%d", response, summary, deleteflag);

  df_row* row = df_addrow(rt, -1);
  // Every value in its order, but the password: it never travels back to
  // a client.
  for (const auto& v : actionrow->values)
    if (v->field != pag_field_msg_password) pag_rowappend(rt, v->field, row, *v);
  make_room(rt, row);
  set_or_fail(ERR_FNAME, pag_rowsetstr(rt, pag_field_msg_server, row, pag_myhost.c_str()), rt,
              pag_field_msg_server);
  set_or_fail(ERR_FNAME, pag_rowsetint(rt, pag_field_msg_tcpport, row, pag_daemon_tcpport), rt,
              pag_field_msg_tcpport);
  set_or_fail(ERR_FNAME, pag_rowsetenum(rt, pag_field_msg_response, row, response), rt,
              pag_field_msg_response);
  set_or_fail(ERR_FNAME, pag_rowsetstr(rt, pag_field_msg_error, row, summary), rt,
              pag_field_msg_error);
  if (pag_debug >= 3 && response != 0) {
    pag_log(ERR_FNAME, ERR_ERROR, "%s", summary);
    pag_dumpmsg(at, actionrow);
  }
  if (deleteflag) *nextrow = df_deleterowptr(at, previous, actionrow);
  return row;
}

void pag_daemonaction(tableindex at, tableindex rt, int fd) {
  static constexpr char ERR_FNAME[] = "pag_daemonaction";
  pag_needinit(ERR_FNAME);
  if (pag_tracing(5)) pag_trace(ERR_FNAME, "%s,%s,%d", df_tablename(at), df_tablename(rt), fd);

  df_empty(at);
  df_empty(rt);
  pag_daemonanswerreset();
  int rc = df_streamread(at, fd);
  switch (rc) {
    case DF_OK:
      break;
    case DF_INVALID:
      pag_log(ERR_FNAME, ERR_ERROR, "missing or invalid message from client");
      return;
    case DF_REVISION:
      pag_log(ERR_FNAME, ERR_ERROR, "message of incompatable revision from client");
      return;
    case DF_CHECKSUM:
      pag_log(ERR_FNAME, ERR_ERROR, "checksum error in message from client");
      return;
    default:
      pag_log(ERR_FNAME, ERR_INTERNAL, "df_streamread = %d", rc);
      return;
  }
  if (pag_debug >= 3) {
    pag_log(ERR_FNAME, ERR_INFO, "action FROM client:");
    pag_dumpmsg(at);
  }
  df_row* first = df_nextrow(at, nullptr);
  if (first == nullptr) {
    pag_log(ERR_FNAME, ERR_ERROR, "empty action table from client");
    return;
  }
  const int action = pag_needenum(ERR_FNAME, at, pag_field_msg_action, first);
  const Kind kind = kind_of(action);
  if (kind == Kind::unknown) {
    pag_log(ERR_FNAME, ERR_INTERNAL, "unexpected action type %ld", static_cast<long>(action));
    return;
  }

  tableindex data = -1;
  if (!pag_daemonpeercheck(at, rt)) {
    // A listing still ends with its (empty) data table.
    if (kind == Kind::listmsg) data = pag.table_msg_temp;
    if (kind == Kind::listtable) data = listing_scratch(action);
    if (data >= 0) df_empty(data);
  } else {
    switch (kind) {
      case Kind::kill:
        pag_daemonkillmsg(at, rt);
        break;
      case Kind::listmsg:
        data = pag_daemonlistmsg(at, rt, action);
        break;
      case Kind::newmsg:
        pag_daemonnewmsgalias(at, rt);
        pag_daemonnewmsgrule(at, rt);
        pag_daemonnewmsgid(at, rt);
        pag_daemonnewmsgfilter(at, rt);
        pag_daemonnewmsgsplit(at, rt);
        // Each remaining row is queued before its answer is final.
        pag_daemonnewmsgaccept(at, rt);
        break;
      case Kind::listtable:
        data = pag_daemonlisttable(at, rt, action);
        break;
      case Kind::modtable:
        pag_daemonmodtable(at, rt);
        break;
      case Kind::lock:
        pag_daemonlock(at, rt, action);
        break;
      case Kind::status:
        pag_daemonstatus(at, rt, action);
        break;
      case Kind::unknown:
        break;
    }
  }
  if (!pag_daemonanswering()) return;

  if (pag_debug >= 3) {
    pag_log(ERR_FNAME, ERR_INFO, "response TO client:");
    pag_dumpmsg(rt);
  }
  if (data >= 0 && pag_debug >= 4) {
    pag_log(ERR_FNAME, ERR_INFO, "data TO client:");
    df_dump(data);
  }
  // A table listing that cannot be sent ends the request child.
  const bool fatal = kind == Kind::listtable;
  if (write_table(ERR_FNAME, rt, fd, fatal) && data >= 0) write_table(ERR_FNAME, data, fd, fatal);
}
