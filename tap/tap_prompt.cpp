// ID prompt: tap_getc and tap_idprompt wake the service with CR until it
// shows its "ID=" prompt.
#include "tap/tap.h"
#include "tap/tap_internal.h"

namespace {

// Time-outs the prompt may take, each answered with a fresh CR.
constexpr int PROMPT_TIMEOUTS = 10;
// A line that keeps sending other characters would never use up the
// time-outs; this many of them in one prompt wait end it as well.
constexpr int PROMPT_OTHERS = 1024;
// The wait before the first CR, for a carrier still settling on the line.
constexpr int PROMPT_SETTLE_MS = 250;

constexpr char PROMPT[] = "ID=";

}  // namespace

int tap_getc(int* comfd, char expected) {
  static constexpr char ERR_FNAME[] = "tap_getc";
  tap_needinit(ERR_FNAME);
  tap_detail::checknull(ERR_FNAME, comfd);
  if (!tap_detail::index_ok(ERR_FNAME, *comfd)) return 0;
  tap_comline line(comfd);
  return tap_getc(line, expected);
}

int tap_getc(tap_line& line, char expected) {
  static constexpr char ERR_FNAME[] = "tap_getc";
  tap_needinit(ERR_FNAME);
  if (tap_debug > 8) sup_trace(ERR_FNAME, "expected:0x%x", static_cast<unsigned char>(expected));
  char c;
  if (line.read(&c, 1, 1, tap_detail::PROMPT_MS) > 0) return c == expected ? 3 : 2;
  // Nothing came (or the read failed): wake the service again.
  return line.write("\r", tap_parity, false) ? 1 : 0;
}

int tap_idprompt(int* comfd, const char* service) {
  static constexpr char ERR_FNAME[] = "tap_idprompt";
  tap_needinit(ERR_FNAME);
  tap_detail::checknull(ERR_FNAME, comfd);
  if (!tap_detail::index_ok(ERR_FNAME, *comfd)) return 0;
  tap_comline line(comfd);
  return tap_idprompt(line, service);
}

int tap_idprompt(tap_line& line, const char* service) {
  static constexpr char ERR_FNAME[] = "tap_idprompt";
  tap_needinit(ERR_FNAME);
  tap_detail::checknull(ERR_FNAME, service);
  if (tap_debug > 8) sup_trace(ERR_FNAME, "service:'%s'", service);

  line.pause(PROMPT_SETTLE_MS);
  if (!line.write("\r", tap_parity, false)) return 0;
  int timeouts = 0;
  int others = 0;
  int matched = 0;  // characters of the prompt seen in sequence
  while (timeouts < PROMPT_TIMEOUTS && others < PROMPT_OTHERS) {
    switch (tap_getc(line, PROMPT[matched])) {
      case 0:
        return 0;
      case 1:
        ++timeouts;
        matched = 0;
        break;
      case 2:
        // The wrong character is used up: "IID=" is no prompt.
        ++others;
        matched = 0;
        break;
      default:
        if (++matched == 3) {
          if (tap_debug > 1)
            tap_detail::log(ERR_FNAME, ERR_NOTICE, "got prompt for service '%s'", service);
          return 1;
        }
        break;
    }
  }
  tap_detail::log(ERR_FNAME, ERR_ERROR, "no prompt for service '%s'", service);
  return 0;
}
