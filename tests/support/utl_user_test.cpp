// User and host names, and the terminal prompt.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/utl.h"
#include "tests/support/sup_fixture.h"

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
  PromptInput in("first\n\nsecond\r\n0123456789abc\nafter long\nlast");
  const struct {
    int result;
    const char* text;
    bool eof;
  } want[] = {
      {1, "first", false},       {0, "", false},  // an empty line
      {1, "second\r", false},                     // only the newline goes
      {1, "0123456", false},                      // cut to the buffer ...
      {1, "after long", false},                   // ... and the rest dropped
      {1, "last", false},                         // a last line without newline
      {0, "", true},         {0, "", true},
  };
  testing::internal::CaptureStdout();
  for (const auto& w : want) {
    char buf[8 + 3];
    bool eof = !w.eof;
    int size = std::string(w.text) == "0123456" ? 8 : static_cast<int>(sizeof buf);
    EXPECT_EQ(utl_prompt("To:", buf, size, &eof), w.result) << w.text;
    EXPECT_STREQ(buf, w.text);
    EXPECT_EQ(eof, w.eof) << w.text;
  }
  std::string shown = testing::internal::GetCapturedStdout();
  std::string expect;
  for (size_t i = 0; i < std::size(want); ++i) expect += "To: ";
  EXPECT_EQ(shown, expect);
}

}  // namespace
