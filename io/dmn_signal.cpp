// Signal dispositions: the SIGCHLD reaper and a daemon's own signal set.
#include <cerrno>
#include <csignal>

#include <sys/wait.h>

#include "io/dmn.h"
#include "io/dmn_report.h"

extern "C" void dmn_sigchild(int) {
  int saved = errno;  // the handler may interrupt code that is about to read errno
  while (waitpid(-1, nullptr, WNOHANG) > 0) {}
  errno = saved;
}

void dmn_setsignal(int reset) {
  static constexpr char ERR_FNAME[] = "dmn_setsignal";
  if (dmn_tracing()) dmn_trace(ERR_FNAME, "%d", reset);
  struct sigaction sa {};
  sa.sa_handler = reset ? SIG_DFL : dmn_sigchild;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: the loops here resume interrupted calls themselves
  if (sigaction(SIGCHLD, &sa, nullptr) < 0)
    dmn_fatal(ERR_FNAME, ERR_ERROR, 1, 1, "sigaction(SIGCHLD) failed");
}

namespace {

struct dmn_signalentry {
  int sig;
  const char* failure;
  bool interactive_only;  // the handler only when interactive, else ignored
};

// In the order they are installed.
constexpr dmn_signalentry dmn_signals[] = {
    {SIGINT, "signal(SIGINT) failed", true},    {SIGQUIT, "signal(SIGQUIT) failed", true},
    {SIGTERM, "signal(SIGTERM) failed", false}, {SIGHUP, "signal(SIGHUP) failed", false},
    {SIGILL, "signal(SIGILL) failed", false},   {SIGTRAP, "signal(SIGTRAP) failed", false},
    {SIGABRT, "signal(SIGABRT) failed", false},
#ifdef SIGEMT
    {SIGEMT, "signal(SIGEMT) failed", false},
#endif
    {SIGFPE, "signal(SIGFPE) failed", false},   {SIGBUS, "signal(SIGBUS) failed", false},
    {SIGSEGV, "signal(SIGSEGV) failed", false}, {SIGSYS, "signal(SIGSYS) failed", false},
    {SIGPIPE, "signal(SIGPIPE) failed", false},
};

}  // namespace

void dmn_siginit(int interactive, dmn_sighandler handler) {
  static constexpr char ERR_FNAME[] = "dmn_siginit";
  dmn_needinit(ERR_FNAME);
  if (dmn_tracing()) dmn_trace(ERR_FNAME, "%d", interactive);
  if (handler == nullptr) dmn_internal(ERR_FNAME, "NULL 'handler' parameter");
  for (const auto& entry : dmn_signals) {
    struct sigaction sa {};
    sa.sa_handler = entry.interactive_only && !interactive ? SIG_IGN : handler;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a daemon's waits (accept, read, sleep) see the signal.
    sa.sa_flags = 0;
    if (sigaction(entry.sig, &sa, nullptr) < 0)
      dmn_fatal(ERR_FNAME, ERR_ERROR, 1, 1, "%s", entry.failure);
  }
}

void dmn_sighold() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGHUP}) sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, nullptr);
}
