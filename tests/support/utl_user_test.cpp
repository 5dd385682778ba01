// User and host names, and the terminal prompt.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/utl.h"
#include "tests/testlib/log_capture.h"

namespace {

class UtlUser : public ::testing::Test {
 protected:
  void SetUp() override {
    quorv_test::log_to_stderr();
    utl_init(0);
  }
};

TEST_F(UtlUser, NamesTheProcessUserAndHost) {
  EXPECT_EQ(utl_myuid(), std::to_string(getuid()));
  const struct passwd* pw = getpwuid(getuid());
  EXPECT_EQ(utl_myuname(), pw ? pw->pw_name : "");
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(utl_myhost(), host);
}

// Feeds a text to standard input and answers prompts from it.
class PromptInput {
 public:
  explicit PromptInput(const std::string& input) {
    quorv_test::write_file(dir_.file("in"), input);
    EXPECT_TRUE(std::freopen(dir_.file("in").c_str(), "r", stdin));
  }

 private:
  quorv_test::TempDir dir_;
};

TEST_F(UtlUser, PromptTellsLinesEmptyLinesAndEndOfInputApart) {
  using namespace std::string_literals;
  PromptInput in("first\n\nsecond\r\n0123456789abc\nafter long\nx\0yzzzzzzzz\nafter nul\nlast"s);
  const struct {
    int result;
    const char* text;
    bool eof;
    int size;
  } want[] = {
      {1, "first", false, 11},
      {0, "", false, 11},            // an empty line
      {1, "second\r", false, 11},    // only the newline goes
      {1, "0123456", false, 8},      // cut to the buffer ...
      {1, "after long", false, 11},  // ... and the rest dropped
      {1, "x", false, 8},            // a NUL byte does not hide an overlong line
      {1, "after nul", false, 11},
      {1, "last", false, 11},  // a last line without newline
      {0, "", true, 11},
      {0, "", true, 11},
  };
  testing::internal::CaptureStdout();
  for (const auto& w : want) {
    char buf[11];
    bool eof = !w.eof;
    EXPECT_EQ(utl_prompt("To:", buf, w.size, &eof), w.result) << w.text;
    EXPECT_STREQ(buf, w.text);
    EXPECT_EQ(eof, w.eof) << w.text;
  }
  std::string shown = testing::internal::GetCapturedStdout();
  std::string expect;
  for (size_t i = 0; i < std::size(want); ++i) expect += "To: ";
  EXPECT_EQ(shown, expect);
}

}  // namespace
