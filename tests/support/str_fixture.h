// Error and string packages started in the test process, reporting to stderr.
#pragma once

#include <gtest/gtest.h>

#include "support/str.h"
#include "tests/support/child_run.h"

class StrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!err_initialized) quorv_test::err_start(stderr);
    str_init(0);
  }
};

// A buffer with its terminating NUL, as the tokenisers expect.
struct tokbuf {
  explicit tokbuf(const std::string& text) : bytes(text.begin(), text.end()) {
    bytes.push_back('\0');
  }
  char* data() { return bytes.data(); }
  size_t length() const { return bytes.size() - 1; }
  std::vector<char> bytes;
};
