// Reporting helpers of the paging library.
#include <cstdarg>

#include "paging/pag_internal.h"
#include "support/sup_report.h"

void pag_trace(const char* fname, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sup_vreport(fname, ERR_DEBUG, 0, 0, 0, fmt, ap);
  va_end(ap);
}

void pag_log(const char* fname, int level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sup_vreport(fname, level, 0, 0, 0, fmt, ap);
  va_end(ap);
}

// Both fatal ends go through the error package; it returns only while a
// fatal exit is already under way, and a broken contract must not run on.
void pag_internal(const char* fname, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sup_vreport(fname, ERR_INTERNAL, 0, 1, 1, fmt, ap);
  va_end(ap);
  err_fatalend(1);
}

void pag_impossible(const char* fname, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sup_vreport(fname, ERR_INTERNAL, 0, 1, 20, fmt, ap);
  va_end(ap);
  err_fatalend(20);
}

void pag_needinit(const char* fname) {
  if (!pag_initialized) pag_internal(fname, "package not initialized");
}
