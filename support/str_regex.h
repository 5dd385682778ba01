// A compiled POSIX extended regular expression (regex_t) as a value.
//
// str_recomp and str_reexec work on the one process-wide instance; a
// package that must keep its own expression while others compile (table
// filters, filter rules, template conditions) holds its own str_regex.
//
// compile refuses an empty expression with "empty (sub)expression" and keeps
// an earlier expression; otherwise it frees the earlier one and compiles
// without sub-match reporting, case-insensitive on request.  A failed
// compile leaves no expression and hands back regerror's text (at most 256
// bytes).  Untraced: the string package's wrappers trace.
#pragma once

#include <regex.h>

#include <memory>
#include <optional>
#include <string>

class str_regex {
 public:
  // 1 on success; 0 with err set.
  int compile(const char* re, int icase, std::optional<std::string>& err);
  // 1 when the text matches; 0 when not, or when nothing is compiled.
  int match(const char* text) const;
  bool compiled() const { return re_ != nullptr; }
  // What regcomp returned at the last compile (0 on success).
  int regcomp_result() const { return rc_; }
  void reset() { re_.reset(); }

 private:
  struct freer {
    void operator()(regex_t* re) const {
      regfree(re);
      delete re;
    }
  };
  std::unique_ptr<regex_t, freer> re_;
  int rc_ = 0;
};

// The process-wide instance behind str_recomp and str_reexec; whether it
// holds an expression (str_havere) is str_re().compiled().
str_regex& str_re();
inline bool str_havere() { return str_re().compiled(); }
