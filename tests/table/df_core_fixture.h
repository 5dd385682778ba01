// Test support for the table engine core: the packages below it started,
// the table engine fresh for each test, and a few small formats.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "support/err.h"
#include "support/hash.h"
#include "support/str.h"
#include "support/utl.h"
#include "table/df.h"
#include "tests/table/df_test_engine.h"
#include "tests/testlib/log_capture.h"

namespace quorv_test {

// Local time follows TZ; the tests that depend on it set their zone here.
inline void set_tz(const char* zone) {
  setenv("TZ", zone, 1);
  tzset();
}

class DfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Internal errors go to standard error, where death tests look for them.
    log_to_stderr();
    str_init(0);
    utl_init(0);
    df_test_fresh();
    hash_init(0);
    df_init(0, 2);
    set_tz("UTC");
  }
  void TearDown() override {
    df_cleanup();
    hash_cleanup();
    utl_cleanup();
    str_cleanup();
  }

  // A checked format of the given fields, defined by fn(formatindex).
  template <typename Fn>
  formatindex checked(const char* name, int maxvalue, Fn fn) {
    formatindex f = df_format(name, maxvalue, nullptr, nullptr);
    fn(f);
    df_formatcheck(f);
    return f;
  }

  // The string values of a row in position order.
  static std::vector<std::string> strings(const df_row* row) {
    std::vector<std::string> out;
    for (const auto& v : row->values) out.push_back(std::get<std::string>(v->v));
    return out;
  }
};

}  // namespace quorv_test
