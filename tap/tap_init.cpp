// TAP package state, start and end, and the line over the serial package.
#include <cstdarg>
#include <string>

#include "io/com.h"
#include "support/utl.h"
#include "tap/tap.h"
#include "tap/tap_internal.h"

// Holds the state that the package's steps share and carries tap_line calls over to the serial
// package. tap_init has to run first, because the entry points check tap_initialized before they
// work; tap_cleanup takes the package back to the not-started state but leaves the trace level as
// it is.
int tap_debug = 0;
bool tap_initialized = false;
bool tap_havesession = false;
int tap_parity = 1;

void tap_detail::log(const char* fname, int level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sup_vreport(fname, level, 0, 0, 0, fmt, ap);
  va_end(ap);
}

void tap_init(int level) {
  static constexpr char ERR_FNAME[] = "tap_init";
  tap_debug = level;
  if (tap_debug > 8) sup_trace(ERR_FNAME, "level:%d", level);
  // A repeated tap_init also forgets an open session, and later sends then fail.
  tap_havesession = false;
  tap_parity = 1;
  tap_initialized = true;
}

void tap_cleanup() {
  static constexpr char ERR_FNAME[] = "tap_cleanup";
  tap_needinit(ERR_FNAME);
  if (tap_debug > 8) sup_traceempty(ERR_FNAME);
  tap_havesession = false;
  tap_parity = 1;
  tap_initialized = false;
}

int tap_comline::write(std::string bytes, int parity, bool secret) {
  return com_writestr(*comfd_, bytes.data(), static_cast<int>(bytes.size()), parity, secret);
}

int tap_comline::read(char* buf, int size, int count, int ms) {
  // com_readstr takes the time-out before the count and the size, unlike this method.
  return com_readstr(comfd_, buf, ms, count, size, 0, 0);
}

void tap_comline::pause(int ms) { utl_sleep(ms); }
