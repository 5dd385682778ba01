// Reporting helpers shared by the daemon package's sources (not for callers).
//
// The package reports through err_logmsg with a text formatted beforehand
// (sup_vreport), which keeps errno intact across the formatting so that the
// system error text appended by the error package is the one of the failed
// call.
#pragma once

#include "support/err.h"

// Trace lines appear when dmn_debug exceeds this (dmn_unlock uses 7).
inline constexpr int DMN_TRACE_THRESHOLD = 8;

inline bool dmn_tracing(int threshold = DMN_TRACE_THRESHOLD) {
  extern int dmn_debug;
  return dmn_debug > threshold;
}

// A level-0 trace line of fname with a formatted text.
[[gnu::format(printf, 2, 3)]] void dmn_trace(const char* fname, const char* fmt, ...);
// A non-fatal message; errnoflag appends the current system error text.
[[gnu::format(printf, 4, 5)]] void dmn_log(const char* fname, int level, int errnoflag,
                                           const char* fmt, ...);
// A fatal message: the error package ends the program with status.
[[noreturn, gnu::format(printf, 5, 6)]] void dmn_fatal(const char* fname, int level, int errnoflag,
                                                       int status, const char* fmt, ...);
// Ends the program with "package not initialized" before dmn_init.
void dmn_needinit(const char* fname);
// Ends the program with "NULL '<name>' parameter"-style texts.
[[noreturn]] void dmn_internal(const char* fname, const char* text);
