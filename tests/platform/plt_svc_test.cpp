// Service manager stand-in: database, controls and a real service process.
#include "platform/plt_svc.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/plt_proc.h"
#include "tests/testlib/test_env.h"

namespace {

using quorv_test::read_file;
using quorv_test::TempDir;
namespace fs = std::filesystem;

// Gives each test an empty service database under its own root, plus an open manager handle. The
// real service processes started by some tests find the same root through the environment they
// inherit.
class SvcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.file("root");
    setenv("QUORV_PLATFORM_ROOT", root_.c_str(), 1);
    // An earlier test that stopped at a failed ASSERT may have left this set, and the dispatch
    // tests depend on its absence.
    unsetenv("QUORV_SCM_SERVICE");
    ASSERT_EQ(0, plt_scmopen(scm_));
  }
  plt_svc create(const std::string& name, const std::string& cmdline) {
    plt_svcconfig cfg{name, "Display " + name, cmdline, {"Tcpip", "NuTCRACKER Kernel"}};
    plt_svc svc;
    // EXPECT and not ASSERT, because gtest's fatal checks return without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(0, plt_svccreate(scm_, cfg, svc)) << name;
    return svc;
  }
  // Runs the command-line tool to its end and returns its exit code. A tool that could not be
  // started fails the test here and leaves -1.
  int quorvsvc(const char* cmd, const char* name) {
    char prog[] = "quorvsvc";
    std::string c = cmd, n = name;
    char* argv[] = {prog, c.data(), n.data(), nullptr};
    int code = -1;
    EXPECT_EQ(0, plt_spawnwait(PLT_QUORVSVC, argv, code));
    return code;
  }
  // Polls the status until it reaches want (bounded).
  bool wait_state(const plt_svc& svc, plt_svcstate want) {
    // 1000 tries 10 ms apart give up after about ten seconds. A failed query counts as not there
    // yet and is tried again.
    for (int i = 0; i < 1000; ++i) {
      plt_svcstatus st;
      if (plt_svcquerystatus(svc, st) == 0 && st.state == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  TempDir dir_;
  std::string root_;
  plt_scm scm_;
};

TEST_F(SvcTest, DatabaseCases) {
  plt_svc svc = create("quorvd", "/opt/quorv/BIN/quorvd -S \"/var/spool/my quorv\"");
  ASSERT_TRUE(fs::is_directory(root_ + "/services/quorvd"));
  EXPECT_EQ(fs::perms(0750), fs::status(svc.dir).permissions() & fs::perms::mask);

  plt_svc again;
  // Differs from the existing name in case alone, which is enough to be a duplicate.
  plt_svcconfig dup{"QUORVD", "x", "/bin/true", {}};
  errno = 0;
  EXPECT_EQ(-1, plt_svccreate(scm_, dup, again));
  EXPECT_EQ(EEXIST, errno);

  plt_svc opened;
  ASSERT_EQ(0, plt_svcopen(scm_, "QuorvD", opened));  // case-insensitive
  // The handle carries the name as it was created, not as it was asked for.
  EXPECT_EQ("quorvd", opened.name);
  plt_svcconfig cfg;
  ASSERT_EQ(0, plt_svcreadconfig(opened, cfg));
  EXPECT_EQ("Display quorvd", cfg.display);
  // The quotes hold the path with a space together and are dropped by the split, which leaves
  // three arguments.
  EXPECT_EQ((std::vector<std::string>{"/opt/quorv/BIN/quorvd", "-S", "/var/spool/my quorv"}),
            plt_svcsplitcmdline(cfg.cmdline));
  EXPECT_EQ((std::vector<std::string>{"Tcpip", "NuTCRACKER Kernel"}), cfg.depends);

  errno = 0;
  EXPECT_EQ(-1, plt_svcopen(scm_, "Apache", opened));
  EXPECT_EQ(ENOENT, errno);

  // Never started: stopped.
  plt_svcstatus st;
  ASSERT_EQ(0, plt_svcquerystatus(svc, st));
  EXPECT_EQ(PLT_SVC_STOPPED, st.state);

  // Running under a living pid: no delete.
  plt_svcstatus running;
  running.state = PLT_SVC_RUNNING;
  running.controls = 3;
  // The test's own pid is certain to be alive, so a status written by hand passes for that of a
  // running service.
  running.pid = getpid();
  ASSERT_TRUE(quorv_test::write_file(svc.dir + "/status", plt_svcstatusline(running) + "\n"));
  ASSERT_EQ(0, plt_svcquerystatus(svc, st));
  EXPECT_EQ(PLT_SVC_RUNNING, st.state);
  EXPECT_EQ(3u, st.controls);
  errno = 0;
  EXPECT_EQ(-1, plt_svcdelete(svc));
  EXPECT_EQ(EBUSY, errno);

  // The same status left by a dead process reads as stopped.
  char t[] = "true";
  char* argv[] = {t, nullptr};
  pid_t dead = 0;
  ASSERT_EQ(0, plt_spawn("/bin/true", argv, dead));
  // The child must also be reaped before its pid is used, since a zombie still occupies its pid.
  ASSERT_EQ(0, plt_procwaitgone(dead));
  running.pid = dead;
  ASSERT_TRUE(quorv_test::write_file(svc.dir + "/status", plt_svcstatusline(running) + "\n"));
  ASSERT_EQ(0, plt_svcquerystatus(svc, st));
  EXPECT_EQ(PLT_SVC_STOPPED, st.state);

  // Not active: a control cannot reach it.
  errno = 0;
  // The status file still says RUNNING, but its process is dead, so the control has nobody to
  // answer it.
  EXPECT_EQ(-1, plt_svccontrol(svc, PLT_SVC_CONTROL_INTERROGATE, st));
  EXPECT_EQ(ENOTCONN, errno);

  EXPECT_EQ(0, plt_svcdelete(svc));
  EXPECT_FALSE(fs::exists(svc.dir));
  errno = 0;
  EXPECT_EQ(-1, plt_svcopen(scm_, "quorvd", opened));
  EXPECT_EQ(ENOENT, errno);
}

TEST_F(SvcTest, DamagedStatusReadsAsStoppedSoTheServiceCanBeRemoved) {
  const std::string pid = std::to_string(getpid());
  struct damaged_case {
    std::string text;
    bool warned;  // a status nobody can read is named in the event log
  };
  // Several lines carry the test's own living pid, so a result of stopped must come from the
  // damaged field and not from a dead process. 99999999999999999999 does not fit into 64 bits, and
  // 2147483648 would turn negative in a signed 32-bit pid.
  const damaged_case cases[] = {
      {"", true},  // no state at all
      {"garbage\n", true},
      {"state=BOGUS pid=" + pid + "\n", true},
      {"state=RUNNING pid=-5\n", true},
      {"state=RUNNING pid=12x\n", true},
      {"state=RUNNING controls=99999999999999999999 pid=" + pid + "\n", true},
      // Pids no process can have: 2^32 + 1 would wrap to pid 1, which lives.
      {"state=RUNNING pid=4294967297\n", false},
      {"state=RUNNING pid=2147483648\n", false},
      {"state=RUNNING pid=0\n", false},
  };
  std::string eventlog = root_ + "/eventlog/Application.log";
  for (const auto& c : cases) {
    // The same name can be created in each round because the round before ended by deleting it.
    plt_svc svc = create("quorvd", "/bin/true");
    ASSERT_TRUE(quorv_test::write_file(svc.dir + "/status", c.text));
    // Clears the log so that a warning found below belongs to this case, and so that a silent case
    // leaves nothing to read.
    fs::remove(eventlog);
    plt_svcstatus st;
    // Preset to the wrong answer: a query that returned 0 without filling in the state would be
    // caught.
    st.state = PLT_SVC_RUNNING;
    ASSERT_EQ(0, plt_svcquerystatus(svc, st)) << c.text;
    EXPECT_EQ(PLT_SVC_STOPPED, st.state) << c.text;
    std::string warning = read_file(eventlog);
    if (c.warned) {
      EXPECT_NE(warning.find("\tService Control Manager\t"), std::string::npos) << c.text;
      EXPECT_NE(warning.find("\twarning\t0\t1\tservice 'quorvd': status file '" + svc.dir +
                             "/status' unreadable"),
                std::string::npos)
          << warning;
    } else {
      EXPECT_EQ(warning, "") << c.text;
    }
    EXPECT_EQ(0, plt_svcdelete(svc)) << c.text;
    EXPECT_FALSE(fs::exists(svc.dir)) << c.text;
  }
}

TEST_F(SvcTest, StatusThatIsNoFileReadsAsStopped) {
  plt_svc svc = create("quorvd", "/bin/true");
  // A directory in place of the file can't be read as one, yet the query must still succeed and
  // report stopped.
  fs::create_directory(svc.dir + "/status");
  plt_svcstatus st;
  ASSERT_EQ(0, plt_svcquerystatus(svc, st));
  EXPECT_EQ(PLT_SVC_STOPPED, st.state);
  fs::remove(svc.dir + "/status");
}

TEST_F(SvcTest, BadNamesAreRefusedAndCreateNothing) {
  const std::string bad[] = {
      "", ".", "..", ".hidden", "../../escape", "a/b", "a\\b", "tab\there", std::string(257, 'x')};
  for (const std::string& name : bad) {
    plt_svcconfig cfg{name, "d", "/bin/true", {}};
    plt_svc svc;
    errno = 0;
    EXPECT_EQ(-1, plt_svccreate(scm_, cfg, svc)) << name;
    EXPECT_EQ(EINVAL, errno) << name;
    errno = 0;
    EXPECT_EQ(-1, plt_svcopen(scm_, name.c_str(), svc)) << name;
    // An unknown but well-formed name gives ENOENT, as the Apache case shows. EINVAL means the
    // name was refused before any lookup.
    EXPECT_EQ(EINVAL, errno) << name;
  }
  EXPECT_TRUE(fs::is_empty(root_ + "/services"));
  // The root is the sole entry of the temporary directory; "../../escape" would have to leave its
  // trace outside services.
  EXPECT_EQ(1, std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()));
  plt_svc longest;
  plt_svcconfig ok{std::string(255, 'y'), "d", "/bin/true", {}};
  EXPECT_EQ(0, plt_svccreate(scm_, ok, longest));
}

TEST_F(SvcTest, ProcessStartedWithoutTheManagerCannotDispatch) {
  // The table ends with an entry of two nulls. The lambdas capture nothing and so convert to plain
  // function pointers.
  static const plt_svctableentry table[] = {{"x", [](int, char**) {}}, {nullptr, nullptr}};
  errno = 0;
  EXPECT_EQ(-1, plt_svcdispatch(table));
  EXPECT_EQ(ENOTCONN, errno);
  // Named but unknown to the manager: no better.
  setenv("QUORV_SCM_SERVICE", "nosuch", 1);
  errno = 0;
  EXPECT_EQ(-1, plt_svcdispatch(table));
  EXPECT_EQ(ENOTCONN, errno);
  unsetenv("QUORV_SCM_SERVICE");
  EXPECT_EQ(nullptr, plt_svcregisterhandler("x", [](unsigned) {}));
  EXPECT_EQ(ENOTCONN, errno);

  // The service program run by hand says so and ends.
  std::string log = dir_.file("hand.log");
  char name[] = "plt_testsvc";
  char* argv[] = {name, log.data(), nullptr};
  int code = -1;
  // The child inherits the environment, so the service name had to be unset above for this to
  // count as a start by hand.
  ASSERT_EQ(0, plt_spawnwait(PLT_TESTSVC, argv, code));
  EXPECT_EQ(1, code);
  EXPECT_EQ("dispatch-failed " + std::to_string(ENOTCONN) + "\n", read_file(log));
}

TEST_F(SvcTest, ControlSocketPathTooLongFailsDispatch) {
  // A root so deep that <root>/services/<name>/control cannot be bound.
  std::string deep = root_;
  while (deep.size() < 110) deep += "/deeper";
  // A Unix socket address on Linux holds 108 bytes including the NUL. The root alone already has
  // at least 110, before the service name and the file name are added.
  fs::create_directories(deep);
  setenv("QUORV_PLATFORM_ROOT", deep.c_str(), 1);
  plt_scm scm;
  // scm_ was opened on the short root in SetUp, so the deep one needs a handle of its own.
  ASSERT_EQ(0, plt_scmopen(scm));
  plt_svc svc;
  plt_svcconfig cfg{"svc", "d", "/bin/true", {}};
  ASSERT_EQ(0, plt_svccreate(scm, cfg, svc));
  setenv("QUORV_SCM_SERVICE", "svc", 1);
  static const plt_svctableentry table[] = {{"svc", [](int, char**) {}}, {nullptr, nullptr}};
  errno = 0;
  EXPECT_EQ(-1, plt_svcdispatch(table));
  // The service is known to the manager this time, so the failure must be about the path and not
  // ENOTCONN.
  EXPECT_EQ(ENAMETOOLONG, errno);
  unsetenv("QUORV_SCM_SERVICE");
}

TEST_F(SvcTest, StartFailuresAreReported) {
  struct Case {
    std::string name, cmdline;
    int err;
  };
  // The first program does not exist, and the quotes keep its spaces in one argument. The second
  // starts but ends without ever reporting as a service, which gives ESRCH. The third has no
  // program to run at all.
  const Case cases[] = {
      {"missing", "\"" + dir_.file("no such program") + "\" -x", ENOENT},
      {"quits", "/bin/true", ESRCH},
      {"empty", "", EINVAL},
  };
  for (const Case& k : cases) {
    plt_svc svc = create(k.name, k.cmdline);
    errno = 0;
    EXPECT_EQ(-1, plt_svcstart(svc)) << k.name;
    EXPECT_EQ(k.err, errno) << k.name;
  }
  EXPECT_NE(0, quorvsvc("start", "quits"));
  EXPECT_NE(0, quorvsvc("stop", "quits"));
  EXPECT_NE(0, quorvsvc("start", "nosuch"));
}

TEST_F(SvcTest, ServiceRunsAnswersControlsAndStopsInOrder) {
  std::string log = dir_.file("svc.log");
  plt_svc svc = create("testsvc", std::string("\"") + PLT_TESTSVC + "\" \"" + log + "\"");
  ASSERT_EQ(0, quorvsvc("start", "TestSvc"));

  plt_svcstatus st;
  ASSERT_EQ(0, plt_svcquerystatus(svc, st));
  // Checked without polling: the start command must not return before the service has reached
  // RUNNING.
  ASSERT_EQ(PLT_SVC_RUNNING, st.state);
  EXPECT_EQ(3u, st.controls);
  pid_t pid = static_cast<pid_t>(st.pid);
  EXPECT_EQ(1, plt_procalive(pid));
  EXPECT_NE(0, quorvsvc("start", "testsvc"));  // already running

  errno = 0;
  EXPECT_EQ(-1, plt_svcdelete(svc));
  EXPECT_EQ(EBUSY, errno);

  ASSERT_EQ(0, plt_svccontrol(svc, PLT_SVC_CONTROL_INTERROGATE, st));
  EXPECT_EQ(PLT_SVC_RUNNING, st.state);
  ASSERT_EQ(0, plt_svccontrol(svc, PLT_SVC_CONTROL_PAUSE, st));
  EXPECT_EQ(PLT_SVC_RUNNING, st.state);  // the service ignores PAUSE
  errno = 0;
  // Refused before it reaches the service, as the log below has no "control 77". The status is
  // filled in all the same.
  EXPECT_EQ(-1, plt_svccontrol(svc, 77, st));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(PLT_SVC_RUNNING, st.state);

  ASSERT_EQ(0, plt_svccontrol(svc, PLT_SVC_CONTROL_STOP, st));
  // The service may finish stopping before the reply is made, so both states are right. The
  // checkpoint and wait hint are checked only while it is still pending.
  EXPECT_TRUE(st.state == PLT_SVC_STOP_PENDING || st.state == PLT_SVC_STOPPED);
  if (st.state == PLT_SVC_STOP_PENDING) {
    EXPECT_EQ(1u, st.checkpoint);
    EXPECT_EQ(3000u, st.waithint_ms);
  }
  ASSERT_TRUE(wait_state(svc, PLT_SVC_STOPPED));
  // STOPPED is reported before the process ends, and the sigterm line comes after it. Reading the
  // log without this wait could miss that last line.
  ASSERT_EQ(0, plt_procwaitgone(pid));

  // The controls appear in the order sent: 4 for interrogate, 2 for pause, 1 for stop. Interrogate
  // is answered with a fresh status line, while pause is logged and changes nothing.
  EXPECT_EQ(
      "status START_PENDING\nstatus RUNNING\nserving\n"
      "control 4\nstatus RUNNING\ncontrol 2\n"
      "control 1\nstatus STOP_PENDING\nstatus STOPPED\n"
      "sigterm main=1 state=STOPPED\n",
      read_file(log));
  errno = 0;
  EXPECT_EQ(-1, plt_svccontrol(svc, PLT_SVC_CONTROL_STOP, st));
  EXPECT_EQ(ENOTCONN, errno);
  // A service that stops in order takes its control socket with it.
  EXPECT_FALSE(fs::exists(svc.dir + "/control"));
  EXPECT_EQ(0, plt_svcdelete(svc));
}

TEST_F(SvcTest, ControlsAreRefusedByWhatTheServiceAcceptsAndWhilePending) {
  std::string log = dir_.file("svc.log");
  plt_svc only = create("stoponly", std::string(PLT_TESTSVC) + " " + log + " stoponly");
  ASSERT_EQ(0, plt_svcstart(only));
  struct Case {
    unsigned control;
    int err;  // 0: served
  };
  // 127 and 256 are refused while 200 is served, so the service's own codes lie somewhere between
  // them. PAUSE, which the plain service above took, is refused here because this one was started
  // with stoponly.
  const Case cases[] = {
      {PLT_SVC_CONTROL_PAUSE, EINVAL},
      {PLT_SVC_CONTROL_CONTINUE, EINVAL},
      {PLT_SVC_CONTROL_INTERROGATE, 0},
      {0, EINVAL},
      {5, EINVAL},
      {127, EINVAL},
      {200, 0},  // a code of the service's own goes to its handler
      {256, EINVAL},
  };
  for (const Case& c : cases) {
    plt_svcstatus st;
    errno = 0;
    EXPECT_EQ(c.err == 0 ? 0 : -1, plt_svccontrol(only, c.control, st)) << c.control;
    if (c.err) {
      EXPECT_EQ(c.err, errno) << c.control;
    }
    // The status is filled in for refused controls too, and none of them may change the state.
    EXPECT_EQ(PLT_SVC_RUNNING, st.state) << c.control;
  }
  ASSERT_EQ(0, quorvsvc("stop", "stoponly"));
  // Only 4, 200 and 1 appear as controls: the refused ones never reached the handler. The log is
  // read with no further wait, so the stop command must return after the last line is written.
  EXPECT_EQ(
      "status START_PENDING\nstatus RUNNING\nserving\ncontrol 4\nstatus RUNNING\ncontrol 200\n"
      "control 1\nstatus STOP_PENDING\nstatus STOPPED\nsigterm main=1 state=STOPPED\n",
      read_file(log));

  std::string slowlog = dir_.file("slow.log");
  // With slowstop the service stays in STOP_PENDING until the .release file appears beside its
  // log, which holds the pending state still for the checks below.
  plt_svc slow = create("slow", std::string(PLT_TESTSVC) + " " + slowlog + " slowstop");
  ASSERT_EQ(0, plt_svcstart(slow));
  plt_svcstatus st;
  ASSERT_EQ(0, plt_svccontrol(slow, PLT_SVC_CONTROL_STOP, st));
  EXPECT_EQ(PLT_SVC_STOP_PENDING, st.state);
  pid_t pid = static_cast<pid_t>(st.pid);
  for (unsigned control :
       {PLT_SVC_CONTROL_STOP, PLT_SVC_CONTROL_INTERROGATE, PLT_SVC_CONTROL_CONTINUE}) {
    errno = 0;
    // While a stop is pending even INTERROGATE is turned away, with EBUSY rather than EINVAL, and
    // the caller still learns the state.
    EXPECT_EQ(-1, plt_svccontrol(slow, control, st)) << control;
    EXPECT_EQ(EBUSY, errno) << control;
    EXPECT_EQ(PLT_SVC_STOP_PENDING, st.state) << control;
  }
  errno = 0;
  // A pending stop still counts as active, so the service cannot be deleted yet.
  EXPECT_EQ(-1, plt_svcdelete(slow));
  EXPECT_EQ(EBUSY, errno);
  ASSERT_TRUE(quorv_test::write_file(slowlog + ".release", ""));
  ASSERT_TRUE(wait_state(slow, PLT_SVC_STOPPED));
  ASSERT_EQ(0, plt_procwaitgone(pid));
  EXPECT_EQ(0, plt_svcdelete(slow));
}

TEST_F(SvcTest, QuorvsvcStopsAndShowsAService) {
  std::string log = dir_.file("svc.log");
  plt_svc svc = create("testsvc", std::string(PLT_TESTSVC) + " " + log);
  ASSERT_EQ(0, quorvsvc("start", "testsvc"));
  plt_svcstatus st;
  ASSERT_EQ(0, plt_svcquerystatus(svc, st));
  // Taken while the service runs, because the pid is needed after the stop to wait for the
  // process.
  pid_t pid = static_cast<pid_t>(st.pid);
  ASSERT_EQ(0, quorvsvc("status", "testsvc"));
  ASSERT_EQ(0, quorvsvc("stop", "testsvc"));
  // No polling here either: the stop command has to wait until the service has stopped.
  ASSERT_EQ(0, plt_svcquerystatus(svc, st));
  EXPECT_EQ(PLT_SVC_STOPPED, st.state);
  ASSERT_EQ(0, plt_procwaitgone(pid));
  EXPECT_NE(std::string::npos, read_file(log).find("sigterm main=1 state=STOPPED\n"));
  // An unknown command has an exit code of its own, checked exactly, where the failed starts and
  // stops above need only differ from 0.
  EXPECT_EQ(2, quorvsvc("bogus", "testsvc"));
}

}  // namespace
