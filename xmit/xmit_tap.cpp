// The TAP driver: pages over a leased line (tapd) or by dialling the
// carrier through a modem (tapm).  One session serves consecutive messages
// to the same service, up to the entry's batchmax per session.
#include <optional>
#include <string>

#include "io/com.h"
#include "paging/pag.h"
#include "support/err.h"
#include "tap/tap.h"
#include "xmit/quorvxmit.h"
#include "xmit/xmit_modem.h"
#include "xmit/xmit_rules.h"

namespace {

// Time limit for dialling and connecting: two minutes.
constexpr int DIAL_MS = 120000;
constexpr int DIAL_FAIL_PAUSE_MS = 1000;
// Waited after a dialled session is closed and after a failed log-in.
constexpr int HANGUP_PAUSE_MS = 10000;

// The session of one driver run.
struct tap_state {
  // -1 means no session is open; tap_row goes by this alone when it decides to reuse, close or
  // open.
  int comfd = -1;
  // The name the tap calls get for the session: the dial text, or the tty on a leased line.
  std::string service;
  std::optional<std::string> dialtext;  // what the open session dialled
  // Counts pages tried in this session, whatever came of them, for the batchmax test.
  int sent = 0;
};

int parity_of(tableindex t, const df_row* row) {
  // Even parity holds when neither the row nor the daemon entry sets one.
  int parity = pag_code(pag_parity::even);
  xmit_rowenum(t, pag_field_msg_parity, pag_field_device_parity, row, parity);
  return parity;
}

std::string password_of(tableindex t, const df_row* row) {
  const char* password = nullptr;
  if (df_getfirstsvalue(t, pag_field_msg_password, row, password) && password != nullptr)
    return password;
  // The fallback is the program's own TAP password; the daemon entry is not asked.
  return xmit_tappassword();
}

// Opens the line (and logs in) for the session; false when the message was
// skipped or requeued instead.
bool open_session(tap_state& s, const xmit_msg& m, const char* tty,
                  const std::optional<std::string>& dial, const std::string& password) {
  static constexpr char ERR_FNAME[] = "tap";
  s.sent = 0;
  s.dialtext = dial;
  s.service = dial ? *dial : tty;
  std::optional<std::string> lasterr;
  // 1 means the modem could not be set up, so the message is skipped and keeps its attempts. 2
  // means the dialling failed, which costs one. 0 goes on to the log-in.
  switch (tapopen(m.t, m.row, dial ? dial->c_str() : nullptr, &s.comfd, lasterr)) {
    case 1:
      xmit_skipped(ERR_FNAME, m,
                   xmit_format("message %s skipped, %s (TAP)", m.ident.c_str(),
                               lasterr.value_or("").c_str()));
      return false;
    case 2:
      xmit_requeued(ERR_FNAME, m, xmit_format("%s (TAP)", lasterr.value_or("").c_str()));
      return false;
    default:
      break;
  }
  if (tap_opensession(&s.comfd, s.service.c_str(), "PG", "1", password.c_str(),
                      parity_of(m.t, m.row)))
    return true;
  xmit_requeued(ERR_FNAME, m, "login failed (TAP)");
  // The line is closed directly, not through tapclose, because no session was established that
  // would need ending. The log-in gets the descriptor by pointer, hence the test.
  if (s.comfd >= 0) com_close(&s.comfd);
  s.comfd = -1;
  xmit_sleep(HANGUP_PAUSE_MS);
  return false;
}

void send_page(tap_state& s, const xmit_msg& m, bool dialout) {
  static constexpr char ERR_FNAME[] = "tap";
  ++s.sent;
  const char* msg = xmit_needstr(ERR_FNAME, m.t, pag_field_msg_msg, m.row);
  const char* pin = xmit_needstr(ERR_FNAME, m.t, pag_field_msg_pin, m.row);
  // Only TAP_OK leaves the session open for the next row. The other results write the outcome
  // first and then close, as tapclose may pause for ten seconds.
  switch (tap_send(&s.comfd, s.service.c_str(), pin, msg)) {
    case TAP_OK:
      xmit_delivered(ERR_FNAME, m, xmit_format("message %s delivered (via TAP)", m.ident.c_str()));
      break;
    case TAP_ABANDONED:
      xmit_requeued(ERR_FNAME, m, "message abandoned (TAP)");
      tapclose(&s.comfd, s.service.c_str(), dialout, 0);
      break;
    // A disconnect by the service is a skip, so unlike the two requeues it uses up no attempt.
    case TAP_DISCONNECT:
      xmit_skipped(ERR_FNAME, m,
                   xmit_format("message %s skipped, service disconnect (TAP)", m.ident.c_str()));
      tapclose(&s.comfd, s.service.c_str(), dialout, 0);
      break;
    default:
      // The one case that asks tapclose for a hangup, with 1 as its last argument.
      xmit_requeued(ERR_FNAME, m, "i/o error (TAP)");
      tapclose(&s.comfd, s.service.c_str(), dialout, 1);
      break;
  }
}

void tap_row(tap_state& s, const xmit_msg& m, const char* tty, int leaseline) {
  static constexpr char ERR_FNAME[] = "tap";
  const bool dialout = !leaseline;
  std::optional<std::string> dial;
  if (dialout) dial = xmit_dialtext(ERR_FNAME, m.t, m.row);
  // A session is kept only while the dial text stays the same: texts A, A, B, A in the queue make
  // three sessions. This comes before the limit check, so even a message that is then rejected
  // ends the old session.
  if (dialout && s.comfd >= 0 && s.dialtext != dial) tapclose(&s.comfd, s.service.c_str(), 1, 0);
  if (xmit_limitreached(ERR_FNAME, m)) return;

  // Nothing from a message file reaches the modem or the log-in unchecked.
  if (dial && !xmit_checkdial(ERR_FNAME, m, *dial, "TAP")) return;
  const std::string password = password_of(m.t, m.row);
  if (!pag_checkpassword(password.c_str())) {
    xmit_rejected(ERR_FNAME, m,
                  xmit_format("message %s failed, invalid password (TAP)", m.ident.c_str()));
    return;
  }

  int32_t batchmax = 0;
  // Without a value in the entry batchmax stays 0, which means no cap.
  df_getfirstivalue(pag_table_device, pag_field_device_batchmax, pag_daemon_devicerow, batchmax);
  // With a batchmax of 3, the fourth page finds sent at 3, closes the session and has a new one
  // opened, which sets sent back to 0. Testing here rather than after sending avoids a reopening
  // when no more messages follow.
  if (s.comfd >= 0 && batchmax > 0 && s.sent >= batchmax)
    tapclose(&s.comfd, s.service.c_str(), dialout, 0);
  // open_session has already applied an outcome when it returns false, so there is nothing left to
  // do for this row.
  if (s.comfd < 0 && !open_session(s, m, tty, dial, password)) return;
  send_page(s, m, dialout);
}

}  // namespace

