// Signal dispositions of a daemon and the SIGCHLD reaper.
#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "io/dmn.h"
#include "tests/io/dmn_testutil.h"

namespace {

// Does nothing because only its address is compared.
void handler(int) {}

// The exit status names the signal that arrived, so SIGTERM (15) gives 115. _exit may be called
// from a signal handler, exit may not.
void exit_on_signal(int sig) { _exit(100 + sig); }

bool has_handler(int sig, void (*want)(int)) {
  // A null new action makes sigaction report the current disposition without changing it.
  struct sigaction sa {};
  sigaction(sig, nullptr, &sa);
  return sa.sa_handler == want;
}

// Every signal of the daemon set, by what it gets.
bool dispositions_ok(int interactive) {
  void (*consoleaction)(int) = interactive ? handler : SIG_IGN;
  bool ok = has_handler(SIGINT, consoleaction) && has_handler(SIGQUIT, consoleaction);
  for (int sig :
       {SIGTERM, SIGHUP, SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, SIGSYS, SIGPIPE})
    ok = ok && has_handler(sig, handler);
  return ok && has_handler(SIGCHLD, dmn_sigchild);
}

TEST(DmnSignalDeath, DaemonSignalSet) {
  for (int interactive : {0, 1}) {
    SCOPED_TRACE(interactive);
    EXPECT_EXIT(
        {
          dmn_test::init_packages();
          dmn_siginit(interactive, handler);
          _exit(dispositions_ok(interactive) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
  // Interactive: SIGINT reaches the handler.  Otherwise it is ignored.
  EXPECT_EXIT(
      {
        dmn_test::init_packages();
        dmn_siginit(1, exit_on_signal);
        raise(SIGINT);
        _exit(0);
      },
      ::testing::ExitedWithCode(100 + SIGINT), "");
  // SIGINT and SIGQUIT are raised first: if either reached the handler, the status would be 102 or
  // 103 instead of 115.
  EXPECT_EXIT(
      {
        dmn_test::init_packages();
        dmn_siginit(0, exit_on_signal);
        raise(SIGINT);
        raise(SIGQUIT);
        raise(SIGTERM);
        _exit(0);
      },
      ::testing::ExitedWithCode(100 + SIGTERM), "");
}

TEST(DmnSignal, OneReaperRunCollectsEveryEndedChild) {
  dmn_test::init_packages();
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < 10; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      // Each child drops its inherited write end; a copy left open in any child would keep the
      // reads from ever seeing end of input.
      close(gate[1]);
      char c;
      (void)!read(gate[0], &c, 1);  // all end together
      _exit(0);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  // Closing the last write end wakes all ten children at once. Pending SIGCHLDs do not queue, so a
  // reaper that collected one child per signal would leave zombies.
  close(gate[1]);
  // children_of lists zombies too, so an empty list means collected and not merely ended.
  bool reaped = dmn_test::wait_for([] { return dmn_test::children_of(getpid()).empty(); });
  dmn_setsignal(1);
  EXPECT_TRUE(reaped) << dmn_test::children_of(getpid()).size() << " children left";
  for (pid_t pid : children) EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);  // already collected
}

TEST(DmnSignalDeath, ResetRestoresTheDefault) {
  EXPECT_EXIT(
      {
        dmn_test::init_packages();
        bool reaper = has_handler(SIGCHLD, dmn_sigchild);
        dmn_setsignal(1);
        _exit(reaper && has_handler(SIGCHLD, SIG_DFL) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
