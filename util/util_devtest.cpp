// Administration utility: the device tests -t, -tx, -tapm, -tapd and -snpp.
//
// The tty, TAP and SNPP tests are not built yet.  Their command words and
// argument counts are recognised by the command line already; until the
// tests plug in here, each answers with the usage.
#include "util/util.h"

void ttytest(int, const char*, const char*) { util_usageexit(0); }

void taptest(int, const char*, const char*, const char*, const char*, const char*, const char*,
             const char*) {
  util_usageexit(0);
}

void snpptest(const char*, const char*, const char*, const char*) { util_usageexit(0); }
