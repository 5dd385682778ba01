// Reply scan: tap_scan finds the control code of a reply line and logs the
// text the service sends before it (greetings, reasons) as comment lines.
#include <cstring>
#include <string>

#include "tap/tap.h"
#include "tap/tap_internal.h"

namespace {

// Characters of one comment line that are kept; longer lines are cut.
constexpr int COMMENT_KEEP = 1023;

// One comment line being collected.  Every printable character is counted,
// only the first COMMENT_KEEP are kept.
struct comment_line {
  std::string text;
  int count = 0;
  bool nonblank = false;

  void add(char c) {
    if (count < COMMENT_KEEP) text += c;
    ++count;
    if (c != ' ') nonblank = true;
  }

  // Ends the line.  At a CR a line of blanks only says nothing; at the end
  // of the walk whatever was collected is shown.
  void end(const char* service, bool at_cr) {
    static constexpr char ERR_FNAME[] = "tap_scan";
    if (count > COMMENT_KEEP - 1)
      tap_detail::log(ERR_FNAME, ERR_ERROR,
                      "buffer overflow (max service comment length %d exceeded)", COMMENT_KEEP);
    bool show = at_cr ? nonblank : count > 0;
    if (show && tap_debug > 0)
      tap_detail::log(ERR_FNAME, ERR_NOTICE, "service '%s' says '%s'", service, text.c_str());
    *this = comment_line{};
  }
};

}  // namespace

int tap_scan(const char* service, const char* data, int length, int* position,
             const char* controls) {
  static constexpr char ERR_FNAME[] = "tap_scan";
  tap_needinit(ERR_FNAME);
  tap_detail::checknull(ERR_FNAME, service);
  tap_detail::checknull(ERR_FNAME, data);
  tap_detail::checknull(ERR_FNAME, position);
  tap_detail::checknull(ERR_FNAME, controls);
  if (tap_debug > 8)
    sup_trace(ERR_FNAME, "service:'%s', length:%d, position:%d", service, length, *position);
  if (*position < 0 || *position > length)
    sup_internal(ERR_FNAME, "invalid 'position' parameter value %d", *position);

  comment_line comment;
  for (int pos = *position; pos < length; ++pos) {
    char c = data[pos];
    // A NUL (a 0x80 with its parity bit cleared, too) stops the walk like a
    // control code; the caller then finds it unexpected.
    if (c == '\0' || std::strchr(controls, c) != nullptr) {
      comment.end(service, false);
      *position = pos;
      return 1;
    }
    if (c == TAP_CR) {
      comment.end(service, true);
    } else if (c >= 0x20 && c <= 0x7e) {
      comment.add(c);
    }
    // Other control characters are skipped.
  }
  comment.end(service, false);
  *position = length;
  return 0;
}

bool tap_detail::await_reply(tap_line& line, const char* service, int ms, const char* controls,
                             reply& out) {
  for (;;) {
    out.length = line.read(out.data, REPLY_SIZE, 0, ms);
    if (out.length <= 0) return false;
    out.position = 0;
    if (tap_scan(service, out.data, out.length, &out.position, controls)) return true;
  }
}
