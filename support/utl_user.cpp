// The current user's name and id, and the terminal prompt.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/sup_report.h"
#include "support/utl.h"
#include "support/utl_internal.h"

str_owned utl_myuname() {
  static constexpr char ERR_FNAME[] = "utl_myuname";
  utl_needinit(ERR_FNAME);
  const struct passwd* pw = getpwuid(getuid());
  str_owned name = pw && pw->pw_name ? pw->pw_name : "";
  if (utl_tracing()) sup_trace(ERR_FNAME, "%s", name.c_str());
  return name;
}

str_owned utl_myuid() {
  static constexpr char ERR_FNAME[] = "utl_myuid";
  utl_needinit(ERR_FNAME);
  str_owned uid = std::to_string(static_cast<int>(getuid()));
  if (utl_tracing()) sup_trace(ERR_FNAME, "%s", uid.c_str());
  return uid;
}

int utl_prompt(const char* prompt, char* buf, int size, bool* eof) {
  static constexpr char ERR_FNAME[] = "utl_prompt";
  utl_needinit(ERR_FNAME);
  if (utl_tracing()) sup_trace(ERR_FNAME, "%s,%d", prompt ? prompt : "NULL", size);
  if (eof) *eof = false;
  std::fprintf(stdout, "%s ", prompt ? prompt : "");
  // The prompt must be on the terminal before the program waits for input.
  std::fflush(stdout);
  if (size > 0) buf[0] = '\0';
  // fgets ends what it read with a NUL, at buf[size - 1] only when it filled
  // the buffer; a mark there tells a full buffer apart even when the line
  // itself holds a NUL byte.
  if (size > 1) buf[size - 1] = '\x01';
  if (!std::fgets(buf, size, stdin)) {
    if (size > 0) buf[0] = '\0';  // a read error leaves the buffer undefined
    if (eof) *eof = true;
    return 0;
  }
  bool full = size > 1 && buf[size - 1] == '\0' && buf[size - 2] != '\n';
  size_t n = std::strlen(buf);
  if (n > 0 && buf[n - 1] == '\n') {
    buf[--n] = '\0';
  } else if (full) {
    // An overlong line: drop its rest rather than answer the next prompt with it.
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {}
  }
  return n > 0 ? 1 : 0;
}
