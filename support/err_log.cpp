// Error package: composing, routing and the fatal sequence.
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale.h>
#include <new>

#include "support/err_state.h"

namespace {

// The stamp reads MM/DD/YY HH:MM:SS whatever locale a program may set.
locale_t err_clocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
  return loc;
}

// Empty on standard error and standard output, and when the time cannot be read.
std::string err_stamp(const err_state& st) {
  if (st.err_logfile == stderr || st.err_logfile == stdout) return {};
  time_t now = time(nullptr);
  if (now == static_cast<time_t>(-1)) return {};
  struct tm tm;
  if (!localtime_r(&now, &tm)) return {};
  char buf[40];
  locale_t loc = err_clocale();
  size_t n = loc ? strftime_l(buf, sizeof buf, "%x %X", &tm, loc)
                 : strftime(buf, sizeof buf, "%x %X", &tm);
  return std::string(buf, n);
}

int err_priority(int level) {
  switch (level) {
    case ERR_DEBUG:
      return 7;
    case ERR_INFO:
      return 6;
    case ERR_WARNING:
      return 4;
    case ERR_NOTICE:
      return 5;
    default:
      return 3;
  }
}

[[noreturn]] void err_fatal(err_state& st, const char* fname, const char* text, int level,
                            int abortflag, int exitstatus) {
  bool stdstream = st.err_logfile == stderr || st.err_logfile == stdout;
  if (!stdstream && level != ERR_QUIET) {
    std::string line = "***" + st.err_program + " exiting...";
    if (st.err_html) err_writehtml(line.c_str());
    err_writelog(3, line.c_str());
  }
  if (st.err_logfile) fflush(st.err_logfile);
  // From here on every report is dropped, the callback's own included, so
  // a second fatal message cannot start a second fatal sequence.
  err_aborting = true;
  if (st.err_cleanupfunc) st.err_cleanupfunc(fname, text, level);
  if (st.err_html) fputs("</BODY></HTML>\n", stdout);
  if (abortflag) {
    fflush(nullptr);  // abort does not flush stdio
    abort();
  }
  err_fatalend(exitstatus);
}

}  // namespace

void err_logmsg(const char* fname, const char* text, int level, int abortflag, int errnoflag,
                int exitflag, int exitstatus) {
  // Saved first: the clock and stdio calls below may change errno.
  int saved_errno = errno;
  if (err_aborting) return;
  if (!err_initialized)
    err_pkgfail("***ERROR (err_logmsg): err package not initialized...aborting");
  err_state& st = err_st();
  if (!fname) fname = "";
  if (!text) text = "";
  // A level outside the table is written as an internal error, so no report vanishes.
  if (level < ERR_DEBUG || level > ERR_QUIET) level = ERR_INTERNAL;

  if (level != ERR_QUIET) {
    std::string stamp = err_stamp(st);
    const char* sep = stamp.empty() ? "" : " ";
    const char* errtext = errnoflag ? strerror(saved_errno) : "";

    std::string prefix = stamp + sep;
    std::string body;
    switch (level) {
      case ERR_DEBUG: {
        char pid[32];
        snprintf(pid, sizeof pid, "[DEBUG %d] ", static_cast<int>(getpid()));
        prefix += pid;
        body.append(fname).append("(").append(text).append(")");
        if (errnoflag) body.append(": ").append(errtext);
        break;
      }
      case ERR_INTERNAL:
        prefix += "***" + st.err_program + " internal error: ";
        body.append("[").append(fname).append("] ").append(text);
        break;
      default:
        if (level == ERR_WARNING) prefix += "***" + st.err_program + " warning: ";
        if (level == ERR_NOTICE) prefix += "***" + st.err_program + " notice: ";
        if (level == ERR_ERROR) prefix += "***" + st.err_program + " error: ";
        body.append(text);
        break;
    }
    if (errnoflag && level != ERR_DEBUG) body.append(" (").append(errtext).append(")");

    std::string line = prefix + body;
    if (st.err_html) err_writehtml(line.c_str());
    // The event log carries the text without stamp and level prefix.
    err_writelog(err_priority(level), st.err_logfile ? line.c_str() : body.c_str());
  }

  if (!exitflag) {
    if (st.err_logfile) fflush(st.err_logfile);
    return;
  }
  err_fatal(st, fname, text, level, abortflag, exitstatus);
}

void err_vlogf(const char* fname, int level, int abortflag, int errnoflag, int exitflag,
               int exitstatus, const char* fmt, va_list ap) {
  int saved_errno = errno;
  if (err_aborting) return;
  std::string text = err_vtraceFmtAlloc(fmt, ap);
  errno = saved_errno;
  err_logmsg(fname, text.c_str(), level, abortflag, errnoflag, exitflag, exitstatus);
}

void err_logf(const char* fname, int level, int abortflag, int errnoflag, int exitflag,
              int exitstatus, const char* fmt, ...) {
  int saved_errno = errno;
  va_list ap;
  va_start(ap, fmt);
  errno = saved_errno;
  err_vlogf(fname, level, abortflag, errnoflag, exitflag, exitstatus, fmt, ap);
  va_end(ap);
}

void err_log(const char* fname, const char* text, int level, int abortflag, int errnoflag,
             int exitflag, int exitstatus) {
  err_logf(fname, level, abortflag, errnoflag, exitflag, exitstatus, "%s", text);
}

void err_writelog(int priority, const char* line) {
  err_state& st = err_st();
  if (st.err_html && !st.err_htmlduplog) return;
  if (!err_initialized) {
    fputs(line, stderr);
    fputs("\r\n", stderr);
    return;
  }
  if (st.err_logfile) {
    fputs(line, st.err_logfile);
    fputs("\r\n", st.err_logfile);
    return;
  }
  err_dosyslog(priority, line);
}

void err_dosyslog(int priority, const char* line) {
  err_state& st = err_st();
  if (!st.err_nteventsrc || priority < 3 || priority > 7) return;
  plt_evttype type = priority == 3   ? PLT_EVT_ERROR
                     : priority == 4 ? PLT_EVT_WARNING
                                     : PLT_EVT_INFORMATION;
  // A failed report has nowhere else to go; it is dropped.
  (void)plt_evtreport(*st.err_nteventsrc, type, 0, 1, line);
}

void err_pkgfail(const char* line) {
  err_state& st = err_st();
  if (st.err_html) err_writehtml(line);
  err_writelog(3, line);
  // After err_cleanup the log stream is gone: a failing re-initialisation
  // reaches the event log above, and an operator at a terminal sees it too.
  if (err_initialized && st.cleanedup && !st.err_logfile && isatty(STDERR_FILENO)) {
    fputs(line, stderr);
    fputs("\r\n", stderr);
  }
  err_fatalend(1);
}

void err_fmtalloc(std::string& dst, const char* fmt, ...) {
  va_list ap, aq;
  va_start(ap, fmt);
  va_copy(aq, ap);
  int n = vsnprintf(nullptr, 0, fmt, aq);
  va_end(aq);
  try {
    dst.assign(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  } catch (const std::bad_alloc&) {
    va_end(ap);
    err_pkgfail("***ERROR (err_fmtalloc): malloc failure...aborting");
  }
  if (n > 0) vsnprintf(dst.data(), dst.size() + 1, fmt, ap);
  va_end(ap);
}

void err_free(std::string& text) {
  text.clear();
  text.shrink_to_fit();
}
