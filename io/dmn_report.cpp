// Reporting helpers of the daemon package.
#include "io/dmn_report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <string>

#include "io/dmn.h"

namespace {

std::string vformat(const char* fmt, va_list ap) {
  int saved = errno;
  std::string text = err_vtraceFmtAlloc(fmt, ap);
  errno = saved;
  return text;
}

}  // namespace

void dmn_trace(const char* fname, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  err_logmsg(fname, text.c_str(), ERR_DEBUG, 0, 0, 0, 0);
}

void dmn_log(const char* fname, int level, int errnoflag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  err_logmsg(fname, text.c_str(), level, 0, errnoflag, 0, 0);
}

void dmn_fatal(const char* fname, int level, int errnoflag, int status, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  err_logmsg(fname, text.c_str(), level, 0, errnoflag, 1, status);
  // The error package drops messages once a fatal exit is under way (for
  // example from inside the exit callback); never carry on after a fatal error.
  std::_Exit(status);
}

void dmn_checkinit(const char* fname) {
  if (!dmn_initialized) dmn_fatal(fname, ERR_INTERNAL, 0, 1, "package not initialized");
}

void dmn_internal(const char* fname, const char* text) {
  dmn_fatal(fname, ERR_INTERNAL, 0, 1, "%s", text);
}
