// The error package writing into a temporary log file that a test can read
// back, or to standard error.  Header only, for the test programs that link
// the support library (the platform tests do not).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "support/err.h"
#include "tests/testlib/test_env.h"

namespace quorv_test {

// Reports go to standard error, where death tests look for them.
inline void log_to_stderr() { err_init("qtest", 0, stderr, "", "", "", "", "", "", nullptr); }

class LogCapture {
 public:
  LogCapture() : dir_("qlog") {
    path_ = dir_.file("log");
    stream_ = std::fopen(path_.c_str(), "w");
    err_init("qtest", 0, stream_, "", "", "", "", "", "", nullptr);
  }
  ~LogCapture() {
    log_to_stderr();
    if (stream_) std::fclose(stream_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged so far.
  std::string text() {
    std::fflush(stream_);
    return read_file(path_);
  }
  // The logged lines, each cut after the first occurrence of marker (lines
  // without it are left out), so that stamps and prefixes do not matter.
  std::vector<std::string> lines_after(const std::string& marker) {
    std::vector<std::string> out;
    std::string all = text();
    size_t pos = 0;
    while (pos < all.size()) {
      size_t end = all.find('\n', pos);
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t m = line.find(marker);
      if (m != std::string::npos) out.push_back(line.substr(m + marker.size()));
      pos = end + 1;
    }
    return out;
  }

 private:
  TempDir dir_;
  std::string path_;
  FILE* stream_ = nullptr;
};

}  // namespace quorv_test
