// String package: allocated strings.
#include <cstdarg>
#include <cstring>

#include "support/str_private.h"

// Fills, copies and empties allocated strings, replacing whatever the destination held. A
// str_allocscope around the allocating step gives the out-of-memory handler the name to report.
void str_fmtalloc(str_owned& dst, const char* fmt, ...) {
  static constexpr char ERR_FNAME[] = "str_fmtalloc";
  str_needinit(ERR_FNAME);
  {
    str_allocscope scope(ERR_FNAME);
    va_list ap;
    va_start(ap, fmt);
    dst = err_vtraceFmtAlloc(fmt, ap);  // sized by the real length, NULL %s fatal
    va_end(ap);
  }
  if (str_tracing()) str_tracef(ERR_FNAME, "%s", dst.c_str());
}

void str_sizealloc(str_owned& dst, int n) {
  static constexpr char ERR_FNAME[] = "str_sizealloc";
  str_needinit(ERR_FNAME);
  if (str_tracing()) str_tracef(ERR_FNAME, "%d", n);
  // Checked before the cast, which would turn -1 into the largest size_t.
  if (n < 0) str_internal(ERR_FNAME, "negative len");
  str_allocscope scope(ERR_FNAME);
  dst.assign(static_cast<size_t>(n), '\0');
}

void str_alloc(str_owned& dst, const char* text) {
  static constexpr char ERR_FNAME[] = "str_alloc";
  str_needinit(ERR_FNAME);
  if (!text) str_internal(ERR_FNAME, "NULL str parameter");
  if (str_tracing()) str_tracef(ERR_FNAME, "%s", text);
  str_allocscope scope(ERR_FNAME);
  dst = text;
}

std::optional<std::string> str_dup(const char* text) {
  static constexpr char ERR_FNAME[] = "str_dup";
  if (!str_initialized) str_internal(ERR_FNAME, "str library not initialized");
  if (!text) return std::nullopt;
  // A failure here is reported under the name str_alloc.
  str_allocscope scope("str_alloc");
  return std::string(text);
}

void str_free(str_owned& dst) {
  static constexpr char ERR_FNAME[] = "str_free";
  str_needinit(ERR_FNAME);
  if (str_tracing()) str_tracef(ERR_FNAME, "%s", "");
  dst.clear();
  // clear alone keeps the capacity; this asks the library to give the memory back, which it may
  // decline.
  dst.shrink_to_fit();
}