int tapopen(tableindex t, const df_row* row, const char* dialtext, int* comfd,
            std::optional<std::string>& lasterr) {
  static constexpr char ERR_FNAME[] = "tapopen";
  xmit_trace(ERR_FNAME, "%d,%s", t, dialtext ? dialtext : "(null)");
  if (pag_modeminit(t, row, dialtext != nullptr, *comfd, lasterr) == PAG_MODEM_FAILED) {
    *comfd = -1;
    return 1;
  }
  // A leased line is ready once the modem setup is done; a null dialtext stands for it.
  if (dialtext == nullptr) return 0;
  if (xmit_above(1)) xmit_log(ERR_FNAME, ERR_NOTICE, 0, "dialing tap service at '%s'", dialtext);
  // For the dial text 5551000 the command is ATDT5551000 and a carriage return.
  const std::string command = xmit_format("ATDT%s%c", dialtext, '\r');
  if (com_modemdial(comfd, command.c_str(), DIAL_MS)) {
    if (xmit_above(1))
      xmit_log(ERR_FNAME, ERR_NOTICE, 0, "connected to tap service at '%s'", dialtext);
    return 0;
  }
  lasterr = xmit_format("error dialing '%s'", dialtext);
  // com_modemdial gets the descriptor by pointer, so it is tested again before closing.
  if (*comfd >= 0) com_close(comfd);
  xmit_sleep(DIAL_FAIL_PAUSE_MS);
  *comfd = -1;
  return 2;
}

void tapclose(int* comfd, const char* service, int dialout, int hangup) {
  static constexpr char ERR_FNAME[] = "tapclose";
  if (comfd == nullptr) xmit_internal(ERR_FNAME, "NULL 'comfd' parameter");
  if (*comfd < 0) xmit_internal(ERR_FNAME, "invalid 'comfd' parameter value %d", *comfd);
  if (service == nullptr) xmit_internal(ERR_FNAME, "NULL 'service' parameter");
  xmit_trace(ERR_FNAME, "%d,%s,%d,%d", *comfd, service, dialout, hangup);
  // Ending the session needs the line, so it comes before com_close.
  tap_closesession(comfd, service, hangup);
  if (*comfd >= 0) com_close(comfd);
  *comfd = -1;
  // The modem needs its pause before the next call.
  if (dialout) xmit_sleep(HANGUP_PAUSE_MS);
}

void tap(tableindex queue, const df_sortindex* sortindex, int leaseline) {
  static constexpr char ERR_FNAME[] = "tap";
  xmit_trace(ERR_FNAME, "%d,%d", queue, leaseline);
  const xmit_kind kind = leaseline ? xmit_kind::tapd : xmit_kind::tapm;
  const char* tty = xmit_entrytty(ERR_FNAME);
  // Lives across the rows, which is what lets consecutive messages share a session.
  tap_state s;
  for (df_row* row : sortindex->rows) {
    if (!xmit_takes(ERR_FNAME, queue, row, kind)) continue;
    const xmit_msg m = xmit_begin(ERR_FNAME, queue, row, kind);
    tap_row(s, m, tty, leaseline);
    xmit_release(ERR_FNAME, m);
  }
  // The last session is still open when the queue ends with a delivered page, since the closing
  // tests in tap_row run only for a further message.
  if (s.comfd >= 0) tapclose(&s.comfd, s.service.c_str(), !leaseline, 0);
}
