// Running as a service: the status sequence seen from another process,
// PAUSE and INTERROGATE, STOP turned into SIGTERM, a start by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "io/dmn.h"
#include "io/dmn_service.h"
#include "platform/plt_proc.h"
#include "platform/plt_svc.h"
#include "tests/io/dmn_testutil.h"
#include "tests/testlib/test_env.h"

namespace {

using quorv_test::read_file;
using ::testing::HasSubstr;

// Each test runs against its own platform root under a fresh temporary directory. The variable is
// set before plt_scmopen, so the handle is opened with that root in force, and TearDown removes it
// again for later tests of the same program.
class DmnService : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.file("root");
    spool_ = dir_.file("spool");
    ASSERT_EQ(mkdir(spool_.c_str(), 0755), 0);
    setenv("QUORV_PLATFORM_ROOT", root_.c_str(), 1);
    // The test service takes its service name from this variable, so a value inherited from the
    // environment would also reach the child that is started by hand.
    unsetenv("QUORV_SCM_SERVICE");
    ASSERT_EQ(plt_scmopen(scm_), 0);
  }
  void TearDown() override { unsetenv("QUORV_PLATFORM_ROOT"); }
  // A failed query counts as "not yet", so polling goes on until the state is read or wait_for
  // gives up.
  bool wait_state(const plt_svc& svc, plt_svcstate want) {
    return dmn_test::wait_for([&] {
      plt_svcstatus st;
      return plt_svcquerystatus(svc, st) == 0 && st.state == want;
    });
  }
  quorv_test::TempDir dir_{"dmn"};
  std::string root_, spool_;
  plt_scm scm_;
};

TEST_F(DmnService, StatusSequenceControlsAndStop) {
  std::string log = dir_.file("events");
  // The quotes keep each path one argument even when it contains blanks; the service reads the log
  // as argv[1] and the directory as argv[2].
  plt_svcconfig cfg{"dmntest",
                    "Daemon package test",
                    std::string("\"") + DMN_TESTSVC + "\" \"" + log + "\" \"" + spool_ + "\"",
                    {}};
  plt_svc svc;
  ASSERT_EQ(plt_svccreate(scm_, cfg, svc), 0);
  // The query that follows expects RUNNING without waiting, so a start that returned during
  // START_PENDING would fail the test.
  ASSERT_EQ(plt_svcstart(svc), 0) << "errno " << errno << "\n" << read_file(log + ".err");

  plt_svcstatus st;
  ASSERT_EQ(plt_svcquerystatus(svc, st), 0);
  EXPECT_EQ(st.state, PLT_SVC_RUNNING);
  EXPECT_EQ(st.controls, PLT_SVC_ACCEPT_STOP | PLT_SVC_ACCEPT_PAUSE_CONTINUE);
  EXPECT_EQ(st.checkpoint, 0u);
  EXPECT_EQ(st.waithint_ms, 0u);
  pid_t pid = static_cast<pid_t>(st.pid);
  // RUNNING is reported before dmn_daemon returns on the main thread, so the line written after
  // that return can lag behind the status just read.
  ASSERT_TRUE(
      dmn_test::wait_for([&] { return read_file(log).find("running") != std::string::npos; }));

  ASSERT_EQ(plt_svccontrol(svc, PLT_SVC_CONTROL_INTERROGATE, st), 0);
  EXPECT_EQ(st.state, PLT_SVC_RUNNING);
  ASSERT_EQ(plt_svccontrol(svc, PLT_SVC_CONTROL_PAUSE, st), 0);
  EXPECT_EQ(st.state, PLT_SVC_RUNNING);  // PAUSE is ignored
  // Read without a wait: the service leaves this stream unbuffered, and the message has to be out
  // before the control call returns.
  EXPECT_THAT(read_file(log + ".err"), HasSubstr("error: SCM pause request ignored"));
  ASSERT_EQ(plt_svccontrol(svc, PLT_SVC_CONTROL_CONTINUE, st), 0);
  EXPECT_EQ(st.state, PLT_SVC_RUNNING);

  ASSERT_EQ(plt_svccontrol(svc, PLT_SVC_CONTROL_STOP, st), 0);
  // The reply races with the service's own shutdown, so both states are accepted; the checkpoint
  // and the hint are compared only while the stop is pending.
  if (st.state == PLT_SVC_STOP_PENDING) {
    EXPECT_EQ(st.checkpoint, 1u);
    EXPECT_EQ(st.waithint_ms, 3000u);
  } else {
    EXPECT_EQ(st.state, PLT_SVC_STOPPED);  // the service main was quicker than the reply
  }
  ASSERT_TRUE(wait_state(svc, PLT_SVC_STOPPED));
  // A zombie has already run to its exit and only awaits collection, so it counts as ended.
  // Waiting for this makes the log complete before it is compared as a whole.
  ASSERT_TRUE(
      dmn_test::wait_for([&] { return dmn_test::process_gone(pid) || dmn_test::is_zombie(pid); }));

  // START_PENDING while the service main initialises, RUNNING before the
  // main thread goes on, and SIGTERM on the main thread only once the
  // manager already reads STOPPED.
  EXPECT_EQ(read_file(log),
            "init state=START_PENDING checkpoint=1 waithint=3000\n"
            "running main=1 cwd=" +
                spool_ +
                " umask=0\n"
                "signal 15 main=1 state=STOPPED checkpoint=0 waithint=0\n");
  EXPECT_EQ(plt_svcdelete(svc), 0);
}

TEST_F(DmnService, StartedByHandEndsWithStatusOne) {
  std::string log = dir_.file("events");
  std::string prog = DMN_TESTSVC;
  // The argument vector needs writable char pointers, hence the std::string copy of the program
  // path.
  char* argv[] = {prog.data(), log.data(), spool_.data(), nullptr};
  int code = -1;
  ASSERT_EQ(plt_spawnwait(DMN_TESTSVC, argv, code), 0);
  EXPECT_EQ(code, 1);
  std::string err = read_file(log + ".err");
  EXPECT_THAT(err, HasSubstr("StartServiceCtrlDispatcher failed"));
  EXPECT_THAT(
      err,
      HasSubstr("not started by the service control manager, use -i to run in the foreground"));
  EXPECT_EQ(read_file(log), "");  // dmn_daemon never returned
}

TEST(DmnServiceDeath, MissingDirectoryEndsBeforeAnyThread) {
  dmn_test::init_packages();
  // Puts SIGCHLD back to its default, since the reaper could otherwise collect the death test's
  // child before the test framework waits for it.
  dmn_setsignal(1);
  EXPECT_EXIT(dmn_daemon("/nonexistent/spool", "Quorvalin (dmntest)", nullptr),
              ::testing::ExitedWithCode(1), "directory '/nonexistent/spool' is inaccessible");
}

TEST(DmnServiceHandler, ControlsBeforeRegistrationChangeNothing) {
  dmn_test::init_packages();
  dmn_setsignal(1);
  ::testing::internal::CaptureStderr();
  // Both calls must report and return; an exit in either would end the test program before the
  // captured text is checked.
  dmn_nthandler(PLT_SVC_CONTROL_STOP);
  dmn_ntreport(nullptr, PLT_SVC_RUNNING, 0, 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("internal error: [dmn_nthandler] dmn_status is undefined"));
  EXPECT_THAT(err, HasSubstr("internal error: [dmn_ntreport] status handle is NULL"));
}

}  // namespace
