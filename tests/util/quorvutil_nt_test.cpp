// The NT commands of quorvutil on the platform layer's stand-in, under a
// temporary QUORV_PLATFORM_ROOT: each reaches its operation, a failed
// operation is reported and the run still ends with status 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/util/util_run.h"

namespace {

using util_test::run_quorvutil;

const std::string kKey = "SOFTWARE\\Kelvardyn\\Quorvalin\\CurrentVersion";

class QuorvutilNt : public ::testing::Test {
 protected:
  util_test::run_result run(const std::vector<std::string>& args) {
    return run_quorvutil(args, {.input = "", .env = {{"QUORV_PLATFORM_ROOT", root_.path()}}});
  }
  // -gv's standard output; the run must succeed whatever it prints.
  std::string get(const std::string& key, const std::string& name) {
    auto r = run({"-gv", key, name});
    EXPECT_EQ(r.status, 0);
    return r.out;
  }
  void ok(const std::vector<std::string>& args) {
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, "") << args[0] << ": " << r.err;
  }

  quorv_test::TempDir root_{"qurt"};
};

TEST_F(QuorvutilNt, RegistryKeysAndValues) {
  ok({"-ik", kKey});
  ok({"-iv", kKey, "Path", "str", "/usr/local/quorv"});
  ok({"-iv", kKey, "Port", "int", "4001"});
  EXPECT_EQ(get(kKey, "Path"), "/usr/local/quorv\n");
  EXPECT_EQ(get(kKey, "Port"), "4001\n");
  ok({"-rv", kKey, "Port"});
  EXPECT_EQ(get(kKey, "Port"), "\n");
  ok({"-rv", kKey, "Path"});
  ok({"-rk", kKey});
  EXPECT_EQ(get(kKey, "Path"), "\n");
}

TEST_F(QuorvutilNt, MissingValuePrintsAnEmptyLine) {
  auto r = run({"-gv", kKey, "Path"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\n");
}

// The operations report their own failures; the utility still ends with 0.
TEST_F(QuorvutilNt, FailedOperationsAreReportedOnly) {
  const std::vector<std::vector<std::string>> cases = {
      {"-iv", kKey, "Path", "str", "/x"},  // the key does not exist
      {"-iv", kKey, "Port", "int", "4001"},
      {"-rv", kKey, "Path"},
      {"-rk", kKey},
      {"-rs", "NoSuchService"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    auto r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("***quorvutil error: "), std::string::npos) << r.err;
  }
  ok({"-ik", kKey});
  auto r = run({"-iv", kKey, "Port", "int", "forty"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("invalid integer value 'forty'"), std::string::npos) << r.err;
  EXPECT_EQ(get(kKey, "Port"), "\n");
}

TEST_F(QuorvutilNt, EventLogMessageSource) {
  const std::string source = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\quorvd";
  ok({"-im", "quorvd", "/usr/local/quorv/BIN/libQVMSG.so"});
  EXPECT_EQ(get(source, "EventMessageFile"), "/usr/local/quorv/BIN/libQVMSG.so\n");
  EXPECT_EQ(get(source, "TypesSupported"), "7\n");
  ok({"-rm", "quorvd"});
  EXPECT_EQ(get(source, "EventMessageFile"), "\n");
}

TEST_F(QuorvutilNt, ServiceInstallAndRemove) {
  ok({"-is", "Quorvalin", "Quorvalin paging server", "/usr/local/quorv/BIN/quorvd -S /spool"});
  // A second install of the same name fails and is only reported.
  auto again = run({"-is", "Quorvalin", "Quorvalin paging server", "/bin/true"});
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.err.find("***quorvutil error: "), std::string::npos) << again.err;
  ok({"-rs", "Quorvalin"});
  auto gone = run({"-rs", "Quorvalin"});
  EXPECT_EQ(gone.status, 0);
  EXPECT_NE(gone.err.find("***quorvutil error: "), std::string::npos) << gone.err;
}

}  // namespace
