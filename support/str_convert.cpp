// String package: bytes, integers, hex, case and printable forms.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "support/str_private.h"

// Converts between bytes, integers and text, and edits C strings in place. Both integer parsers
// share str_parseint and differ only in how they find the end of the text. The in-place editors
// return a pointer into the caller's buffer and allocate nothing for the result, so the caller
// must supply enough room. str_debugstr instead returns a new string, sized by a first pass and
// filled by a second.
void str_zero(void* addr, int count) {
  static constexpr char ERR_FNAME[] = "str_zero";
  str_needinit(ERR_FNAME);
  if (str_tracing()) str_tracef(ERR_FNAME, "%d", count);
  if (count < 0) str_internal(ERR_FNAME, "negative len");
  std::memset(addr, 0, static_cast<size_t>(count));
}

void str_copy(const void* src, void* dst, int count) {
  static constexpr char ERR_FNAME[] = "str_copy";
  str_needinit(ERR_FNAME);
  if (str_tracing()) str_tracef(ERR_FNAME, "%d", count);
  if (count < 0) str_internal(ERR_FNAME, "negative len");
  // Forward, byte by byte: callers rely on exactly this order.
  const unsigned char* s = static_cast<const unsigned char*>(src);
  unsigned char* d = static_cast<unsigned char*>(dst);
  // Overlap shows the order: copying 3 bytes of "abcd" one place to the right gives "aaaa", where
  // memmove would give "aabc".
  for (int i = 0; i < count; ++i) d[i] = s[i];
}

void* str_memmove(void* dst, const void* src, size_t count) {
  return std::memmove(dst, src, count);
}

// Most significant byte first, whatever the machine's byte order: 258 becomes 0, 0, 1, 2. Shifting
// the unsigned copy keeps negative values well defined.
void str_longtostd(int32_t value, unsigned char out[4]) {
  uint32_t v = static_cast<uint32_t>(value);
  out[0] = static_cast<unsigned char>(v >> 24);
  out[1] = static_cast<unsigned char>(v >> 16);
  out[2] = static_cast<unsigned char>(v >> 8);
  out[3] = static_cast<unsigned char>(v);
}

