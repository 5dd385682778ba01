// Error, trace and log package (err_).
//
// The one channel through which every program and library package reports:
// entry traces, information, warnings, notices, errors and internal errors.
// Each message is stamped and prefixed by its level and routed to the log
// destination: a log file (CR LF line ends), standard error, or the event
// log; the web interface also writes every message into its HTML page.
//
// Life cycle: every program calls err_init or err_initfn first and
// err_cleanup last.  The daemons clean up and initialise again after they
// detach; the event source is registered only once per process.
//
// Diagnostics: a message with the exit flag starts the fatal sequence
// ("***<title> exiting...", later messages dropped, the exit callback run
// once, an HTML page closed) and ends the process with the given status, or
// aborts when the abort flag is set.  The package's own failures write one
// "***ERROR ..." line and exit with status 1.  Every fatal end of every
// package, this one's included, goes through err_fatalend.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

enum err_level {
  ERR_DEBUG = 0,
  ERR_INFO = 1,
  ERR_WARNING = 2,
  ERR_NOTICE = 3,
  ERR_ERROR = 4,
  ERR_INTERNAL = 5,
  ERR_QUIET = 6,
};

// Called once before a fatal exit with the function name, the text and the level.
using err_cleanupfunc_t = void (*)(const char* fname, const char* text, int level);

// Stands in for a secret value (a password) in every trace, dump and page.
inline constexpr const char* ERR_SECRET_MASK = "********";

// The value to show for a field: the mask when the field is secret.
inline const char* err_redact(const char* value, bool secret) {
  return secret ? ERR_SECRET_MASK : value;
}

extern int err_debug;
extern bool err_initialized;
extern bool err_aborting;

void err_init(const char* title, int level, FILE* logstream, const char* name, const char* street,
              const char* city, const char* voice, const char* fax, const char* email,
              err_cleanupfunc_t cleanupfunc);
void err_initfn(const char* title, int level, const char* logpath, int foreground, const char* name,
                const char* street, const char* city, const char* voice, const char* fax,
                const char* email, err_cleanupfunc_t cleanupfunc);
void err_cleanup();
void err_setdebug(int level);
void err_sethtml(int html, int duplog);

// The reporting call: formats the text and hands it to err_logmsg.
[[gnu::format(printf, 7, 8)]] void err_logf(const char* fname, int level, int abortflag,
                                            int errnoflag, int exitflag, int exitstatus,
                                            const char* fmt, ...);
[[gnu::format(printf, 7, 0)]] void err_vlogf(const char* fname, int level, int abortflag,
                                             int errnoflag, int exitflag, int exitstatus,
                                             const char* fmt, va_list ap);
// The core operation: composes, routes and, with the exit flag, ends the program.
void err_logmsg(const char* fname, const char* text, int level, int abortflag, int errnoflag,
                int exitflag, int exitstatus);
void err_log(const char* fname, const char* text, int level, int abortflag, int errnoflag,
             int exitflag, int exitstatus);

// The one fatal end of every package.  A package's fatal report returns
// from the error package only when it was dropped because a fatal exit is
// already under way (the report came from inside the exit callback); the
// package then ends here, as the fatal sequence itself does.  The first call
// exits with status (exit handlers run, streams are flushed); a call made
// while that exit runs (from an exit handler) ends the process at once with
// the first call's status, so exit never runs twice.
[[noreturn]] void err_fatalend(int status);

// A text formatted for err_logmsg (sized by the real formatted length).
[[gnu::format(printf, 1, 2)]] std::string err_traceFmtAlloc(const char* fmt, ...);
[[gnu::format(printf, 1, 0)]] std::string err_vtraceFmtAlloc(const char* fmt, va_list ap);

// Upper bound of the characters a format produces with its arguments,
// excluding the terminating NUL (the estimate table of the package).
size_t err_fmtsize(const char* fmt, va_list ap);

// The text with & < > " ' written as HTML entities, for untrusted text on a page.
std::string err_htmlescape(const char* text);

// Per-package debug table; nothing in the system calls these.
void err_debugparse(const char* text);
int err_debuglevel(const char* package);
