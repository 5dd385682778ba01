// Private helpers of the string package (str_*.cpp only).
#pragma once

#include "support/err.h"
#include "support/str.h"
#include "support/sup_report.h"

// Where str_field continues, NULL when no field follows (process-wide).
extern char* str_bufpos;
// Set by every str_field call; nothing reads it.
extern bool str_havefield;

// One level-0 trace line under the function's name.
[[gnu::format(printf, 2, 3)]] void str_tracef(const char* fname, const char* fmt, ...);

// A broken call contract: level 5, exit status 1.  Should the report be
// dropped (a fatal exit is already under way), the call still does not
// carry on with its bad arguments.
[[noreturn]] void str_internal(const char* fname, const char* text);

// Every operation but the few that work before str_init starts with this.
inline void str_needinit(const char* fname) { sup_needinit(fname, str_initialized); }

inline bool str_tracing() { return str_initialized && str_debug > 8; }

// Names the allocating operation for the out-of-memory handler while it runs.
class str_allocscope {
 public:
  explicit str_allocscope(const char* fname);
  ~str_allocscope();
  str_allocscope(const str_allocscope&) = delete;
  str_allocscope& operator=(const str_allocscope&) = delete;

 private:
  const char* outer_;
};
