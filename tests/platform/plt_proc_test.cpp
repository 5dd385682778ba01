// Program start, liveness, waiting, events, threads, raising and sleep.
#include "platform/plt_proc.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/testlib/test_env.h"

namespace {

using quorv_test::read_file;
using quorv_test::TempDir;

// The daemons' SIGCHLD reaper: takes every finished child it can.
void reaper(int) {
  // The handler can run between a failing call and the code that reads its errno. waitpid itself
  // sets ECHILD once no child is left, so the old value has to be put back.
  int saved = errno;
  // Signals of one kind merge while pending, so one SIGCHLD may stand for several finished
  // children, hence the loop. It ends on 0 (children remain, none finished) and on -1 (no
  // children).
  while (waitpid(-1, nullptr, WNOHANG) > 0) {}
  errno = saved;
}

class ReaperInstalled : public ::testing::Test {
 protected:
  void SetUp() override {
    struct sigaction sa {};
    sa.sa_handler = reaper;
    sigemptyset(&sa.sa_mask);
    // old_ is filled here for TearDown to put back. The PltSpawn test further down counts leftover
    // children and would miss them if the reaper were still installed.
    ASSERT_EQ(0, sigaction(SIGCHLD, &sa, &old_));
  }
  void TearDown() override { sigaction(SIGCHLD, &old_, nullptr); }
  struct sigaction old_ {};
};

// The return value is that of the spawn, and the script's exit status arrives in code. The words
// are local arrays because argv needs writable strings; they outlive the child because the call
// waits for it.
int run_shell(const std::string& script, int& code) {
  std::string s = script;
  char sh[] = "sh", c[] = "-c";
  char* argv[] = {sh, c, s.data(), nullptr};
  return plt_spawnwait("/bin/sh", argv, code);
}

TEST_F(ReaperInstalled, WaitedSpawnsReturnTheirTrueStatus) {
  struct Case {
    const char* script;
    int code;
  };
  // In the last two cases the shell kills itself, so there is no exit status and the signal number
  // is added to 128: 143 for SIGTERM, 137 for SIGKILL.
  const Case cases[] = {
      {"exit 0", 0},
      {"exit 1", 1},
      {"exit 7", 7},
      {"exit 255", 255},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
  };
  // Many rounds, so a reaper stealing a status would show up.
  for (int round = 0; round < 100; ++round) {
    // 100 rounds over six cases: the first four run 17 times, the two signal cases 16 times.
    const Case& k = cases[round % (sizeof cases / sizeof cases[0])];
    int code = -1;
    ASSERT_EQ(0, run_shell(k.script, code)) << k.script;
    EXPECT_EQ(k.code, code) << k.script << " round " << round;
  }
}

TEST_F(ReaperInstalled, ChildSeesOnlyStdioAndDefaultSignals) {
  TempDir dir;
  // Give the parent everything a child must not inherit: an ignored signal,
  // a blocked signal, a handler and an open descriptor without CLOEXEC.
  struct sigaction ign {};
  struct sigaction oldint {};
  ign.sa_handler = SIG_IGN;
  // exec resets handlers to the default but keeps ignored signals ignored and the blocked mask as
  // it is. These two therefore reach the child unless the spawn undoes them.
  sigaction(SIGINT, &ign, &oldint);
  sigset_t usr1, oldmask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &oldmask);
  int leak = open("/dev/null", O_RDONLY);
  // Had the test been started with a stdio descriptor closed, open would return 0, 1 or 2 and
  // there would be no extra descriptor to leak.
  ASSERT_GE(leak, 3);

  std::string out = dir.file("probe");
  char name[] = "plt_probe", zero[] = "0";
  char* argv[] = {name, out.data(), zero, nullptr};
  int code = -1;
  int rc = plt_spawnwait(PLT_PROBE, argv, code);

