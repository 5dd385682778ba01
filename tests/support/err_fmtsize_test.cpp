// The size estimate, formatted texts and the per-package debug table.
#include <gtest/gtest.h>

#include <climits>

#include "tests/support/child_run.h"

using namespace quorv_test;

namespace {

class ErrFmt : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!err_initialized) err_start(stderr);
  }
};

}  // namespace

TEST_F(ErrFmt, Estimates) {
  EXPECT_EQ(estimate("%ld of %ld buckets (%.2f percent) occupied", 10L, 20L, 0.5), 72u);
  EXPECT_EQ(estimate("100%%"), 4u);
  EXPECT_EQ(estimate("%02X", 0xab), 8u);
  EXPECT_EQ(estimate("%02d", 7), 11u);
  EXPECT_EQ(estimate("<%s>", "hello"), 7u);
  EXPECT_EQ(estimate("%c%p%e", 'x', static_cast<void*>(nullptr), 1.0), 1u + 8u + 23u);
  EXPECT_EQ(estimate("%*d", 5, 3), 11u);
  EXPECT_EQ(estimate(""), 0u);
  // The walk takes each argument with its real type, so a string after a
  // long double or a long long is still found.
  EXPECT_EQ(estimate("%Lf|%s", 1.5L, "abc"), 18u + 1u + 3u);
  EXPECT_EQ(estimate("%lld|%hd|%s", 1LL, static_cast<short>(2), "ab"), 11u + 1u + 11u + 1u + 2u);
  EXPECT_EQ(estimate("%zu %s", sizeof(int), "xyz"), 11u + 1u + 3u);
}

TEST_F(ErrFmt, EstimateEndsOnUnlistedConversions) {
  int count = 0;
  EXPECT_GE(estimate("ab%n%s", &count, "cd"), 4u);
  EXPECT_EQ(estimate("trailing %"), 9u);
}

TEST_F(ErrFmt, TraceTextsHaveTheirRealLength) {
  char want[400];
  snprintf(want, sizeof want, "%ld|%lx|%f", LONG_MIN, ULONG_MAX, 1e300);
  EXPECT_EQ(err_traceFmtAlloc("%ld|%lx|%f", LONG_MIN, ULONG_MAX, 1e300), want);
  EXPECT_EQ(err_traceFmtAlloc("%02d", 7), "07");
  EXPECT_EQ(err_traceFmtAlloc("%s", ""), "");
}

TEST_F(ErrFmt, DebugTable) {
  struct debug_case {
    const char* setting;
    const char* package;
    int level;
  };
  const debug_case cases[] = {
      {"str 9", "str", 9},     {"df:3,tap:4", "tap", 4},
      {"df:3,tap:4", "df", 3}, {"snpp 12", "snpp", 0},     // more than one digit gives 0
      {"utl x", "utl", 0},     {"nosuch 5", "nosuch", 0},  // names not in the table are ignored
      {"main 5", "str", 0},
  };
  for (const auto& c : cases) {
    err_debugparse("err 0 str 0 utl 0 df 0 tap 0 snpp 0 main 0");
    err_debugparse(c.setting);
    EXPECT_EQ(err_debuglevel(c.package), c.level) << c.setting << " " << c.package;
  }
  err_debugparse(nullptr);
  EXPECT_EQ(err_debuglevel("unknown"), 0);
}
