// Reporting helpers of the daemon package.
#include "io/dmn_report.h"

#include <cstdarg>
#include <cstdlib>

#include "io/dmn.h"
#include "support/sup_report.h"

void dmn_trace(const char* fname, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sup_vreport(fname, ERR_DEBUG, 0, 0, 0, fmt, ap);
  va_end(ap);
}

void dmn_log(const char* fname, int level, int errnoflag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sup_vreport(fname, level, errnoflag, 0, 0, fmt, ap);
  va_end(ap);
}

void dmn_fatal(const char* fname, int level, int errnoflag, int status, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sup_vreport(fname, level, errnoflag, 1, status, fmt, ap);
  va_end(ap);
  // The error package drops messages once a fatal exit is under way (for
  // example from inside the exit callback); never carry on after a fatal error.
  err_fatalend(status);
}

void dmn_needinit(const char* fname) { sup_needinit(fname, dmn_initialized); }

void dmn_internal(const char* fname, const char* text) {
  dmn_fatal(fname, ERR_INTERNAL, 0, 1, "%s", text);
}
