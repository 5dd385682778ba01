// The trace thresholds of the utility, file, option and hash packages: the
// hash package traces from level 8, the others only at level 9.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/fil.h"
#include "support/hash.h"
#include "support/opt.h"
#include "support/utl.h"
#include "tests/testlib/log_capture.h"

namespace {

TEST(SupTrace, EachPackageTracesOnlyAboveItsThreshold) {
  const struct {
    int first_traced;
    std::function<void(int)> init;
    std::function<void()> call;
    const char* marker;
  } packages[] = {
      {9, utl_init, [] { utl_myuid(); }, "utl_myuid("},
      {9, fil_init, [] { fil_exist("/nonexistent/quorv-trace"); }, "fil_exist("},
      {9, opt_init, [] { opt_find(nullptr, "x"); }, "opt_find("},
      {8, hash_init, [] { hash_tablecreate(3); }, "hash_tablecreate("},
  };
  for (const auto& p : packages) {
    for (int level : {p.first_traced - 1, p.first_traced}) {
      quorv_test::LogCapture log;
      p.init(level);
      p.call();
      p.init(0);
      bool traced = log.text().find(p.marker) != std::string::npos;
      EXPECT_EQ(traced, level == p.first_traced) << p.marker << " at level " << level;
    }
  }
}

}  // namespace
