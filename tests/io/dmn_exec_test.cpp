// Program start with and without waiting.
#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

#include "io/dmn.h"
#include "tests/io/dmn_testutil.h"
#include "tests/testlib/test_env.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Unlike the other fixtures, this one is about running with the reaper in place: a waiting
// dmn_exec must still get its child's status.
class DmnExec : public ::testing::Test {
 protected:
  // The reaper stays installed, as in the daemons.
  void SetUp() override { dmn_test::init_packages(); }
  void TearDown() override { dmn_setsignal(1); }
};

TEST_F(DmnExec, WaitingGivesTheTrueExitStatusEveryTime) {
  for (int i = 0; i < 100; ++i) {
    // As 37 is odd, i * 37 modulo 256 gives a different code in each of the 100 runs; run 7 gives
    // 259 - 256 = 3. A status left over from an earlier run would therefore be noticed.
    std::string code = std::to_string((i * 37) % 256);
    std::string script = "exit " + code;
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), script.data(), nullptr};
    // No exit status is -1, so a status that was never stored shows up.
    int status = -1;
    ASSERT_EQ(dmn_exec(0, "/bin/sh", argv, &status), DMN_OK);
    ASSERT_EQ(status, (i * 37) % 256) << "run " << i;
  }
}

TEST_F(DmnExec, NoWaitReturnsAtOnceAndTheProgramRuns) {
  quorv_test::TempDir dir("dmn");
  std::string done = dir.file("done");
  std::string script = "echo ran > '" + done + "'";
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), script.data(), nullptr};
  int status = -1;
  ASSERT_EQ(dmn_exec(1, "/bin/sh", argv, &status), DMN_OK);
  // Without waiting, 0 is stored in place of an exit status.
  EXPECT_EQ(status, 0);
  // The shell creates the file before echo fills it, so the wait is for the full content, not for
  // the file to exist.
  EXPECT_TRUE(dmn_test::wait_for([&] { return quorv_test::read_file(done) == "ran\n"; }));
}

TEST_F(DmnExec, ArgumentsArriveUnsplit) {
  quorv_test::TempDir dir("dmn");
  std::string out = dir.file("out");
  // The shell takes "name" as $0 and the rest as "$@", and printf repeats its format for each one.
  // The quoted argument and the empty one thus give two fields, each closed by a bar; splitting or
  // dropping one would change their number.
  std::string script = "printf '%s|' \"$@\" > '" + out + "'";
  char* argv[] = {const_cast<char*>("sh"),
                  const_cast<char*>("-c"),
                  script.data(),
                  const_cast<char*>("name"),
                  const_cast<char*>("a \"b\" c"),
                  const_cast<char*>(""),
                  nullptr};
  int status = -1;
  ASSERT_EQ(dmn_exec(0, "/bin/sh", argv, &status), DMN_OK);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(quorv_test::read_file(out), "a \"b\" c||");
}

TEST_F(DmnExec, MissingProgramIsAnOsErrorNamingTheCommandLine) {
  char* argv[] = {const_cast<char*>("a"), const_cast<char*>("-S"), const_cast<char*>("/spool"),
                  nullptr};
  // A program that cannot be started must be reported to the caller even when its end is not
  // waited for.
  for (int nowait : {0, 1}) {
    SCOPED_TRACE(nowait);
    int status = -1;
    CaptureStderr();
    EXPECT_EQ(dmn_exec(nowait, "/nonexistent/quorvxmit", argv, &status), DMN_OSERR);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(status, 0);
    // The path is printed bare and each argument in quotes, starting with argv[0], which need not
    // match the path.
    EXPECT_NE(err.find("CreateProcess(/nonexistent/quorvxmit \"a\" \"-S\" \"/spool\") failed"),
              std::string::npos)
        << err;
  }
  // An argument list with no entries is allowed, and so is a null status pointer when not waiting.
  // The message then has just the path and a blank.
  char* empty[] = {nullptr};
  CaptureStderr();
  EXPECT_EQ(dmn_exec(1, "/nonexistent/prog", empty, nullptr), DMN_OSERR);
  EXPECT_NE(GetCapturedStderr().find("CreateProcess(/nonexistent/prog ) failed"),
            std::string::npos);
}

TEST(DmnExecDeath, BrokenContracts) {
  dmn_test::init_packages();
  dmn_setsignal(1);
  char* argv[] = {const_cast<char*>("true"), nullptr};
  int status;
  EXPECT_EXIT(dmn_exec(0, nullptr, argv, &status), ::testing::ExitedWithCode(1),
              "NULL 'path' parameter");
  EXPECT_EXIT(dmn_exec(0, "/bin/true", nullptr, &status), ::testing::ExitedWithCode(1),
              "NULL 'argv' parameter");
  // The flag is cleared inside the child, so the parent's package stays initialised.
  EXPECT_EXIT(
      {
        dmn_initialized = false;
        dmn_exec(0, "/bin/true", argv, &status);
      },
      ::testing::ExitedWithCode(1), "package not initialized");
}

}  // namespace
