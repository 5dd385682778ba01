// String package: state, start-up, clean-up and the out-of-memory handler.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <new>

#include "support/str_private.h"
#include "support/str_regex.h"
#include "support/sup_report.h"

int str_debug = 0;
bool str_initialized = false;
char* str_bufpos = nullptr;
bool str_havefield = false;

namespace {

const char* str_allocating = nullptr;

// Allocation failure anywhere ends the program the way the package's own
// allocations always have: "malloc failure" with the system error, exit 1.
void str_outofmemory() {
  // A second failure while reporting must not recurse into this handler.
  std::set_new_handler(nullptr);
  if (errno == 0) errno = ENOMEM;
  err_logmsg(str_allocating ? str_allocating : "operator new", "malloc failure", ERR_ERROR, 0, 1, 1,
             1);
  err_fatalend(1);
}

}  // namespace

str_allocscope::str_allocscope(const char* fname) : outer_(str_allocating) {
  str_allocating = fname;
}
str_allocscope::~str_allocscope() { str_allocating = outer_; }

void str_tracef(const char* fname, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sup_vreport(fname, ERR_DEBUG, 0, 0, 0, fmt, ap);
  va_end(ap);
}

void str_internal(const char* fname, const char* text) {
  err_logmsg(fname, text, ERR_INTERNAL, 0, 0, 1, 1);
  err_fatalend(1);
}

void str_init(int level) {
  static constexpr char ERR_FNAME[] = "str_init";
  str_debug = level;
  str_initialized = true;
  str_bufpos = nullptr;
  std::set_new_handler(str_outofmemory);
  if (str_tracing()) str_tracef(ERR_FNAME, "%d", level);
}

void str_cleanup() {
  static constexpr char ERR_FNAME[] = "str_cleanup";
  str_needinit(ERR_FNAME);
  if (str_tracing()) str_tracef(ERR_FNAME, "%s", "");
  str_re().reset();
}

void str_setdebug(int level) {
  static constexpr char ERR_FNAME[] = "str_setdebug";
  str_needinit(ERR_FNAME);
  str_debug = level;
  if (str_tracing()) str_tracef(ERR_FNAME, "%d", level);
}
