// The event-log stand-in: the appended line, its escaping and file modes.
#include "platform/plt_evt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "tests/testlib/test_env.h"

using namespace quorv_test;

namespace {

// Writes reports to a log under a temporary directory and checks the text, the modes and the
// failure result. The root is passed through QUORV_PLATFORM_ROOT, which SetUp sets before a source
// is registered and TearDown clears again.
class PltEvt : public ::testing::Test {
 protected:
  void SetUp() override { setenv("QUORV_PLATFORM_ROOT", root_.path().c_str(), 1); }
  void TearDown() override { unsetenv("QUORV_PLATFORM_ROOT"); }
  std::string log() { return read_file(root_.file("eventlog/Application.log")); }
  TempDir root_{"qevt"};
};

}  // namespace

TEST_F(PltEvt, OneEscapedLinePerReport) {
  auto src = plt_evtregister("Quorvalin (quorvtest)");
  ASSERT_TRUE(src);
  struct evt_case {
    plt_evttype type;
    const char* text;
    const char* logged;
  };
  // Tab, newline, return and backslash get short escapes; other control bytes and bytes from 0x80
  // up become \xHH one by one, so the two UTF-8 bytes of é give \xc3\xa9.
  const evt_case cases[] = {
      {PLT_EVT_ERROR, "plain text", "error\t0\t1\tplain text"},
      {PLT_EVT_WARNING, "two\nlines\r", "warning\t0\t1\ttwo\\nlines\\r"},
      {PLT_EVT_INFORMATION, "tab\there \\ and \x01\x7f",
       "information\t0\t1\ttab\\there \\\\ and \\x01\\x7f"},
      {PLT_EVT_INFORMATION, "caf\xc3\xa9", "information\t0\t1\tcaf\\xc3\\xa9"},
  };
  std::string want;
  for (const auto& c : cases) {
    ASSERT_EQ(plt_evtreport(*src, c.type, 0, 1, c.text), 0);
    want += "STAMP\tQuorvalin (quorvtest)\tPID\t" + std::string(c.logged) + "\n";
  }
  std::string got =
      std::regex_replace(log(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"), "STAMP");
  // The tabs around the pid keep equal digits elsewhere in the line from being replaced.
  got = std::regex_replace(got, std::regex("\t" + std::to_string(getpid()) + "\t"), "\tPID\t");
  EXPECT_EQ(got, want);
}

TEST_F(PltEvt, DirectoryAndFileModes) {
  // This umask would cut 0770 to 0700 and 0660 to 0600, so the expected modes hold only if they
  // are set regardless of it.
  mode_t old = umask(077);
  auto src = plt_evtregister("m");
  int rc = plt_evtreport(*src, PLT_EVT_INFORMATION, 0, 1, "x");
  umask(old);
  ASSERT_EQ(rc, 0);
  struct stat st {};
  ASSERT_EQ(stat(root_.file("eventlog").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0770u);
  ASSERT_EQ(stat(root_.file("eventlog/Application.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(PltEvt, UnwritableRootFailsQuietly) {
  // The parent directory "missing" does not exist either, so the log cannot be created.
  setenv("QUORV_PLATFORM_ROOT", root_.file("missing/deeper").c_str(), 1);
  auto src = plt_evtregister("m");
  EXPECT_EQ(plt_evtreport(*src, PLT_EVT_ERROR, 0, 1, "x"), -1);
}
