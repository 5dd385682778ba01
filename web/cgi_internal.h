// Shared helpers of the CGI package's sources: the trace test, reports
// through the error package, the contract checks, and the pieces of the
// decoder and the template scanner that the package's own files share.
// Not for use outside web/.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "web/cgi.h"

inline bool cgi_tracing() { return cgi_debug > 8; }

// A debug line under fname (callers test cgi_tracing first).
[[gnu::format(printf, 2, 3)]] void cgi_trace(const char* fname, const char* fmt, ...);
// An error without exit; with errnoflag the system's error text is appended.
[[gnu::format(printf, 3, 4)]] void cgi_error(const char* fname, int errnoflag, const char* fmt,
                                             ...);
// An internal error (a broken call contract): status 1, never returns.
[[noreturn, gnu::format(printf, 2, 3)]] void cgi_internal(const char* fname, const char* fmt, ...);
// An error that ends the program with status 1.
[[noreturn, gnu::format(printf, 2, 3)]] void cgi_fatal(const char* fname, const char* fmt, ...);
// "package not initialized" unless cgi_init ran.
void cgi_needinit(const char* fname);

// A text for a trace or message: NULL shows as "(null)".
inline const char* cgi_show(const char* text) { return text ? text : "(null)"; }

// ---- Decoder ------------------------------------------------------------------

// One decoded pair with the byte offsets of its value in the text (from
// the first byte after the name's "=" to the byte before the "&" or the
// end; an empty range when the pair has no "=").
struct cgi_rawpair {
  std::string name, value;
  size_t valuestart = 0, valueend = 0;
};

// The decoder's work: every pair of the text in request order.  Bad escapes
// are reported under fname, at most 10 per call.
std::vector<cgi_rawpair> cgi_decodepairs(const char* fname, std::string_view text);

// The raw URL-form text with the values of secret names replaced by the
// mask, for the debug page.
std::string cgi_maskquery(std::string_view text);

// The request values without the package check (for cgi_info).
cgi_qlist cgi_querystring();
cgi_qlist cgi_postbody();

// ---- Template scanner ---------------------------------------------------------

// One character of the expanded stream with its origin: a byte the line pass
// inserted from a request value, or template text.
struct cgi_char {
  int c = -1;  // 0..255, or -1 at the end of the file
  bool inserted = false;
};

// The scanner's character stream over one template: the current expanded
// line with a mark per byte, the position in it and a one-character
// look-ahead.
struct cgi_parsestate {
  FILE* in = nullptr;
  const cgi_qlentry* list = nullptr;
  std::string raw;                   // the line as read (its buffer kept from line to line)
  std::string line;                  // the expanded line, exactly its length
  std::vector<unsigned char> marks;  // 1 where the byte was inserted
  size_t pos = 0;
  cgi_char ahead;           // the look-ahead
  bool readfailed = false;  // a read error ended the stream
};

// Reads and expands lines until one gives a character; -1 at the end.
cgi_char cgi_parseline(cgi_parsestate& st);

// The next character of the stream, reading and expanding lines as needed.
// Inline: the scanner calls it for every byte of a page.
inline cgi_char cgi_parsenext(cgi_parsestate& st) {
  if (st.pos >= st.line.size()) return cgi_parseline(st);
  cgi_char ch{static_cast<unsigned char>(st.line[st.pos]), st.marks[st.pos] != 0};
  ++st.pos;
  return ch;
}

// Primes the look-ahead with the first character of the stream.
void cgi_parseinit(cgi_parsestate& st, FILE* in, const cgi_qlentry* list);

// The current look-ahead; fetches the next character (-1 stays at the end).
inline cgi_char cgi_parsechar(cgi_parsestate& st) {
  cgi_char current = st.ahead;
  if (current.c != -1) st.ahead = cgi_parsenext(st);
  return current;
}

// The line pass over one line: the expanded text and its per-byte marks.
void cgi_expandline(std::string_view raw, const cgi_qlentry* list, std::string& line,
                    std::vector<unsigned char>& marks);

// The scanner over an open stream (cgi_special without open and close);
// false when reading failed.
bool cgi_scan(FILE* out, FILE* in, const char* path, const cgi_macrofunc& macro,
              const cgi_qlentry* list);