int32_t str_stdtolong(const unsigned char in[4]) {
  static constexpr char ERR_FNAME[] = "str_stdtolong";
  if (str_tracing()) str_tracef(ERR_FNAME, "%s", "");
  // Each byte is widened to unsigned before its shift; as a promoted int, a first byte of 0x80 or
  // more would be shifted into the sign bit.
  uint32_t v = (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | in[3];
  return static_cast<int32_t>(v);  // the stream's values are signed 32-bit
}

namespace {

// The decimal integer of text[0..end) (a NUL ends it too): blanks and tabs
// before it, an optional sign, digits, and nothing after the digits but the
// end or a blank.  Fits int or is refused.
int str_parseint(const char* p, const char* end, int* out) {
  *out = 0;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  // Empty or blank text is refused, with *out already set to 0.
  if (p == end || !*p) return 0;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  if (p == end || *p < '0' || *p > '9') return 0;
  // 64 bits and an early stop: no digit string can overflow the sum.
  int64_t value = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // 2147483648 itself must pass here, because with a minus sign it is the lowest int; without
    // one, the range check below refuses it.
    if (value > int64_t{2147483648}) return 0;
  }
  // "42 x" is accepted as 42, since a blank ends the number, while "42x" is refused.
  if (p < end && *p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return 0;
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return 0;
  *out = static_cast<int>(value);
  return 1;
}

}  // namespace

int str_toint(const char* text, int* out) {
  static constexpr char ERR_FNAME[] = "str_toint";
  if (!text) str_internal(ERR_FNAME, "NULL str parameter");
  if (str_tracing()) str_tracef(ERR_FNAME, "%s", text);
  return str_parseint(text, text + std::strlen(text), out);
}

int str_tointn(const char* text, size_t length, int* out) {
  static constexpr char ERR_FNAME[] = "str_toint";
  if (!text) str_internal(ERR_FNAME, "NULL str parameter");
  if (str_tracing()) str_tracef(ERR_FNAME, "%s", std::string(text, length).c_str());
  return str_parseint(text, text + length, out);
}

void str_chartohex(unsigned char byte, char* hex) {
  static constexpr char ERR_FNAME[] = "str_chartohex";
  str_needinit(ERR_FNAME);
  if (str_tracing()) str_tracef(ERR_FNAME, "%c", byte);
  if (!hex) str_internal(ERR_FNAME, "NULL hex parameter");
  static const char digits[] = "0123456789ABCDEF";
  // The high half comes first: 0x3C gives '3' from 3 and 'C' from 12.
  hex[0] = digits[byte >> 4];
  hex[1] = digits[byte & 0xf];
  hex[2] = '\0';
}

namespace {

// The space counts as unprintable, so in str_debugstr's output a real space shows as 0x20 and a
// bare blank is only a divider.
bool str_unprintable(unsigned char c) { return c <= 0x20 || c == 0x7f || c >= 0x80; }

}  // namespace

// The bytes 'A', 0x0A, 'B' come out as "A 0xa B": a code gets a blank before it, and so does the
// first printable byte after one.
std::string str_debugstr(const void* bytes, int count) {
  static constexpr char ERR_FNAME[] = "str_debugstr";
  str_needinit(ERR_FNAME);
  if (str_tracing()) str_tracef(ERR_FNAME, "len = %d", count);
  const unsigned char* b = static_cast<const unsigned char*>(bytes);
  // Bytes are unsigned, so 0xff prints as 0xff.
  auto render = [&](std::string* out) {
    size_t len = 0;
    bool after = false;
    // The longest piece is " 0xff", five characters and the NUL.
    char piece[8];
    for (int i = 0; i < count; ++i) {
      int n;
      if (str_unprintable(b[i])) {
        n = snprintf(piece, sizeof piece, " 0x%x", static_cast<unsigned>(b[i]));
        after = true;
      } else if (after) {
        n = snprintf(piece, sizeof piece, " %c", b[i]);
        after = false;
      } else {
        n = snprintf(piece, sizeof piece, "%c", b[i]);
      }
      // Replaces as many characters as it writes, so the string keeps the size measured by the
      // first pass.
      if (out) out->replace(len, static_cast<size_t>(n), piece, static_cast<size_t>(n));
      len += static_cast<size_t>(n);
    }
    return len;
  };
  std::string result;
  str_sizealloc(result, static_cast<int>(render(nullptr)));
  render(&result);
  return result;
}

char* str_case(char* text, int upper) {
  static constexpr char ERR_FNAME[] = "str_case";
  str_needinit(ERR_FNAME);
  if (!text) str_internal(ERR_FNAME, "NULL str parameter");
  if (str_tracing()) str_tracef(ERR_FNAME, "%s,%d", text, upper);
  // Only the ASCII letters change, whatever the locale.
  for (char* p = text; *p; ++p) {
    if (upper && *p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    if (!upper && *p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  }
  return text;
}

// dst needs size + 1 bytes. With size 4, "ab" becomes "ab" and two blanks, and "abcdef" is cut to
// "abcd".
char* str_pad(char* dst, const char* src, int size) {
  static constexpr char ERR_FNAME[] = "str_pad";
  str_needinit(ERR_FNAME);
  if (!dst) str_internal(ERR_FNAME, "NULL padded");
  if (!src) str_internal(ERR_FNAME, "NULL original");
  if (size < 0) str_internal(ERR_FNAME, "negative size");
  if (str_tracing()) str_tracef(ERR_FNAME, "%s,%d", src, size);
  int i = 0;
  for (; i < size && src[i]; ++i) dst[i] = src[i];
  for (; i < size; ++i) dst[i] = ' ';
  dst[size] = '\0';
  return dst;
}

char* str_chop(char* text, const char* set) {
  static constexpr char ERR_FNAME[] = "str_chop";
  str_needinit(ERR_FNAME);
  if (!text || !set) str_internal(ERR_FNAME, "NULL str parameter");
  if (str_tracing()) str_tracef(ERR_FNAME, "%s", text);
  size_t n = std::strlen(text);
  while (n > 0 && std::strchr(set, text[n - 1])) --n;
  text[n] = '\0';
  return text;
}

// Finds the last character of the leading run made up of set members: for text "  x" and a set of
// one blank, it points at index 1. Null means that the first character is not in the set or the
// text is empty.
const char* str_rpbrk(const char* text, const char* set) {
  static constexpr char ERR_FNAME[] = "str_rpbrk";
  str_needinit(ERR_FNAME);
  if (!text) str_internal(ERR_FNAME, "NULL str parameter");
  if (!set) str_internal(ERR_FNAME, "NULL set parameter");
  if (str_tracing()) str_tracef(ERR_FNAME, "%s,%s", text, set);
  const char* p = text;
  while (*p && std::strchr(set, *p)) ++p;
  return p == text ? nullptr : p - 1;
}
