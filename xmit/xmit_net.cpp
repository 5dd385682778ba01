// The network drivers: forwarding to another region's server and SNPP.
// Both connect once per message.
#include "io/snpp.h"
#include "paging/pag.h"
#include "support/err.h"
#include "xmit/quorvxmit.h"
#include "xmit/xmit_rules.h"

namespace {

// The values a forwarded copy must not carry: the receiving server numbers,
// stamps and queues it as a new message of its own.
constexpr fieldindex* FORWARD_DROPPED[] = {
    &pag_field_msg_region,   &pag_field_msg_server,  &pag_field_msg_tcpport, &pag_field_msg_id,
    &pag_field_msg_status,   &pag_field_msg_retries, &pag_field_msg_ts,      &pag_field_msg_uts,
    &pag_field_msg_priority, &pag_field_msg_egroup,
};

// Builds the copy in the action table; false when the row has no room for
// the history value (the message cannot be forwarded).
bool build_copy(const xmit_msg& m, tableindex action) {
  // Emptying the table first drops the copy of the previous message, so the request sent from it
  // carries this message alone.
  df_empty(action);
  df_row* copy = df_addrow(action, -1);
  // A null row or a nonzero df_copyrow gives up here, and forward_one turns the false into a
  // rejection.
  if (copy == nullptr || df_copyrow(action, copy, m.t, m.row) != 0) return false;
  for (fieldindex* fld : FORWARD_DROPPED) df_deletefieldvalue(action, *fld, copy);
  // The values removed first leave room for the history value.
  return df_setevalue(action, pag_field_msg_action, copy, -1, pag_code(pag_msgaction::newmsg)) ==
             0 &&
         df_setsvalue(action, pag_field_msg_history, copy, -1, m.ident.c_str()) == 0;
}

void forward_one(const xmit_msg& m, tableindex action, tableindex result) {
  static constexpr char ERR_FNAME[] = "forward";
  // The region comes from the queue row, since build_copy deletes that value from the copy.
  const char* region = xmit_needstr(ERR_FNAME, m.t, pag_field_msg_region, m.row);
  // A copy that cannot be built is rejected rather than requeued, so no later attempt is made for
  // it.
  if (!build_copy(m, action)) {
    xmit_rejected(ERR_FNAME, m, xmit_format("message %s rejected due to errors", m.ident.c_str()));
    return;
  }
  // What the last server answered must go before the call, because the result is read from this
  // table right after it.
  df_empty(result);
  const int code = pag_clientaction(action, -1, result, -1, region, nullptr, 0, 0);
  int last = 0;
  // Delivery needs two things: a connection that was served, and an answer that
  // pag_clientshowresult accepts. The answer is looked at only when the connection code is one of
  // these two.
  if ((code == PAG_CONNECT_SERVED || code == PAG_CONNECT_OTHERREGION) &&
      pag_clientshowresult(result, 0, 1, 3, last)) {
    xmit_delivered(ERR_FNAME, m,
                   xmit_format("message %s delivered (to region %s)", m.ident.c_str(), region));
    return;
  }
  pag_clientshowcode(code, 0);
  // Only an absent server counts as temporary and costs one attempt. Each other code ends in a
  // rejection, and so does a served connection whose answer was not accepted.
  if (code == PAG_CONNECT_NOSERVER)
    xmit_requeued(ERR_FNAME, m, xmit_format("region %s unavailable", region));
  else
    xmit_rejected(ERR_FNAME, m, xmit_format("message %s rejected due to errors", m.ident.c_str()));
}

void snpp_one(const xmit_msg& m) {
  static constexpr char ERR_FNAME[] = "snpp";
  // Host and port are taken from the row alone; unlike the modem settings they have no fallback in
  // the daemon entry.
  const char* host = xmit_needstr(ERR_FNAME, m.t, pag_field_msg_snpphost, m.row);
  const int port = xmit_needint(ERR_FNAME, m.t, pag_field_msg_snppport, m.row);
  // This return comes before anything is open, so it skips snpp_close.
  if (!snpp_open(port, host)) {
    xmit_requeued(ERR_FNAME, m, xmit_format("unable to connect (SNPP %d@%s)", port, host));
    return;
  }
  const char* msg = xmit_needstr(ERR_FNAME, m.t, pag_field_msg_msg, m.row);
  const char* pin = xmit_needstr(ERR_FNAME, m.t, pag_field_msg_pin, m.row);
  const int result = snpp_job(port, host, pin, msg);
  const char* id = m.ident.c_str();
  // The result decides whether the message comes back. A bad pin, a bad message or a duplicate is
  // final and goes through xmit_failed; the other errors requeue and use up one attempt.
  switch (result) {
    case SNPP_OK:
      xmit_delivered(ERR_FNAME, m,
                     xmit_format("message %s delivered (via SNPP %d@%s)", id, port, host));
      break;
    case SNPP_BADPIN:
      xmit_failed(
          ERR_FNAME, m,
          xmit_format("message %s failed, invalid pin '%s' (SNPP %d@%s)", id, pin, port, host));
      break;
    case SNPP_BADMSG:
      xmit_failed(
          ERR_FNAME, m,
          xmit_format("message %s failed, invalid message '%s' (SNPP %d@%s)", id, msg, port, host));
      break;
    case SNPP_DUPLICATE:
      xmit_failed(ERR_FNAME, m,
                  xmit_format("message %s failed, duplicate (SNPP %d@%s)", id, port, host));
      break;
    case SNPP_INCOMPLETE:
      xmit_requeued(ERR_FNAME, m, xmit_format("incomplete error (SNPP %d@%s)", port, host));
      break;
    // SNPP_ERROR lands here together with any code that has no case of its own.
    default:
      xmit_requeued(ERR_FNAME, m, xmit_format("error/disconnect (SNPP %d@%s)", port, host));
      break;
  }
  // After an error the connection is in no state for a QUIT.
  if (result != SNPP_ERROR && snpp_quit(port, host) != 0)
    xmit_log(ERR_FNAME, ERR_WARNING, 0, "SNPP session end failure for port %d host %s", port, host);
  // Runs for every result once snpp_open has succeeded, with or without the QUIT. A failed QUIT is
  // just logged, as the outcome is already written.
  snpp_close(port, host);
}

}  // namespace

