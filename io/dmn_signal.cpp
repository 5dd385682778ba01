// Signal dispositions: the SIGCHLD reaper and a daemon's own signal set.
#include <cerrno>
#include <csignal>

#include <sys/wait.h>

#include "io/dmn.h"
#include "io/dmn_report.h"

extern "C" void dmn_sigchild(int) {
  int saved = errno;  // the handler may interrupt code that is about to read errno
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  errno = saved;
}

void dmn_setsignal(int reset) {
  static const char ERR_FNAME[] = "dmn_setsignal";
  if (dmn_tracing()) dmn_trace(ERR_FNAME, "%d", reset);
  struct sigaction sa {};
  sa.sa_handler = reset ? SIG_DFL : dmn_sigchild;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: the loops here resume interrupted calls themselves
  if (sigaction(SIGCHLD, &sa, nullptr) < 0)
    dmn_fatal(ERR_FNAME, ERR_ERROR, 1, 1, "sigaction(SIGCHLD) failed");
}
