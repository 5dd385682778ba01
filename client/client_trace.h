// quorv's own entry traces: every operation of the program at -x 6 and above.
#pragma once

#include <cstdarg>

#include "client/client.h"
#include "support/err.h"

inline bool quorv_tracing() { return cmd_debug >= 6; }

[[gnu::format(printf, 2, 3)]] inline void quorv_trace(const char* fname, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  err_vlogf(fname, ERR_DEBUG, 0, 0, 0, 0, fmt, ap);
  va_end(ap);
}
