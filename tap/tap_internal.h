// Helpers shared by the files of the TAP package; not for its callers.
#pragma once

#include <string>

#include "io/com.h"
#include "support/err.h"
#include "support/sup_report.h"
#include "tap/tap.h"

// The "package not initialized" internal error (status 1) before tap_init.
inline void tap_needinit(const char* fname) { sup_needinit(fname, tap_initialized); }

namespace tap_detail {

// Every reply is read as one line into a buffer of this size.
inline constexpr int REPLY_SIZE = 1024;

// Time-outs per character of each step, in milliseconds.
inline constexpr int PROMPT_MS = 2000;
inline constexpr int LOGIN_MS = 20000;
inline constexpr int GOAHEAD_MS = 20000;
inline constexpr int PAGE_MS = 30000;
inline constexpr int CLOSEOUT_MS = 2000;

// A message of the package at the given level; it never ends the program.
[[gnu::format(printf, 3, 4)]] void log(const char* fname, int level, const char* fmt, ...);

// A broken call contract: "NULL parameter", status 1.
inline void checknull(const char* fname, const void* arg) {
  if (arg == nullptr) sup_internal(fname, "NULL parameter");
}

// True for an index the serial package can hold; otherwise the internal
// error "invalid tty index '%d'" is logged (the program goes on).
inline bool index_ok(const char* fname, int comfd) {
  if (comfd >= 0 && comfd < COM_MAXTTYS) return true;
  log(fname, ERR_INTERNAL, "invalid tty index '%d'", comfd);
  return false;
}

// The reply line in which a step found its control code.
struct reply {
  char data[REPLY_SIZE];
  int length = 0;
  int position = 0;  // of the control code

  char code() const { return data[position]; }
  // The k-th character after the code on the same line, or -1.
  int after(int k) const { return position + k < length ? data[position + k] : -1; }
  // The service ends every reply with CR right after the code.
  bool cr_follows() const { return after(1) == TAP_CR; }
};

// Reads reply lines, ms per character, until tap_scan finds one of
// controls in one of them.  false when a read brought nothing usable:
// silence, a failed read and a line longer than the buffer are all alike
// to the steps.
bool await_reply(tap_line& line, const char* service, int ms, const char* controls, reply& out);

// The texts of a page as they go out: its control characters as blanks.
std::string wire_text(const char* text);

}  // namespace tap_detail
