// Error package: the size estimate of a printf format, and formatted texts.
//
// Buffers are sized by the real formatted length (vsnprintf); the estimate
// stays for the callers that report it and for its check that no %s
// argument is NULL, which is fatal.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <climits>
#include <new>

#include "support/err_state.h"

namespace {

// Integer modifiers as the walk sees them; the estimate ignores them, but
// the argument taken from the list must have the type they imply.
enum class intmod { none, l, ll, z, j, t };

void err_takeint(va_list& ap, intmod mod) {
  switch (mod) {
    case intmod::none:
      (void)va_arg(ap, int);
      break;  // h and hh are promoted to int
    case intmod::l:
      (void)va_arg(ap, long);
      break;
    case intmod::ll:
      (void)va_arg(ap, long long);
      break;
    case intmod::z:
      (void)va_arg(ap, size_t);
      break;
    case intmod::j:
      (void)va_arg(ap, intmax_t);
      break;
    case intmod::t:
      (void)va_arg(ap, ptrdiff_t);
      break;
  }
}

[[noreturn]] void err_fmtfail(const char* fmt, const char* what, size_t column, bool withcol) {
  std::string line;
  if (withcol)
    err_fmtalloc(line, "***ERROR err_fmtsize('%s'): %s at column %zu...aborting", fmt, what,
                 column);
  else
    err_fmtalloc(line, "***ERROR err_fmtsize('%s'): %s...aborting", fmt, what);
  err_pkgfail(line.c_str());
}

}  // namespace

size_t err_fmtsize(const char* fmt, va_list ap) {
  if (!err_initialized) {
    if (!fmt) fmt = "";
    err_fmtfail(fmt, "err package not initialized", 0, false);
  }
  if (!fmt) return 0;
  va_list aq;
  va_copy(aq, ap);
  size_t n = 0;
  bool inconv = false;
  intmod mod = intmod::none;
  bool longdouble = false;
  for (size_t i = 0; fmt[i]; ++i) {
    char c = fmt[i];
    if (!inconv) {
      if (c == '%') {
        inconv = true;
        mod = intmod::none;
        longdouble = false;
      } else {
        ++n;
      }
      continue;
    }
    switch (c) {
      case ' ':
      case '#':
      case '+':
      case '-':
      case '.':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
      case 'h':
        continue;
      case 'l':
        mod = mod == intmod::l ? intmod::ll : intmod::l;
        continue;
      case 'L':
      case 'q':
        mod = intmod::ll;
        longdouble = true;
        continue;
      case 'z':
        mod = intmod::z;
        continue;
      case 'j':
        mod = intmod::j;
        continue;
      case 't':
        mod = intmod::t;
        continue;
      case '*':
        (void)va_arg(aq, int);
        continue;
      case '%':
        n += 1;
        break;
      case 'c':
        (void)va_arg(aq, int);  // wint_t for %lc is int-sized as well
        n += 1;
        break;
      case 'd':
      case 'i':
      case 'u':
        err_takeint(aq, mod);
        n += 11;
        break;
      case 'o':
      case 'x':
      case 'X':
        err_takeint(aq, mod);
        n += 8;
        break;
      case 'p':
      case 'P':
        (void)va_arg(aq, void*);
        n += 8;
        break;
      case 'f':
      case 'F':
        if (longdouble)
          (void)va_arg(aq, long double);
        else
          (void)va_arg(aq, double);
        n += 18;
        break;
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (longdouble)
          (void)va_arg(aq, long double);
        else
          (void)va_arg(aq, double);
        n += 23;
        break;
      case 's':
        if (mod == intmod::l) {
          const wchar_t* ws = va_arg(aq, const wchar_t*);
          if (!ws) {
            va_end(aq);
            err_fmtfail(fmt, "NULL string pointer", i, true);
          }
          n += wcslen(ws) * MB_LEN_MAX;
        } else {
          const char* s = va_arg(aq, const char*);
          if (!s) {
            va_end(aq);
            err_fmtfail(fmt, "NULL string pointer", i, true);
          }
          n += strlen(s);
        }
        break;
      case 'n':
        (void)va_arg(aq, void*);  // writes a count, prints nothing
        break;
      default:
        // Not a conversion printf knows: it prints the two characters as they are.
        n += 2;
        break;
    }
    inconv = false;
  }
  va_end(aq);
  return n;
}

std::string err_vtraceFmtAlloc(const char* fmt, va_list ap) {
  if (!fmt) err_pkgfail("***ERROR (err_traceFmtAlloc): 'fmt' parameter is NULL...aborting");
  (void)err_fmtsize(fmt, ap);  // for its NULL %s check
  va_list aq;
  va_copy(aq, ap);
  int n = vsnprintf(nullptr, 0, fmt, aq);
  va_end(aq);
  std::string text;
  if (n <= 0) return text;
  try {
    text.assign(static_cast<size_t>(n), '\0');
  } catch (const std::bad_alloc&) {
    err_pkgfail("***ERROR (err_traceFmtAlloc): malloc failure...aborting");
  }
  va_copy(aq, ap);
  vsnprintf(text.data(), text.size() + 1, fmt, aq);
  va_end(aq);
  return text;
}

std::string err_traceFmtAlloc(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = err_vtraceFmtAlloc(fmt, ap);
  va_end(ap);
  return text;
}
