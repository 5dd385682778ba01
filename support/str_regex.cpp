// String package: regular expressions.
#include "support/str_regex.h"

#include "support/str_private.h"

// Compiles and matches extended regular expressions, for separate str_regex objects and for one
// shared by the process. str_recomp replaces the shared expression, so a later str_reexec uses
// whichever was compiled last, by any caller.
int str_regex::compile(const char* re, int icase, std::optional<std::string>& err) {
  err.reset();
  if (!re || !*re) {
    err = "empty (sub)expression";
    return 0;
  }
  re_.reset();
  auto fresh = std::make_unique<regex_t>();
  rc_ = regcomp(fresh.get(), re, REG_EXTENDED | REG_NOSUB | (icase ? REG_ICASE : 0));
  if (rc_ != 0) {
    char text[256];
    regerror(rc_, fresh.get(), text, sizeof text);
    regfree(fresh.get());
    err = text;
    return 0;
  }
  // Handed over only after success, so re_ holds either a usable expression or nothing.
  re_.reset(fresh.release());
  return 1;
}

int str_regex::match(const char* text) const {
  if (!re_ || !text) return 0;
  // A regexec error also counts as no match.
  return regexec(re_.get(), text, 0, nullptr, 0) == 0 ? 1 : 0;
}

str_regex& str_re() {
  // Never destroyed: a fatal exit may still match in its exit callback.
  static str_regex* re = new str_regex;
  return *re;
}

int str_recomp(const char* re, int icase, std::optional<std::string>& err) {
  static constexpr char ERR_FNAME[] = "str_recomp";
  str_needinit(ERR_FNAME);
  if (!re) str_internal(ERR_FNAME, "NULL 're' parameter");
  if (str_tracing()) str_tracef(ERR_FNAME, "%s,%d", re, icase);
  str_regex& global = str_re();
  int ok = global.compile(re, icase, err);
  // An empty expression never reaches regcomp, so the stored result would belong to an earlier
  // call.
  if (*re && str_tracing()) str_tracef(ERR_FNAME, "regcomp(%s)=%d", re, global.regcomp_result());
  return ok;
}

int str_reexec(const char* text) {
  static constexpr char ERR_FNAME[] = "str_reexec";
  str_needinit(ERR_FNAME);
  if (str_tracing()) str_tracef(ERR_FNAME, "%s", text ? text : "");
  str_regex& global = str_re();
  if (!str_havere()) str_internal(ERR_FNAME, "no regular expression");
  return global.match(text);
}