  // The parent's state is restored before rc is checked, because a failing ASSERT leaves the test
  // at once and later tests need SIGUSR1 unblocked.
  close(leak);
  pthread_sigmask(SIG_SETMASK, &oldmask, nullptr);
  sigaction(SIGINT, &oldint, nullptr);
  ASSERT_EQ(0, rc);
  EXPECT_EQ(0, code);
  std::string report = read_file(out);
  // The masks are hexadecimal with signal n at bit n-1. A SIGUSR1 (10) still blocked would show as
  // ...0200, a SIGINT (2) still ignored as ...0002.
  EXPECT_NE(std::string::npos, report.find("SigBlk:\t0000000000000000\n")) << report;
  EXPECT_NE(std::string::npos, report.find("SigIgn:\t0000000000000000\n")) << report;
  EXPECT_NE(std::string::npos, report.find("fds: ")) << report;
  std::string fds = report.substr(report.find("fds:"));
  for (const char* fd : {" 0", " 1", " 2"}) EXPECT_NE(std::string::npos, fds.find(fd)) << fds;
  // Nothing beyond stdio: exactly three numbers.
  EXPECT_EQ(3, std::count(fds.begin(), fds.end(), ' ')) << fds;
}

TEST(PltSpawn, FailuresToExecuteAreReportedWithTheirErrno) {
  TempDir dir;
  std::string plain = dir.file("not-executable");
  ASSERT_TRUE(quorv_test::write_file(plain, "#!/bin/sh\nexit 0\n"));
  // Without any execute bit, exec fails with EACCES even for root, so the case holds under either
  // user.
  chmod(plain.c_str(), 0644);
  struct Case {
    std::string path;
    int err;
  };
  const Case cases[] = {{dir.file("missing"), ENOENT}, {plain, EACCES}};
  for (const Case& k : cases) {
    char name[] = "x";
    char* argv[] = {name, nullptr};
    pid_t pid = 0;
    errno = 0;
    EXPECT_EQ(-1, plt_spawn(k.path.c_str(), argv, pid)) << k.path;
    EXPECT_EQ(k.err, errno) << k.path;
    int code = 0;
    errno = 0;
    EXPECT_EQ(-1, plt_spawnwait(k.path.c_str(), argv, code)) << k.path;
    EXPECT_EQ(k.err, errno) << k.path;
  }
  // No child is left behind by the failed starts.
  EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
  // An unreaped child would make waitpid return its pid, and one still running would give 0.
  // ECHILD means there is none of either kind.
  EXPECT_EQ(ECHILD, errno);
}

