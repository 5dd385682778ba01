// Pid files, liveness, process termination and lock files.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "io/dmn.h"
#include "tests/io/dmn_testutil.h"
#include "tests/testlib/test_env.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

class DmnFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dmn_test::init_packages();
    dmn_setsignal(1);  // these tests wait for their own children
  }
  quorv_test::TempDir dir{"dmn"};
};

mode_t mode_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// The id of a process that has ended and been waited for.
pid_t dead_pid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// A child that sleeps until killed; stopped by the test that started it.
struct Sleeper {
  pid_t pid = fork();
  Sleeper() {
    if (pid == 0) {
      for (;;) pause();
    }
  }
  ~Sleeper() { dmn_test::stop_process(pid); }
};

std::string lock_text(long pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10ld\n", pid);
  return text;
}

TEST_F(DmnFiles, PidFileRoundTripAndMode) {
  std::string path = dir.file("quorvd.pid");
  ASSERT_TRUE(quorv_test::write_file(path, "old contents that are longer\n"));
  chmod(path.c_str(), 0666);
  ASSERT_EQ(dmn_pid(path.c_str()), 1);
  EXPECT_EQ(quorv_test::read_file(path), std::to_string(getpid()) + "\n");
  EXPECT_EQ(mode_of(path), 0644u);
  EXPECT_EQ(dmn_getpid(path.c_str()), getpid());
  EXPECT_EQ(dmn_pid(dir.file("no/such/dir.pid").c_str()), 0);
}

TEST_F(DmnFiles, PidFileIsNeverWrittenThroughAPlantedLink) {
  std::string target = dir.file("passwd"), path = dir.file("quorvd.pid");
  ASSERT_TRUE(quorv_test::write_file(target, "root:x:0:0\n"));
  chmod(target.c_str(), 0600);
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  EXPECT_EQ(dmn_pid(path.c_str()), 0);
  // The link's target keeps its content and its mode.
  EXPECT_EQ(quorv_test::read_file(target), "root:x:0:0\n");
  EXPECT_EQ(mode_of(target), 0600u);
}

