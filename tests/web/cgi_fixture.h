// The packages a CGI test needs, started with the log captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/str.h"
#include "tests/testlib/log_capture.h"
#include "web/cgi.h"

namespace quorv_test {

class CgiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    str_init(0);
    cgi_init(0);
  }
  void TearDown() override {
    cgi_cleanup();
    str_cleanup();
  }
  LogCapture log;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A list's pairs from its head.
inline Pairs pairs_of(const cgi_qlentry* list) {
  Pairs out;
  for (const cgi_qlentry* e = list; e != nullptr; e = e->next.get())
    out.emplace_back(e->name, e->value);
  return out;
}

// A list holding the pairs with the first one at its head.
inline cgi_qlist list_of(const Pairs& pairs) {
  cgi_qlist list;
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it)
    cgi_qlnew(it->first.c_str(), it->second.c_str(), &list);
  return list;
}

}  // namespace quorv_test
