// A compiled POSIX extended regular expression that frees itself; the
// searches, the filter and the $if$ template macro each compile their own.
#pragma once

#include <regex.h>

#include <string>

class df_regex {
 public:
  df_regex(const char* pattern, bool icase) {
    rc_ = regcomp(&re_, pattern, REG_EXTENDED | REG_NOSUB | (icase ? REG_ICASE : 0));
  }
  ~df_regex() {
    if (rc_ == 0) regfree(&re_);
  }
  df_regex(const df_regex&) = delete;
  df_regex& operator=(const df_regex&) = delete;

  bool ok() const { return rc_ == 0; }
  // The compiler's message for a pattern that did not compile.
  std::string error() const {
    char buf[256];
    regerror(rc_, &re_, buf, sizeof buf);
    return buf;
  }
  // Whether the pattern is found anywhere in the text.
  bool match(const std::string& text) const {
    return regexec(&re_, text.c_str(), 0, nullptr, 0) == 0;
  }

 private:
  regex_t re_{};
  int rc_ = -1;
};
