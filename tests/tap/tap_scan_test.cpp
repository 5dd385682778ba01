// Reply scan: where the control code is found, and which comment lines of
// the service are logged on the way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tap/tap.h"
#include "tests/tap/tap_test_env.h"

namespace {

using tap_test::TapTest;

// Calls tap_scan directly on buffers, without a line or a session. The call takes a start position
// and a zero-terminated set of codes; it returns 1 with the position on the code, or 0 with the
// position at the end of the data, and logs the comment text it passes. Since the log grows
// through a test, each case compares only the lines its own call added. Further tests fix the
// effect of the level, the length limit of a comment and the calls that end the program.
const char ACK_EOT_NAK[] = {TAP_ACK, TAP_EOT, TAP_NAK, '\0'};
const char EOT_RS[] = {TAP_EOT, TAP_RS, '\0'};

std::string says(const std::string& text) { return "notice: service 'svc' says '" + text + "'"; }

class TapScan : public TapTest {};

TEST_F(TapScan, FindsTheCodeAndLogsTheCommentsBeforeIt) {
  struct Case {
    const char* name;
    std::string data;
    int start;
    const char* controls;
    int result;
    int position;
    std::vector<std::string> logged;
  };
  // Literals are split where a following b or c would be read as part of the hex escape. The NUL
  // case gives its length, as the literal would otherwise end at the NUL, which stops the scan
  // without being in the set. In "several lines" each comment takes four characters with its CR,
  // so the EOT is at 8.
  const Case cases[] = {
      {"code alone", "\x06\r", 0, ACK_EOT_NAK, 1, 0, {}},
      {"comment line, no code",
       "Welcome to the paging service\r",
       0,
       ACK_EOT_NAK,
       0,
       30,
       {says("Welcome to the paging service")}},
      {"comment before the code on one line", "go\x15\r", 0, ACK_EOT_NAK, 1, 2, {says("go")}},
      {"blanks only at a CR are not logged", "   \r", 0, ACK_EOT_NAK, 0, 4, {}},
      {"blanks only at the end are logged", "  ", 0, ACK_EOT_NAK, 0, 2, {says("  ")}},
      {"blanks before the code are logged", " \x06\r", 0, ACK_EOT_NAK, 1, 1, {says(" ")}},
      {"other control characters skipped",
       "a\x01"
       "b\x1b"
       "c\r",
       0,
       ACK_EOT_NAK,
       0,
       6,
       {says("abc")}},
      {"ESC before EOT is skipped", "\x1b\x04\r", 0, EOT_RS, 1, 1, {}},
      {"not in the set", "\x06\r", 0, EOT_RS, 0, 2, {}},
      {"NUL stops as a code", std::string("x\0y\x06\r", 5), 0, ACK_EOT_NAK, 1, 1, {says("x")}},
      {"starts at the position",
       "ab\x06"
       "cd\x04\r",
       3,
       ACK_EOT_NAK,
       1,
       5,
       {says("cd")}},
      {"several lines", "one\rtwo\r\x04\r", 0, EOT_RS, 1, 8, {says("one"), says("two")}},
      {"empty data", "", 0, ACK_EOT_NAK, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = messages().size();
    int position = c.start;
    EXPECT_EQ(
        tap_scan("svc", c.data.data(), static_cast<int>(c.data.size()), &position, c.controls),
        c.result);
    EXPECT_EQ(position, c.position);
    auto all = messages();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
              c.logged);
  }
}

TEST_F(TapScan, CommentsAreLoggedOnlyAboveLevelZero) {
  tap_debug = 0;
  // One comment ends at a CR and the other at the end of the data, so both ways of logging are
  // covered.
  std::string data = "hello\rthere";
  int position = 0;
  EXPECT_EQ(tap_scan("svc", data.data(), static_cast<int>(data.size()), &position, ACK_EOT_NAK), 0);
  EXPECT_TRUE(messages().empty());
}

TEST_F(TapScan, LongCommentLinesAreCut) {
  const std::string overflow = "error: buffer overflow (max service comment length 1023 exceeded)";
  struct Case {
    size_t length;
    bool overflow;
    size_t kept;
  };
  // More than 1022 characters count as an overflow; 1023 are kept.
  const Case cases[] = {{1022, false, 1022}, {1023, true, 1023}, {1500, true, 1023}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    size_t before = messages().size();
    std::string data(c.length, 'x');
    data += "\r";
    int position = 0;
    tap_scan("svc", data.data(), static_cast<int>(data.size()), &position, ACK_EOT_NAK);
    auto all = messages();
    std::vector<std::string> expect;
    // The report comes once, ahead of the kept text. At 1023 it appears although nothing is
    // dropped; at 1500, 477 characters are.
    if (c.overflow) expect.push_back(overflow);
    expect.push_back(says(std::string(c.kept, 'x')));
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), expect);
  }
}

// EXPECT_EXIT runs its statement in a child process, so the exit and the redirected log do not
// touch this test; the pattern is matched against the child's standard error.
TEST_F(TapScan, BrokenCallsEndTheProgram) {
  std::string data = "x";
  int position = 0;
  EXPECT_EXIT(
      {
        quorv_test::log_to_stderr();
        tap_scan("svc", data.data(), 1, nullptr, ACK_EOT_NAK);
      },
      ::testing::ExitedWithCode(1), R"(\[tap_scan\] NULL parameter)");
  // Past the end of one byte of data. A position equal to the length is accepted, as the
  // empty-data case above shows with 0 and 0.
  position = 2;
  EXPECT_EXIT(
      {
        quorv_test::log_to_stderr();
        tap_scan("svc", data.data(), 1, &position, ACK_EOT_NAK);
      },
      ::testing::ExitedWithCode(1), R"(invalid 'position' parameter value 2)");
}

}  // namespace
