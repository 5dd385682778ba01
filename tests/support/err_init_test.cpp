// Initialisation, re-initialisation, clean-up and the package's own failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "tests/support/child_run.h"

using namespace quorv_test;

namespace {

// err_initfn at level 0 with placeholder contacts and no callback. A foreground of 0 is daemon
// mode, in which the path "-" is refused.
void initfn(const char* path, int foreground, const char* title = TEST_TITLE) {
  err_initfn(title, 0, path, foreground, "n", "s", "c", "v", "f", "e", nullptr);
}

// The permission bits without the file type. The structure starts zeroed, so a path that cannot be
// examined gives 0 and fails the comparison instead of yielding garbage.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace

TEST(ErrInit, PackageFailureLines) {
  // A misuse of the package and the line it must leave on standard error, written here without its
  // line end.
  struct fail_case {
    const char* name;
    std::function<void()> body;
    const char* line;
  };
  // The pointer itself is volatile, so the compiler must read it at each use and cannot treat the
  // argument as a known null, which it might warn about or optimise on.
  const char* volatile nullstr = nullptr;
  const fail_case cases[] = {
      {"logmsg first", [] { err_logmsg("fn", "x", ERR_ERROR, 0, 0, 0, 0); },
       "***ERROR (err_logmsg): err package not initialized...aborting"},
      {"cleanup first", [] { err_cleanup(); },
       "***ERROR (err_cleanup): err package not initialized...aborting"},
      {"fmtsize first", [] { estimate("%d", 1); },
       "***ERROR err_fmtsize('%d'): err package not initialized...aborting"},
      {"bad level", [] { err_start(stderr, 10); },
       "***ERROR (err_init): invalid debug level...aborting"},
      {"negative level", [] { err_start(stderr, -1); },
       "***ERROR (err_init): invalid debug level...aborting"},
      {"null title", [] { err_init(nullptr, 0, stderr, "n", "s", "c", "v", "f", "e", nullptr); },
       "***ERROR (err_init): NULL parameter...aborting"},
      {"null contact", [] { err_init("t", 0, stderr, "n", "s", "c", "v", nullptr, "e", nullptr); },
       "***ERROR (err_init): NULL parameter...aborting"},
      {"setdebug",
       [] {
         err_start(stderr);
         // The package is initialised with a good level first, so the refusal can only come from
         // err_setdebug.
         err_setdebug(10);
       },
       "***ERROR (err_setdebug): invalid debug level...aborting"},
      {"dash in daemon mode", [] { initfn("-", 0); },
       "***ERROR: logfile '-' not allowed in daemon mode"},
      {"unopenable log", [] { initfn("/nonexistent-dir/quorv.log", 1); },
       "***ERROR: unable to open log file"},
      {"null fmt",
       [&] {
         // Initialised first, so that a missing initialisation cannot be what ends the child.
         err_start(stderr);
         (void)err_traceFmtAlloc(nullstr);
       },
       "***ERROR (err_traceFmtAlloc): 'fmt' parameter is NULL...aborting"},
      {"null %s",
       [&] {
         // The column matches the percent sign counted from 1: "a" is 1 and "%" is 2.
         err_start(stderr);
         (void)err_traceFmtAlloc("a%sb", nullstr);
       },
       "***ERROR err_fmtsize('a%sb'): NULL string pointer at column 2...aborting"},
      {"null %s in logf",
       [&] {
         err_start(stderr);
         // The integer before the string must be stepped over to reach the null pointer. In "%d
         // %s" the second percent sign is character 4.
         err_logf("fn", ERR_INFO, 0, 0, 0, 0, "%d %s", 1, nullstr);
       },
       "***ERROR err_fmtsize('%d %s'): NULL string pointer at column 4...aborting"},
  };
  for (const auto& c : cases) {
    // Each case ends its process, so each needs a child of its own.
    auto r = run_child(c.body);
    EXPECT_TRUE(r.exited) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    // The comparison is exact: one line ended by CR LF, with nothing before or after it.
    EXPECT_EQ(r.err, std::string(c.line) + "\r\n") << c.name;
  }
}

TEST(ErrInit, BadFirstInitLeavesThePackageUninitialised) {
  // The level is checked before the package is marked, so nothing counts
  // as initialised after the failure (seen here from an exit handler).
  auto r = run_child([] {
    // Exit handlers run on exit but not on _exit. If err_start returned, run_child would end with
    // _exit, nothing would be printed and the comparison would fail too.
    atexit([] { printf("initialized=%d", err_initialized ? 1 : 0); });
    err_start(stderr, 42);
  });
  EXPECT_EQ(r.out, "initialized=0");
}

TEST(ErrInit, LogFileModeAppendAndReopen) {
  TempDir dir;
  std::string fresh = dir.file("fresh.log"), old = dir.file("old.log");
  // The earlier line must survive both openings, which shows that the log is appended to and not
  // truncated.
  ASSERT_TRUE(write_file(old, "earlier\r\n"));
  // Set by chmod because the mode given at creation is cut by the umask of the test process.
  chmod(old.c_str(), 0666);
  auto r = run_child([&] {
    // This mask would reduce a plain creation with 0640 to 0600, so the mode checked below must
    // have been set in spite of it.
    umask(077);
    initfn(fresh.c_str(), 0);
    // With the flag set, programs started by the process do not inherit the log descriptor.
    printf("cloexec=%d\n", (fcntl(fileno(err_st().err_logfile), F_GETFD) & FD_CLOEXEC) ? 1 : 0);
    err_logmsg("fn", "one", ERR_INFO, 0, 0, 0, 0);
    err_cleanup();
    initfn(old.c_str(), 0);
    err_logmsg("fn", "two", ERR_INFO, 0, 0, 0, 0);
    // The number has to be taken before err_cleanup, after which the stream can no longer be asked
    // for it.
    int fd = fileno(err_st().err_logfile);
    err_cleanup();
    // F_GETFD fails on a closed descriptor. This has to come before the next initfn, which could
    // be given the same number again.
    printf("closed=%d\n", fcntl(fd, F_GETFD) < 0 ? 1 : 0);
    initfn(old.c_str(), 0);  // the daemons' second initialisation reopens the file
    err_logmsg("fn", "three", ERR_INFO, 0, 0, 0, 0);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.out, "cloexec=1\nclosed=1\n");
  // A file the package creates gets the log mode whatever the umask; an
  // existing one (a shared log, /dev/null) keeps its own.
  EXPECT_EQ(mode_of(fresh), 0640u);
  EXPECT_EQ(mode_of(old), 0666u);
  std::regex stamp(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d)");
  // Only the message logged between the first initfn and err_cleanup may be in this file.
  EXPECT_EQ(std::regex_replace(read_file(fresh), stamp, "S"), "S one\r\n");
  EXPECT_EQ(std::regex_replace(read_file(old), stamp, "S"), "earlier\r\nS two\r\nS three\r\n");
}

// A log path may be a link to a log that does not exist yet (a log kept on
// another disk): the log is created where the link points, as a new log
// file, and the link stays.  A link into a missing directory is a log that
// cannot be opened.  Neither may keep the program from starting.
TEST(ErrInit, LogPathLinkedToALogNotMadeYet) {
  TempDir dir;
  std::string target = dir.file("target.log"), link = dir.file("quorv.log");
  std::string lost = dir.file("lost.log");
  // Both links dangle. The first lacks only the file itself, the second also the directories above
  // it.
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(symlink(dir.file("no/such/dir.log").c_str(), lost.c_str()), 0);
  auto r = run_child([&] {
    // A process has one alarm, so this replaces the 30 seconds set by run_child.
    alarm(5);  // a spinning open ends here
    umask(077);
    initfn(link.c_str(), 0);
    err_logmsg("fn", "one", ERR_INFO, 0, 0, 0, 0);
    err_cleanup();
    // Expected to end the child with status 1, so it has to be the last step.
    initfn(lost.c_str(), 0);
  });
  ASSERT_TRUE(r.exited) << "ended by signal " << r.status;
  EXPECT_EQ(r.status, 1);
  std::regex stamp(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d)");
  EXPECT_EQ(std::regex_replace(read_file(target), stamp, "S"), "S one\r\n");
  EXPECT_EQ(mode_of(target), 0640u);
  struct stat st {};
  // lstat looks at the link itself. stat would follow it and could not tell whether the link had
  // been replaced by a file.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(ErrInit, DashInTheForegroundIsStandardError) {
  auto r = run_child([] {
    initfn("-", 1);
    err_logmsg("fn", "hello", ERR_WARNING, 0, 0, 0, 0);
    err_cleanup();
    fputs("stderr still open\n", stderr);  // err_cleanup never closes standard error
  });
  EXPECT_EQ(r.err, std::string("***") + TEST_TITLE + " warning: hello\r\nstderr still open\n");
}

TEST(ErrInit, CleanupTracesAboveLevelSeven) {
  // The two levels on either side of the threshold: 7 must stay silent and 8 must trace.
  for (int level : {7, 8}) {
    auto r = run_child([&] {
      err_start(stderr, level);
      err_cleanup();
      // Printed after err_cleanup, so the child must have come through it. The parent builds the
      // expected trace line from this id.
      printf("%d", static_cast<int>(getpid()));
    });
    std::string want = level > 7 ? "[DEBUG " + r.out + "] err_cleanup()\r\n" : "";
    EXPECT_EQ(r.err, want) << level;
  }
}

TEST(ErrInit, FailedReinitialisationGoesToTheEventLog) {
  TempDir dir;
  std::string log = dir.file("log");
  auto r = run_child([&] {
    setenv("QUORV_PLATFORM_ROOT", dir.path().c_str(), 1);
    initfn(log.c_str(), 0);
    err_cleanup();
    // The directory "missing" does not exist, so the open fails. After err_cleanup there is no log
    // stream left, and the failure line goes to the event log; on a first initialisation it goes
    // to standard error.
    initfn(dir.file("missing/log").c_str(), 0);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(log), "");  // never written after it was closed
  std::string events = read_file(dir.file("eventlog/Application.log"));
  EXPECT_NE(events.find("\terror\t0\t1\t***ERROR: unable to open log file\n"), std::string::npos)
      << events;
}

TEST(ErrInit, EventSourceIsRegisteredOnce) {
  TempDir root;
  auto r = run_child([&] {
    setenv("QUORV_PLATFORM_ROOT", root.path().c_str(), 1);
    err_init("first", 0, nullptr, "n", "s", "c", "v", "f", "e", nullptr);
    // A second initialisation with another title must leave the source name alone, so the warning
    // is still entered under "first".
    err_init("second", 0, nullptr, "n", "s", "c", "v", "f", "e", nullptr);
    err_logmsg("fn", "w", ERR_WARNING, 0, 0, 0, 0);
  });
  std::string events = read_file(root.file("eventlog/Application.log"));
  EXPECT_NE(events.find("\tfirst\t"), std::string::npos) << events;
  EXPECT_EQ(events.find("second"), std::string::npos) << events;
}

TEST(ErrInit, EventLogUnderAnUnwritableRootIsNoFailure) {
  TempDir dir;
  auto r = run_child([&] {
    // Neither "missing" nor "deeper" exists, so the event log has no directory to be written in.
    setenv("QUORV_PLATFORM_ROOT", dir.file("missing/deeper").c_str(), 1);
    err_start(nullptr);
    err_logmsg("fn", "lost", ERR_WARNING, 0, 0, 0, 0);
    // Shows that err_logmsg returned; the lost message must neither end the process nor print an
    // error.
    printf("alive");
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "alive");
  EXPECT_EQ(r.err, "");
}

TEST(ErrInit, EventLogEntryStaysOneLine) {
  TempDir root;
  auto r = run_child([&] {
    setenv("QUORV_PLATFORM_ROOT", root.path().c_str(), 1);
    err_start(nullptr);
    // The line break must be written as a backslash and an "n". A raw one would split the entry in
    // two for a reader that takes one entry per line.
    err_logmsg("fn", "first\nsecond", ERR_INTERNAL, 0, 0, 0, 0);
  });
  std::string events = read_file(root.file("eventlog/Application.log"));
  EXPECT_EQ(std::count(events.begin(), events.end(), '\n'), 1) << events;
  EXPECT_NE(events.find("\terror\t0\t1\t[fn] first\\nsecond\n"), std::string::npos) << events;
}