TEST(PltProc, AliveCountsAnyLivingProcessAndNeverSignalsGroups) {
  EXPECT_EQ(1, plt_procalive(getpid()));
  EXPECT_EQ(1, plt_procalive(1));  // not ours, still alive
  EXPECT_EQ(0, plt_procalive(0));
  EXPECT_EQ(0, plt_procalive(-1));
  // kill() takes 0 and negative numbers as process groups. They must read as not alive here,
  // although this test's own group certainly exists.
  EXPECT_EQ(0, plt_procalive(-getpgrp()));

  char t[] = "true";
  char* argv[] = {t, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(0, plt_spawn("/bin/true", argv, pid));
  // The wait has to come first: an ended child stays a zombie, whose pid still exists, until it is
  // reaped.
  ASSERT_EQ(0, plt_procwaitgone(pid));  // a child: reaped by the wait
  EXPECT_EQ(0, plt_procalive(pid));
  errno = 0;
  EXPECT_EQ(-1, plt_procwaitgone(0));
  EXPECT_EQ(EINVAL, errno);
}

TEST(PltProc, WaitGoneWaitsForAProcessThatIsNotAChild) {
  TempDir dir;
  std::string pidfile = dir.file("pid");
  // The shell starts a sleeper and ends; the sleeper is nobody's child here.
  int code = -1;
  // run_shell waits for the shell alone, which ends right after writing the pid. The sleeper has
  // 0.3 seconds left in which the wait below can find it running.
  ASSERT_EQ(0, run_shell("sleep 0.3 </dev/null >/dev/null 2>&1 & echo $! >" + pidfile, code));
  ASSERT_EQ(0, code);
  pid_t pid = static_cast<pid_t>(std::stol(read_file(pidfile)));
  ASSERT_GT(pid, 0);
  // waitpid would fail with ECHILD for this pid, so the wait has to notice the end in some other
  // way.
  EXPECT_EQ(0, plt_procwaitgone(pid));
  // Gone, or at most a zombie waiting for an init that reaps it.
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
}

TEST(PltEvent, AnEarlySetIsKeptAndOneWaitConsumesIt) {
  auto ev = plt_eventcreate();
  ASSERT_TRUE(ev);
  EXPECT_EQ(0, plt_eventset(*ev));
  EXPECT_EQ(0, plt_eventwait(*ev));  // returns at once
  EXPECT_FALSE(ev->signalled);       // auto-reset
  EXPECT_EQ(0, plt_eventclose(ev));
  // Closing empties the pointer, which lets the second close fail instead of freeing the event
  // twice.
  EXPECT_FALSE(ev);
  EXPECT_EQ(-1, plt_eventclose(ev));
}

struct ThreadProbe {
  std::atomic<bool> term_blocked{false}, chld_blocked{false};
  std::unique_ptr<plt_event> done = plt_eventcreate();
};

void probe_thread(void* arg) {
  auto* p = static_cast<ThreadProbe*>(arg);
  sigset_t cur;
  pthread_sigmask(SIG_SETMASK, nullptr, &cur);
  p->term_blocked = sigismember(&cur, SIGTERM) == 1;
  p->chld_blocked = sigismember(&cur, SIGCHLD) == 1;
  // Set last: the test reads both flags as soon as this event wakes it.
  plt_eventset(*p->done);
}

TEST(PltThread, RunsWithEverySignalBlockedAndLeavesTheCallerAlone) {
  ThreadProbe probe;
  sigset_t before, after;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  auto th = plt_threadcreate(probe_thread, &probe);
  ASSERT_TRUE(th);
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  plt_eventwait(*probe.done);
  EXPECT_TRUE(probe.term_blocked);
  EXPECT_TRUE(probe.chld_blocked);
  // A new thread inherits its creator's mask. A start that blocked signals in the caller and did
  // not restore them would show up here.
  EXPECT_EQ(sigismember(&before, SIGTERM), sigismember(&after, SIGTERM));
  EXPECT_EQ(0, plt_threadclose(th));
}

std::atomic<long> usr1_tid{0};
void on_usr1(int) { usr1_tid = syscall(SYS_gettid); }

void raise_thread(void* arg) {
  // Raised from a second thread, which runs with every signal blocked, so the handler has to run
  // elsewhere.
  plt_raiseprocess(SIGUSR1);
  plt_eventset(*static_cast<plt_event*>(arg));
}

TEST(PltThread, RaisedSignalLandsOnTheMainThread) {
  struct sigaction sa {};
  struct sigaction old {};
  sa.sa_handler = on_usr1;
  sigaction(SIGUSR1, &sa, &old);
  usr1_tid = 0;
  auto done = plt_eventcreate();
  auto th = plt_threadcreate(raise_thread, done.get());
  ASSERT_TRUE(th);
  plt_eventwait(*done);
  plt_threadclose(th);
  // Delivery may trail the raising call a little: bounded wait.
  for (int i = 0; i < 500 && usr1_tid == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The old action returns only after the bounded wait. A signal arriving later would meet the
  // default action of SIGUSR1, which ends the process.
  sigaction(SIGUSR1, &old, nullptr);
  // On Linux the main thread's id equals the process id, so the id stored by the handler tells
  // which thread ran it.
  EXPECT_EQ(static_cast<long>(getpid()), usr1_tid.load());
}

std::vector<unsigned> slept;
void record_sleep(unsigned ms) { slept.push_back(ms); }

TEST(PltSleep, HookReplacesTheRealSleep) {
  slept.clear();
  plt_setsleephook(record_sleep);
  // A real sleep of this length would hold the test for 100 seconds; with the hook set, the number
  // is just recorded.
  plt_sleepms(100000);
  plt_sleepms(100);
  plt_setsleephook(nullptr);
  EXPECT_EQ((std::vector<unsigned>{100000, 100}), slept);
  plt_sleepms(1);  // the real one again: returns
}

}  // namespace
