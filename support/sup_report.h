// Reporting shorthands shared by the library packages below the table
// engine: string, utility, file, option and hash here, daemon, serial and
// SNPP in io/ (their own shorthands are built on sup_vreport).
//
// Every report goes through err_logmsg with a text formatted beforehand, as
// the error package expects of the library packages.  errno is kept across
// the formatting so that a report with the system-error flag names the
// failure that caused it.  An internal error (a broken call contract) ends
// the program with status 1 and never returns.
#pragma once

#include <cstdarg>

#include "support/err.h"

// One message at any level; with the exit flag the program ends there.
[[gnu::format(printf, 6, 7)]] void sup_report(const char* fname, int level, int errnoflag,
                                              int exitflag, int status, const char* fmt, ...);
// The same with the arguments as a va_list.  With the exit flag it returns
// only when the error package drops the message (a fatal exit is already
// under way); what then happens is the caller's choice.
[[gnu::format(printf, 6, 0)]] void sup_vreport(const char* fname, int level, int errnoflag,
                                               int exitflag, int status, const char* fmt,
                                               va_list ap);
// One entry trace (a debug line); callers test their package level first.
[[gnu::format(printf, 2, 3)]] void sup_trace(const char* fname, const char* fmt, ...);
// A trace without arguments: the function name and an empty text.
void sup_traceempty(const char* fname);
// An internal error (level 5, status 1).
[[noreturn, gnu::format(printf, 2, 3)]] void sup_internal(const char* fname, const char* fmt, ...);
// The "package not initialized" internal error unless initialized: the
// start of every call of a package that needs its init call first.
void sup_needinit(const char* fname, bool initialized);
// An internal error with the system's error text appended.
[[noreturn, gnu::format(printf, 2, 3)]] void sup_internalerrno(const char* fname, const char* fmt,
                                                               ...);
// An error without the system's error text that ends the program with status 1.
[[noreturn, gnu::format(printf, 2, 3)]] void sup_fatal0(const char* fname, const char* fmt, ...);
// An error with the system's error text that ends the program (level 4).
[[noreturn, gnu::format(printf, 3, 4)]] void sup_fatal(const char* fname, int status,
                                                       const char* fmt, ...);
