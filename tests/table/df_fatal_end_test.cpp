// The table engine's fatal end: a broken call contract is an internal error
// with status 1, and when the report is dropped because a fatal exit is
// already under way (inside the exit callback) the engine still ends the
// program through the library's one fatal end, with status 1 and the
// streams flushed, never by aborting.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/err.h"
#include "table/df.h"
#include "tests/support/child_run.h"

using namespace quorv_test;

namespace {

void break_contract() { (void)df_tablesize(0); }

void failing_callback(const char*, const char*, int) {
  std::printf("callback\n");  // buffered: only an exit that flushes shows it
  break_contract();
  std::printf("carried on\n");
}

TEST(DfFatalEnd, BrokenContractIsAnInternalError) {
  auto r = run_child([] {
    err_start(stderr);
    break_contract();
    std::printf("carried on\n");
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("package not initialized"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(DfFatalEnd, DroppedReportInsideTheExitCallbackEndsThroughExit) {
  auto r = run_child([] {
    err_start(stderr, 0, failing_callback);
    err_logmsg("fn", "boom", ERR_ERROR, 0, 0, 1, 7);
  });
  ASSERT_TRUE(r.exited) << "ended by signal " << r.status;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "callback\n");
  EXPECT_EQ(r.err.find("package not initialized"), std::string::npos) << r.err;
}

}  // namespace