TEST_F(DmnFiles, PidFileReadings) {
  struct Case {
    const char* name;
    std::string contents;  // "-" for no file
    int expected;          // -2 for this process's id
    bool message;
  };
  std::string dead = std::to_string(dead_pid()) + "\n";
  const Case cases[] = {
      {"missing", "-", -1, false},
      {"this process", std::to_string(getpid()) + "\n", -2, false},
      {"leading blanks", "  " + std::to_string(getpid()) + "\n", -2, false},
      {"dead process", dead, -1, false},
      {"zero", "0\n", -1, false},
      {"negative", "-1\n", -1, false},
      {"not a number", "quorvd\n", -1, true},
      {"empty", "", -1, true},
      {"too large", "99999999999\n", -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("x.pid");
    unlink(path.c_str());
    if (c.contents != "-") {
      ASSERT_TRUE(quorv_test::write_file(path, c.contents));
    }
    CaptureStderr();
    int pid = dmn_getpid(path.c_str());
    std::string err = GetCapturedStderr();
    EXPECT_EQ(pid, c.expected == -2 ? getpid() : c.expected);
    EXPECT_EQ(err.find("invalid pid file '" + path + "'") != std::string::npos, c.message) << err;
  }
}

TEST_F(DmnFiles, LivenessNeverCountsIdsBelowOne) {
  EXPECT_EQ(dmn_checkpid(getpid()), 1);
  EXPECT_EQ(dmn_checkpid(1), 1);  // whoever owns it
  EXPECT_EQ(dmn_checkpid(dead_pid()), 0);
  for (int pid : {0, -1, -1000}) {
    EXPECT_EQ(dmn_checkpid(pid), 0);
    EXPECT_EQ(dmn_killpid(pid, 0), 0);  // never sent to a process group
  }
}

TEST_F(DmnFiles, KillpidWaitsForChildAndNonChild) {
  {
    Sleeper child;
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(dmn_killpid(child.pid, SIGTERM), 1);
    EXPECT_TRUE(dmn_test::process_gone(child.pid) || dmn_test::is_zombie(child.pid));
  }
  // A process that is not our child (its parent has gone).
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t middle = fork();
  if (middle == 0) {
    pid_t grandchild = fork();
    if (grandchild == 0) {
      for (;;) pause();
    }
    (void)!write(fds[1], &grandchild, sizeof grandchild);
    _exit(0);
  }
  pid_t grandchild = 0;
  ASSERT_EQ(read(fds[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
  waitpid(middle, nullptr, 0);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(dmn_killpid(grandchild, SIGTERM), 1);
  // Gone, or a zombie left to an init process that may be slow to reap.
  EXPECT_TRUE(dmn_test::process_gone(grandchild) || dmn_test::is_zombie(grandchild));
  EXPECT_EQ(dmn_killpid(dead_pid(), SIGTERM), 0);
}

TEST_F(DmnFiles, LockTakesAFreshFile) {
  std::string path = dir.file("quorvd.lock");
  ASSERT_EQ(dmn_lock(path.c_str()), 1);
  EXPECT_EQ(quorv_test::read_file(path), lock_text(getpid()));
  EXPECT_EQ(mode_of(path), 0600u);
  dmn_unlock(path.c_str());
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  CaptureStderr();
  dmn_unlock(path.c_str());
  EXPECT_NE(GetCapturedStderr().find("unlink failure for lock file '" + path + "'"),
            std::string::npos);
}

TEST_F(DmnFiles, LockOfALivingProcessIsHeld) {
  Sleeper holder;
  std::string path = dir.file("L1");
  ASSERT_TRUE(quorv_test::write_file(path, lock_text(holder.pid)));
  CaptureStderr();
  EXPECT_EQ(dmn_lock(path.c_str()), 0);
  EXPECT_EQ(GetCapturedStderr(), "");  // a held lock is the caller's to report
  EXPECT_EQ(quorv_test::read_file(path), lock_text(holder.pid));
}

TEST_F(DmnFiles, StaleLocksAreReplaced) {
  struct Case {
    const char* name;
    long pid;
  };
  const Case cases[] = {
      {"dead process", dead_pid()},
      {"this process (a reused id)", getpid()},
      {"zero", 0},
      {"negative", -7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("L2");
    ASSERT_TRUE(quorv_test::write_file(path, lock_text(c.pid)));
    EXPECT_EQ(dmn_lock(path.c_str()), 1);
    EXPECT_EQ(quorv_test::read_file(path), lock_text(getpid()));
    EXPECT_EQ(mode_of(path), 0600u);
    unlink(path.c_str());
  }
}

TEST_F(DmnFiles, LockRemovalTracesOneLevelEarlierThanTheRest) {
  std::string path = dir.file("L6");
  const struct {
    int level;
    bool lock, unlock;
  } cases[] = {{7, false, false}, {8, false, true}, {9, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    dmn_init(c.level);
    CaptureStderr();
    int taken = dmn_lock(path.c_str());
    dmn_unlock(path.c_str());
    std::string err = GetCapturedStderr();
    dmn_init(0);
    dmn_setsignal(1);
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(err.find("dmn_lock(" + path + ")") != std::string::npos, c.lock) << err;
    EXPECT_EQ(err.find("dmn_unlock(" + path + ")") != std::string::npos, c.unlock) << err;
  }
}

TEST_F(DmnFiles, InvalidLockFilesStayInPlace) {
  const std::string contents[] = {"", "12345\n", "abcdefghij\n", "      12x4\n"};
  for (const auto& text : contents) {
    SCOPED_TRACE("'" + text + "'");
    std::string path = dir.file("L3");
    ASSERT_TRUE(quorv_test::write_file(path, text));
    CaptureStderr();
    EXPECT_EQ(dmn_lock(path.c_str()), 0);
    EXPECT_NE(GetCapturedStderr().find("invalid lock file '" + path + "'"), std::string::npos);
    EXPECT_EQ(quorv_test::read_file(path), text);
  }
  CaptureStderr();
  EXPECT_EQ(dmn_lock(dir.file("no/such/L4").c_str()), 0);
  EXPECT_NE(GetCapturedStderr().find("is inaccessible"), std::string::npos);
}

TEST_F(DmnFiles, OnlyOneOfManyRacersTakesALockAndNoneSeesItHalfMade) {
  constexpr int kRacers = 12;
  constexpr int kRounds = 60;
  std::string path = dir.file("quorvesc.lock");
  std::string errors = dir.file("racers.err");
  for (int round = 0; round < kRounds; ++round) {
    // Even rounds race for a free lock, odd ones for a stale one.
    bool stale = round % 2 == 1;
    unlink(path.c_str());
    if (stale) {
      ASSERT_TRUE(quorv_test::write_file(path, lock_text(dead_pid())));
    }
    // start: all racers begin together; results: one byte each; release:
    // the racers live on until all have tried, so the winner's lock is not
    // stale again while the others still try.
    int start[2], results[2], release[2];
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(results), 0);
    ASSERT_EQ(pipe(release), 0);
    std::vector<pid_t> racers;
    for (int i = 0; i < kRacers; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        dup2(err, STDERR_FILENO);
        close(start[1]);
        close(release[1]);
        char c;
        (void)!read(start[0], &c, 1);
        c = dmn_lock(path.c_str()) == 1 ? '1' : '0';
        (void)!write(results[1], &c, 1);
        (void)!read(release[0], &c, 1);
        _exit(0);
      }
      racers.push_back(pid);
    }
    close(start[0]);
    close(results[1]);  // a racer that died makes the read below end, not hang
    close(start[1]);
    int winners = 0;
    for (int i = 0; i < kRacers; ++i) {
      char c = 0;
      ASSERT_EQ(read(results[0], &c, 1), 1);
      if (c == '1') ++winners;
    }
    std::string text = quorv_test::read_file(path);
    close(release[0]);
    close(release[1]);
    close(results[0]);
    for (pid_t pid : racers) waitpid(pid, nullptr, 0);
    ASSERT_EQ(winners, 1) << "round " << round;
    ASSERT_EQ(text.size(), 11u);
    // No loser ever meets the winner's file half made.  For a free lock no
    // loser reports anything; a stale one may be taken by another racer
    // between its removal and a loser's new link, which that loser reports
    // ("unable to create").
    std::string reported = quorv_test::read_file(errors);
    ASSERT_EQ(reported.find("invalid lock file"), std::string::npos) << "round " << round;
    if (!stale) {
      ASSERT_EQ(reported, "") << "round " << round;
    }
    unlink(errors.c_str());
  }
  // Nothing but the lock is left in the directory.
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

// What happened under one name of a directory while inotify watched it.
uint32_t events_for(int watch, const std::string& name) {
  uint32_t seen = 0;
  alignas(inotify_event) char buf[4096];
  ssize_t got;
  while ((got = read(watch, buf, sizeof buf)) > 0) {
    for (char* p = buf; p < buf + got;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(p);
      if (ev->len > 0 && name == ev->name) seen |= ev->mask;
      p += sizeof(inotify_event) + ev->len;
    }
  }
  return seen;
}

// Deterministically what the race above can only catch by chance: the lock
// name only ever appears whole.  Nothing is ever written under it, so a
// contender that opens it reads all 11 bytes or finds no file.
TEST_F(DmnFiles, LockContentIsNeverWrittenUnderTheLockName) {
  std::string path = dir.file("quorvesc.lock");
  for (bool stale : {false, true}) {
    unlink(path.c_str());
    if (stale) {
      ASSERT_TRUE(quorv_test::write_file(path, lock_text(dead_pid())));
    }
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_ALL_EVENTS), 0);
    ASSERT_EQ(dmn_lock(path.c_str()), 1) << stale;
    uint32_t seen = events_for(watch, "quorvesc.lock");
    close(watch);
    EXPECT_NE(seen & IN_CREATE, 0u) << stale;
    EXPECT_EQ(seen & (IN_MODIFY | IN_CLOSE_WRITE), 0u) << "written under its name, stale " << stale;
    EXPECT_EQ(quorv_test::read_file(path), lock_text(getpid()));
  }
}

TEST(DmnFilesDeath, FailedLockWriteLeavesNoFile) {
  quorv_test::TempDir dir("dmn");
  std::string path = dir.file("L5");
  EXPECT_EXIT(
      {
        dmn_test::init_packages();
        signal(SIGXFSZ, SIG_IGN);
        rlimit small;  // the 11 bytes cannot be written
        small.rlim_cur = small.rlim_max = 5;
        setrlimit(RLIMIT_FSIZE, &small);
        int taken = dmn_lock(path.c_str());
        // Neither the lock nor its temporary file stays behind.
        _exit(taken == 0 && std::filesystem::is_empty(dir.path()) ? 0 : 1);
      },
      // The file size limit cuts the death test's captured output too, so
      // the exit status carries the outcome.
      ::testing::ExitedWithCode(0), "");
}

TEST(DmnFilesDeath, PidFileCutShortIsNotWritten) {
  quorv_test::TempDir dir("dmn");
  std::string path = dir.file("quorvd.pid");
  EXPECT_EXIT(
      {
        dmn_test::init_packages();
        signal(SIGXFSZ, SIG_IGN);
        rlimit small;  // less than any pid and its LF
        small.rlim_cur = small.rlim_max = 1;
        setrlimit(RLIMIT_FSIZE, &small);
        // The first digit alone would name another process: no file stays.
        _exit(getpid() >= 10 && dmn_pid(path.c_str()) == 0 && access(path.c_str(), F_OK) != 0 ? 0
                                                                                              : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DmnFilesDeath, NullPathsAreInternalErrors) {
  dmn_test::init_packages();
  dmn_setsignal(1);
  EXPECT_EXIT(dmn_pid(nullptr), ::testing::ExitedWithCode(1), "'fn' parameter is NULL");
  EXPECT_EXIT(dmn_getpid(nullptr), ::testing::ExitedWithCode(1), "'fn' parameter is NULL");
  EXPECT_EXIT(dmn_lock(nullptr), ::testing::ExitedWithCode(1), "NULL 'fn' parameter");
  EXPECT_EXIT(dmn_unlock(nullptr), ::testing::ExitedWithCode(1), "NULL 'fn' parameter");
  EXPECT_EXIT(
      {
        dmn_initialized = false;
        dmn_lock("x");
      },
      ::testing::ExitedWithCode(1), "package not initialized");
}

}  // namespace
