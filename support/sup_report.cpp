// Reporting shorthands of the utility, file, option and hash packages.
#include "support/sup_report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <string>

// The caller keeps ownership of ap and must call va_end itself; after this call ap may not be read
// again without a new va_start.
void sup_vreport(const char* fname, int level, int errnoflag, int exitflag, int status,
                 const char* fmt, va_list ap) {
  int saved = errno;
  std::string text = err_vtraceFmtAlloc(fmt, ap);
  // Formatting allocates and may overwrite errno, so the restore has to come before err_logmsg.
  errno = saved;
  err_logmsg(fname, text.c_str(), level, 0, errnoflag, exitflag, status);
}

void sup_report(const char* fname, int level, int errnoflag, int exitflag, int status,
                const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sup_vreport(fname, level, errnoflag, exitflag, status, fmt, ap);
  va_end(ap);
}

void sup_trace(const char* fname, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sup_vreport(fname, ERR_DEBUG, 0, 0, 0, fmt, ap);
  va_end(ap);
}

// With no arguments there is nothing to format, so this goes straight to err_logmsg and needs no
// errno save.
void sup_traceempty(const char* fname) { err_logmsg(fname, "", ERR_DEBUG, 0, 0, 0, 0); }

void sup_internal(const char* fname, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sup_vreport(fname, ERR_INTERNAL, 0, 1, 1, fmt, ap);
  va_end(ap);
  // Only reached while a fatal exit is already under way: a broken call
  // contract must not run on.
  err_fatalend(1);
}

// A false flag does not return to the caller, so callers carry on without testing a result.
void sup_needinit(const char* fname, bool initialized) {
  if (!initialized) sup_internal(fname, "package not initialized");
}

void sup_internalerrno(const char* fname, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sup_vreport(fname, ERR_INTERNAL, 1, 1, 1, fmt, ap);
  va_end(ap);
  // When the message is dropped, sup_vreport returns; running off the end of a [[noreturn]]
  // function would be undefined behaviour.
  err_fatalend(1);
}

void sup_fatal(const char* fname, int status, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sup_vreport(fname, ERR_ERROR, 1, 1, status, fmt, ap);
  va_end(ap);
  err_fatalend(status);
}

// The errno flag is 0 here, unlike in sup_fatal, so a stale errno adds no misleading system text.
void sup_fatal0(const char* fname, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sup_vreport(fname, ERR_ERROR, 0, 1, 1, fmt, ap);
  va_end(ap);
  err_fatalend(1);
}
