// The touch-tone driver: one call per message; dial the pager, wait for
// its beep, key the message digits, hang up.
#include <optional>
#include <string>

#include "io/com.h"
#include "paging/pag.h"
#include "support/err.h"
#include "xmit/quorvxmit.h"
#include "xmit/xmit_modem.h"
#include "xmit/xmit_rules.h"

namespace {

// Time limit for each of the two dial commands, the pager's number and the message digits.
constexpr int MODEM_MS = 120000;
constexpr int HANGUP_MS = 2000;
constexpr int DIAL_FAIL_PAUSE_MS = 1000;
constexpr int HANGUP_PAUSE_MS = 10000;
// Seconds, like the beep wait below, while the other constants are milliseconds.
constexpr int32_t DEFAULT_TOUCHDELAY = 5;
constexpr int32_t DEFAULT_BEEPWAIT = 1;

// On-hook, then the line closed and the modem's pause.
void hang_up(int& comfd, const char* tty) {
  static constexpr char ERR_FNAME[] = "touch";
  const std::string command = xmit_format("ATH0%c", '\r');
  // A failed on-hook command is only logged. The line is closed and the pause kept all the same,
  // and the message's outcome does not depend on it.
  if (comfd < 0 || !com_modemop(&comfd, command.c_str(), HANGUP_MS))
    xmit_log(ERR_FNAME, ERR_ERROR, 0, "modem error on tty %s, unable to place on-hook", tty);
  if (comfd >= 0) com_close(&comfd);
  comfd = -1;
  xmit_sleep(HANGUP_PAUSE_MS);
}

void touch_row(const xmit_msg& m, const char* tty, int32_t beepwait) {
  static constexpr char ERR_FNAME[] = "touch";
  // Each early return in this function follows an applied outcome, so touch can release the
  // message whichever way it ends.
  if (xmit_limitreached(ERR_FNAME, m)) return;
  const std::string dial = xmit_dialtext(ERR_FNAME, m.t, m.row);
  if (!xmit_checkdial(ERR_FNAME, m, dial, "TOUCH")) return;
  // The digits are dialled too.
  const std::string digits = xmit_needstr(ERR_FNAME, m.t, pag_field_msg_msg, m.row);
  // The same check as for the number, since the digits go into an ATDT command of their own.
  if (!xmit_checkdial(ERR_FNAME, m, digits, "TOUCH")) return;

  int comfd = -1;
  std::optional<std::string> lasterr;
  // For 1 and 2 touchopen has left no line open, so these returns need no hang_up. Only the failed
  // dialling costs an attempt.
  switch (touchopen(m.t, m.row, dial.c_str(), &comfd, lasterr)) {
    case 1:
      xmit_skipped(ERR_FNAME, m,
                   xmit_format("message %s skipped, %s (TOUCH)", m.ident.c_str(),
                               lasterr.value_or("").c_str()));
      return;
    case 2:
      xmit_requeued(ERR_FNAME, m, xmit_format("%s (TOUCH)", lasterr.value_or("").c_str()));
      return;
    default:
      break;
  }
  int32_t delay = DEFAULT_TOUCHDELAY;
  // Row first, then daemon entry; if neither has a delay the preset 5 stays and the sleep below is
  // 5000 ms.
  xmit_rowint(m.t, pag_field_msg_touchdelay, pag_field_device_touchdelay, m.row, delay);
  if (xmit_above(1))
    xmit_log(ERR_FNAME, ERR_NOTICE, 0, "waiting %d seconds for beep", static_cast<int>(delay));
  xmit_sleep(delay * 1000);
  // Digits 12345 become ATDT12345#; and a carriage return: a # is keyed after the message, and the
  // semicolon keeps the modem taking commands, which the ATH0 in hang_up needs.
  const std::string command = xmit_format("ATDT%s#;%c", digits.c_str(), '\r');
  if (com_modemop(&comfd, command.c_str(), MODEM_MS)) {
    // Holds the line a little after the last tone before going on-hook.
    xmit_sleep(beepwait * 1000);
    hang_up(comfd, tty);
    xmit_delivered(ERR_FNAME, m, xmit_format("message %s delivered (TOUCH)", m.ident.c_str()));
  } else {
    // Here the outcome is written before the hang-up and its ten-second pause; on success it
    // follows them.
    xmit_requeued(ERR_FNAME, m, xmit_format("modem error on tty %s (TOUCH)", tty));
    hang_up(comfd, tty);
  }
}

}  // namespace

int touchopen(tableindex t, const df_row* row, const char* dialtext, int* comfd,
              std::optional<std::string>& lasterr) {
  static constexpr char ERR_FNAME[] = "touchopen";
  xmit_trace(ERR_FNAME, "%d,%s", t, dialtext);
  // The dial flag is fixed at 1, as touch-tone paging has no leased line.
  if (pag_modeminit(t, row, 1, *comfd, lasterr) == PAG_MODEM_FAILED) {
    *comfd = -1;
    return 1;
  }
  if (xmit_above(1))
    xmit_log(ERR_FNAME, ERR_NOTICE, 0, "dialing touch-tone service at '%s'", dialtext);
  // The semicolon keeps the modem in command mode after dialling.
  const std::string command = xmit_format("ATDT%s;%c", dialtext, '\r');
  // This is a plain modem command and not com_modemdial as in tapopen: with the semicolon the
  // modem answers without waiting for a carrier.
  if (com_modemop(comfd, command.c_str(), MODEM_MS)) {
    if (xmit_above(1))
      xmit_log(ERR_FNAME, ERR_NOTICE, 0, "connected to touch-tone service at '%s'", dialtext);
    return 0;
  }
  lasterr = xmit_format("error dialing '%s'", dialtext);
  if (*comfd >= 0) com_close(comfd);
  xmit_sleep(DIAL_FAIL_PAUSE_MS);
  *comfd = -1;
  return 2;
}

void touch(tableindex queue, const df_sortindex* sortindex) {
  static constexpr char ERR_FNAME[] = "touch";
  xmit_trace(ERR_FNAME, "%d", queue);
  const char* tty = xmit_entrytty(ERR_FNAME);
  int32_t beepwait = DEFAULT_BEEPWAIT;
  // Read once per run and from the daemon entry only, so unlike the touch delay it cannot differ
  // between messages. The preset stays when the entry has none.
  df_getfirstivalue(pag_table_device, pag_field_device_beepwait, pag_daemon_devicerow, beepwait);
  for (df_row* row : sortindex->rows) {
    if (!xmit_takes(ERR_FNAME, queue, row, xmit_kind::touch)) continue;
    const xmit_msg m = xmit_begin(ERR_FNAME, queue, row, xmit_kind::touch);
    touch_row(m, tty, beepwait);
    xmit_release(ERR_FNAME, m);
  }
}
