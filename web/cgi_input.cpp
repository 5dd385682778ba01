// Request input: the query string, the POST body, the request method and
// the CGI environment values the web program reads.
//
// The POST body is read as it arrives: CONTENT_LENGTH only bounds the read,
// it never sizes an allocation, so a client that announces a megabyte and
// sends ten bytes costs ten bytes.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "web/cgi_internal.h"

namespace {

// Bytes asked of standard input per read.
constexpr size_t READ_STEP = 64 * 1024;

// The body, read once per process (nothing until the first call).
std::optional<std::string> post_body;

enum class Length { malformed, negative, ok };

// CONTENT_LENGTH as a size: leading blanks and tabs, an optional sign,
// digits, then the end or a blank, tab, CR or LF.  A value beyond the
// limit is reported as just above it, whatever its digits.
Length parse_length(const char* text, size_t& size) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return Length::malformed;
  size = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    if (size <= CGI_MAXCONTENT) size = size * 10 + static_cast<size_t>(*p - '0');
  if (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return Length::malformed;
  if (negative && size != 0) return Length::negative;
  return Length::ok;
}

// The body text, reading it on the first call; nothing when CONTENT_LENGTH
// gives no length.
std::optional<std::string_view> body(const char* fname) {
  const char* cl = std::getenv("CONTENT_LENGTH");
  if (cl == nullptr) return std::nullopt;
  size_t length = 0;
  if (parse_length(cl, length) != Length::ok) return std::nullopt;
  if (length > CGI_MAXCONTENT) cgi_fatal(fname, "invalid CONTENT_LENGTH '%s'", cl);
  if (!post_body) {
    // Every byte counts, 0xFF included; the input may end before the
    // announced length, and decoding then works on what arrived.
    std::string text;
    while (text.size() < length) {
      size_t have = text.size();
      size_t step = std::min(READ_STEP, length - have);
      text.resize(have + step);
      ssize_t n = read(STDIN_FILENO, text.data() + have, step);
      text.resize(have + static_cast<size_t>(n > 0 ? n : 0));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) cgi_error(fname, 1, "read failed");
      if (n <= 0) break;
    }
    post_body = std::move(text);
  }
  return std::string_view(*post_body);
}

cgi_qlist to_list(std::vector<cgi_rawpair> pairs) {
  cgi_qlist list;
  for (cgi_rawpair& p : pairs) {
    auto entry = std::make_unique<cgi_qlentry>();
    entry->name = std::move(p.name);
    entry->value = std::move(p.value);
    entry->next = std::move(list);
    list = std::move(entry);
  }
  return list;
}

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

cgi_qlist cgi_querystring() {
  const char* qs = std::getenv("QUERY_STRING");
  if (qs == nullptr) return nullptr;
  return to_list(cgi_decodepairs("cgi_decode", qs));
}

cgi_qlist cgi_postbody() {
  std::optional<std::string_view> text = body("cgi_getstdin");
  if (!text) return nullptr;
  return to_list(cgi_decodepairs("cgi_decode", *text));
}

cgi_qlist cgi_getenv() {
  static constexpr char ERR_FNAME[] = "cgi_getenv";
  cgi_needinit(ERR_FNAME);
  if (cgi_tracing()) cgi_trace(ERR_FNAME, "%s", "");
  return cgi_querystring();
}

cgi_qlist cgi_getstdin() {
  static constexpr char ERR_FNAME[] = "cgi_getstdin";
  cgi_needinit(ERR_FNAME);
  if (cgi_tracing()) cgi_trace(ERR_FNAME, "%s", "");
  return cgi_postbody();
}

int cgi_method() {
  static constexpr char ERR_FNAME[] = "cgi_method";
  cgi_needinit(ERR_FNAME);
  if (cgi_tracing()) cgi_trace(ERR_FNAME, "%s", "");
  const char* m = std::getenv("REQUEST_METHOD");
  if (m == nullptr) return CGI_UNKNOWN;
  if (std::strcmp(m, "GET") == 0) return CGI_GET;
  if (std::strcmp(m, "HEAD") == 0) return CGI_HEAD;
  if (std::strcmp(m, "POST") == 0) return CGI_POST;
  return CGI_UNKNOWN;
}

std::string cgi_myurl() {
  static constexpr char ERR_FNAME[] = "cgi_myurl";
  cgi_needinit(ERR_FNAME);
  if (cgi_tracing()) cgi_trace(ERR_FNAME, "%s", "");
  return env_or_empty("SCRIPT_NAME");
}

std::string cgi_clienthost() {
  static constexpr char ERR_FNAME[] = "cgi_clienthost";
  cgi_needinit(ERR_FNAME);
  if (cgi_tracing()) cgi_trace(ERR_FNAME, "%s", "");
  std::string host = env_or_empty("REMOTE_HOST");
  return host.empty() ? env_or_empty("REMOTE_ADDR") : host;
}

std::string cgi_clientemail() {
  static constexpr char ERR_FNAME[] = "cgi_clientemail";
  cgi_needinit(ERR_FNAME);
  if (cgi_tracing()) cgi_trace(ERR_FNAME, "%s", "");
  return env_or_empty("HTTP_FROM");
}

std::string cgi_clientenv(const char* name) {
  static constexpr char ERR_FNAME[] = "cgi_clientenv";
  cgi_needinit(ERR_FNAME);
  if (cgi_tracing()) cgi_trace(ERR_FNAME, "%s", cgi_show(name));
  if (name == nullptr) cgi_internal(ERR_FNAME, "NULL 'name' parameter");
  return env_or_empty(name);
}
