// CGI package state, start-up and the report helpers of its sources.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <string>

#include "support/err.h"
#include "web/cgi_internal.h"

int cgi_debug = 0;
bool cgi_initialized = false;

namespace {

// Formats first and keeps errno across the formatting, so a report with the
// system-error flag names the failure that caused it.
void report(const char* fname, int level, int errnoflag, int exitflag, const char* fmt,
            va_list ap) {
  int saved = errno;
  std::string text = err_vtraceFmtAlloc(fmt, ap);
  errno = saved;
  err_logmsg(fname, text.c_str(), level, 0, errnoflag, exitflag, 1);
}

}  // namespace

void cgi_trace(const char* fname, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  report(fname, ERR_DEBUG, 0, 0, fmt, ap);
  va_end(ap);
}

void cgi_error(const char* fname, int errnoflag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  report(fname, ERR_ERROR, errnoflag, 0, fmt, ap);
  va_end(ap);
}

void cgi_internal(const char* fname, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  report(fname, ERR_INTERNAL, 0, 1, fmt, ap);
  va_end(ap);
  // Only reached while a fatal exit is already under way: a broken call
  // contract must not run on.
  std::exit(1);
}

void cgi_fatal(const char* fname, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  report(fname, ERR_ERROR, 0, 1, fmt, ap);
  va_end(ap);
  std::exit(1);
}

void cgi_needinit(const char* fname) {
  if (!cgi_initialized) cgi_internal(fname, "package not initialized");
}

void cgi_init(int level) {
  static constexpr char ERR_FNAME[] = "cgi_init";
  cgi_debug = level;
  cgi_initialized = true;
  if (cgi_tracing()) cgi_trace(ERR_FNAME, "%d", level);
}

void cgi_cleanup() {
  static constexpr char ERR_FNAME[] = "cgi_cleanup";
  if (cgi_tracing()) cgi_trace(ERR_FNAME, "%s", "");
}
