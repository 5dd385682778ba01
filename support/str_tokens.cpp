// String package: in-place tokenisers over a line buffer.
//
// Membership is strchr's, so NUL belongs to every set: a NUL inside the
// buffer always ends a token.  Where a call takes a separate skip set, an
// empty skip set skips nothing.  A token that ends at the length leaves the
// position one past it, so "no token left" is position >= length.
#include <cstring>

#include "support/str_private.h"

namespace {

inline bool in_set(const char* set, char c) { return std::strchr(set, c) != nullptr; }
inline bool in_skip(const char* skip, char c) { return *skip && in_set(skip, c); }

std::string printable(const char* set) {
  return str_debugstr(set, static_cast<int>(std::strlen(set)));
}

// The unquoted token of str_nextskiptok and str_quotetok: up to a delimiter
// (or NUL, or the length), which becomes the token's NUL.
void cut_token(char* buf, size_t length, const char* delim, size_t& pos, char*& tok) {
  tok = buf + pos;
  while (pos < length && !in_set(delim, buf[pos])) ++pos;
  buf[pos] = '\0';
  ++pos;
}

}  // namespace

int str_nexttok(char* buf, size_t length, const char* set, size_t& pos, char*& tok) {
  static constexpr char ERR_FNAME[] = "str_nexttok";
  str_needinit(ERR_FNAME);
  if (str_tracing())
    str_tracef(ERR_FNAME, "%d,%d,%s", static_cast<int>(length), static_cast<int>(pos),
               printable(set).c_str());
  while (pos < length && in_set(set, buf[pos])) ++pos;
  if (pos >= length) return 0;
  cut_token(buf, length, set, pos, tok);
  return 1;
}

int str_nextskiptok(char* buf, size_t length, const char* skip, const char* delim, size_t& pos,
                    char*& tok) {
  static constexpr char ERR_FNAME[] = "str_nextskiptok";
  str_needinit(ERR_FNAME);
  if (str_tracing())
    str_tracef(ERR_FNAME, "%d,%d,%s,%s", static_cast<int>(length), static_cast<int>(pos),
               printable(skip).c_str(), printable(delim).c_str());
  while (pos < length && in_skip(skip, buf[pos])) ++pos;
  if (pos >= length) return 0;
  cut_token(buf, length, delim, pos, tok);
  return 1;
}

int str_quotetok(char* buf, size_t& length, const char* skip, const char* delim, size_t& pos,
                 char*& tok) {
  static constexpr char ERR_FNAME[] = "str_quotetok";
  str_needinit(ERR_FNAME);
  if (str_tracing())
    str_tracef(ERR_FNAME, "%d,%s,%s,%d", static_cast<int>(length), printable(skip).c_str(),
               printable(delim).c_str(), static_cast<int>(pos));
  while (pos < length && in_skip(skip, buf[pos])) ++pos;
  if (pos >= length) return 3;
  char quote = buf[pos];
  if (quote != '\'' && quote != '"') {
    cut_token(buf, length, delim, pos, tok);
    return 0;
  }
  ++pos;
  tok = buf + pos;
  // Doubled quotes are dropped through a write cursor; the rest of the
  // buffer is shifted once at the end, as far as all the single-place
  // shifts together would have moved it, and the freed tail becomes NULs.
  size_t w = pos;
  size_t r = pos;
  bool flag = false;
  auto compact = [&] {
    size_t removed = r - w;
    if (removed == 0) return;
    std::memmove(buf + w, buf + r, length - r);
    std::memset(buf + length - removed, '\0', removed);
    length -= removed;
  };
  while (r < length) {
    char c = buf[r];
    if (c == quote && !flag) {
      flag = true;
      buf[w++] = buf[r++];
    } else if (c == quote) {
      flag = false;  // the first of the pair stays as a literal quote
      ++r;
    } else if (flag) {
      compact();
      buf[w - 1] = '\0';  // the closing quote
      pos = w;            // on the character after it
      return in_set(delim, c) ? 0 : 2;
    } else {
      buf[w++] = buf[r++];
    }
  }
  compact();
  pos = length;
  if (flag) {
    buf[w - 1] = '\0';
    return 0;
  }
  return 1;
}

int str_lasttok(char* buf, size_t length, const char* set, size_t& pos, char*& tok) {
  static constexpr char ERR_FNAME[] = "str_lasttok";
  str_needinit(ERR_FNAME);
  if (str_tracing())
    str_tracef(ERR_FNAME, "%d,%d", static_cast<int>(length), static_cast<int>(pos));
  while (pos < length && in_set(set, buf[pos])) ++pos;
  if (pos >= length) return 0;
  tok = buf + pos;
  size_t end = length;
  while (end > pos && in_set(set, buf[end - 1])) --end;
  buf[end] = '\0';
  pos = end;
  return 1;
}

int str_scan(int skip, const char* buf, size_t length, const char* set, size_t& pos,
             const char*& tok) {
  static constexpr char ERR_FNAME[] = "str_scan";
  str_needinit(ERR_FNAME);
  if (str_tracing())
    str_tracef(ERR_FNAME, "%d,%d,%d,%s", skip, static_cast<int>(length), static_cast<int>(pos),
               set);
  if (skip)
    while (pos < length && in_set(set, buf[pos])) ++pos;
  if (pos >= length) return 0;
  tok = buf + pos;
  while (pos < length && !in_set(set, buf[pos])) ++pos;
  return 1;
}

char* str_field(char* text, const char* set) {
  static constexpr char ERR_FNAME[] = "str_field";
  str_needinit(ERR_FNAME);
  if (!set) str_internal(ERR_FNAME, "NULL set parameter");
  if (str_tracing()) str_tracef(ERR_FNAME, "%s,%s", text ? text : "NULL", set);
  str_havefield = true;
  char* start = text ? text : str_bufpos;
  if (!start) return nullptr;
  char* end = std::strpbrk(start, set);
  if (end) {
    *end = '\0';
    str_bufpos = end + 1;
  } else {
    str_bufpos = nullptr;
  }
  return start;
}