// The action and result tables are scratch space lent by the caller: each message empties and
// refills them, so nothing in them survives the next row.
void forward(tableindex queue, const df_sortindex* sortindex, tableindex action,
             tableindex result) {
  static constexpr char ERR_FNAME[] = "forward";
  xmit_trace(ERR_FNAME, "%d", queue);
  for (df_row* row : sortindex->rows) {
    if (!xmit_takes(ERR_FNAME, queue, row, xmit_kind::forward)) continue;
    const xmit_msg m = xmit_begin(ERR_FNAME, queue, row, xmit_kind::forward);
    // A true result means the message has already been rejected, which is its one outcome, so the
    // attempt is left out. The release below is still due.
    if (!xmit_limitreached(ERR_FNAME, m)) forward_one(m, action, result);
    xmit_release(ERR_FNAME, m);
  }
}

void snpp(tableindex queue, const df_sortindex* sortindex) {
  static constexpr char ERR_FNAME[] = "snpp";
  xmit_trace(ERR_FNAME, "%d", queue);
  for (df_row* row : sortindex->rows) {
    // A row that is not taken gets no xmit_release either, so its status stays as it is for the
    // driver it belongs to.
    if (!xmit_takes(ERR_FNAME, queue, row, xmit_kind::snpp)) continue;
    const xmit_msg m = xmit_begin(ERR_FNAME, queue, row, xmit_kind::snpp);
    if (!xmit_limitreached(ERR_FNAME, m)) snpp_one(m);
    xmit_release(ERR_FNAME, m);
  }
}
