// The template scanner and the macro attribute parser.
//
// The scanner writes template text through unchanged and collects every
// <$...> macro for the callback.  Bytes that the line pass inserted from
// the request are data, never syntax: outside a macro they are written
// HTML-escaped, inside one they neither end it nor open or close a quoted
// section, and a quote of the open section's own kind is doubled so that
// the attribute parser reads it back as one literal quote.
#include <cerrno>
#include <cstring>

#include "support/str.h"
#include "web/cgi_internal.h"

namespace {

void write_escaped(FILE* out, int c) {
  switch (c) {
    case '&':
      fputs("&amp;", out);
      break;
    case '<':
      fputs("&lt;", out);
      break;
    case '>':
      fputs("&gt;", out);
      break;
    case '"':
      fputs("&quot;", out);
      break;
    case '\'':
      fputs("&#39;", out);
      break;
    default:
      putc_unlocked(c, out);
  }
}

// A macro's text, bounded: further characters are dropped, and a doubled
// quote goes in whole or not at all.
class MacroText {
 public:
  void clear() { text_.clear(); }
  void add(int c) {
    if (text_.size() < CGI_MAXTEXT) text_ += static_cast<char>(c);
  }
  void add_pair(int c) {
    if (text_.size() + 2 > CGI_MAXTEXT) return;
    text_ += static_cast<char>(c);
    text_ += static_cast<char>(c);
  }
  char* data() { return text_.data(); }

 private:
  std::string text_;
};

bool is_quote(int c) { return c == '\'' || c == '"'; }

}  // namespace

bool cgi_scan(FILE* out, FILE* in, const char* path, const cgi_macrofunc& macro,
              const cgi_qlentry* list) {
  cgi_parsestate st;
  cgi_parseinit(st, in, list);
  int line = 1;
  bool inmacro = false;
  int quote = 0;  // the open quoted section's quote character, 0 outside
  MacroText text;
  for (cgi_char ch = cgi_parsechar(st); ch.c != -1; ch = cgi_parsechar(st)) {
    if (ch.c == '\n') ++line;
    if (!inmacro) {
      if (ch.c == '<' && !ch.inserted && st.ahead.c == '$' && !st.ahead.inserted) {
        cgi_parsechar(st);
        inmacro = true;
        quote = 0;
        text.clear();
      } else if (ch.inserted) {
        write_escaped(out, ch.c);
      } else {
        putc_unlocked(ch.c, out);
      }
      continue;
    }
    if (ch.inserted) {
      if (quote != 0 && ch.c == quote)
        text.add_pair(ch.c);
      else
        text.add(ch.c);
      continue;
    }
    if (quote != 0) {
      text.add(ch.c);
      if (ch.c != quote) continue;
      if (st.ahead.c == quote && !st.ahead.inserted) {
        // A doubled quote stays inside the section.
        text.add(cgi_parsechar(st).c);
      } else {
        quote = 0;
      }
    } else if (is_quote(ch.c)) {
      text.add(ch.c);
      quote = ch.c;
    } else if (ch.c == '>') {
      inmacro = false;
      macro(out, text.data(), path, line);
    } else {
      text.add(ch.c);
    }
  }
  // A macro still open at the end of the file is dropped.
  return !st.readfailed;
}

int cgi_special(FILE* out, const char* path, const cgi_macrofunc& macro, const cgi_qlentry* list) {
  static constexpr char ERR_FNAME[] = "cgi_special";
  cgi_needinit(ERR_FNAME);
  if (cgi_tracing()) cgi_trace(ERR_FNAME, "%s", cgi_show(path));
  if (out == nullptr) cgi_internal(ERR_FNAME, "NULL 'out' parameter");
  if (path == nullptr) cgi_internal(ERR_FNAME, "NULL 'path' parameter");
  if (!macro) cgi_internal(ERR_FNAME, "NULL 'macro' parameter");
  FILE* in = fopen(path, "re");
  if (in == nullptr) {
    cgi_error(ERR_FNAME, 1, "unable to open '%s'", path);
    return 0;
  }
  bool scanned = cgi_scan(out, in, path, macro, list);
  int readerr = errno;
  if (fclose(in) != 0) {
    cgi_error(ERR_FNAME, 1, "fclose failed");
    return 0;
  }
  if (!scanned) {
    // A template that cannot be read (a directory, an I/O error) is not a
    // template scanned to its end.
    errno = readerr;
    cgi_error(ERR_FNAME, 1, "unable to read '%s'", path);
    return 0;
  }
  return 1;
}

cgi_qlist cgi_parsespecial(char* macro) {
  static constexpr char ERR_FNAME[] = "cgi_parsespecial";
  cgi_needinit(ERR_FNAME);
  if (cgi_tracing()) cgi_trace(ERR_FNAME, "%s", cgi_show(macro));
  if (macro == nullptr) cgi_internal(ERR_FNAME, "NULL 'macro' parameter");
  static constexpr char BLANKS[] = " \t\r\n";
  size_t length = std::strlen(macro);
  size_t pos = 0;
  char* name = nullptr;
  if (!str_nexttok(macro, length, BLANKS, pos, name)) return nullptr;
  cgi_qlist list;
  cgi_qlnew("macro", name, &list);
  for (;;) {
    char* key = nullptr;
    if (!str_nextskiptok(macro, length, " \t\r\n=", " \t\r\n=", pos, key)) break;
    // The value starts right after the key's delimiter, without skipping.
    bool quoted = pos < length && is_quote(macro[pos]);
    char* value = nullptr;
    int rc = str_quotetok(macro, length, "", BLANKS, pos, value);
    // An empty unquoted value (key= followed by a blank) is no value.
    if (rc == 0 && !quoted && *value == '\0') rc = 3;
    switch (rc) {
      case 0:
        break;
      case 1:
        cgi_error(ERR_FNAME, 0, "invalid macro definition, missing endquote for key '%s'", key);
        return nullptr;
      case 2:
        cgi_error(ERR_FNAME, 0, "invalid macro definition, no trailing whitespace after key '%s'",
                  key);
        return nullptr;
      case 3:
        cgi_error(ERR_FNAME, 0, "invalid macro definition, missing value for key '%s'", key);
        return nullptr;
      default:
        cgi_fatal(ERR_FNAME, "str_quotetok = %d", rc);
    }
    cgi_qlnew(key, value, &list);
  }
  return list;
}

std::optional<std::string> cgi_templatepath(const char* dir, const char* name, const char* ext) {
  static constexpr char ERR_FNAME[] = "cgi_templatepath";
  cgi_needinit(ERR_FNAME);
  if (cgi_tracing()) cgi_trace(ERR_FNAME, "%s,%s,%s", cgi_show(dir), cgi_show(name), cgi_show(ext));
  if (dir == nullptr) cgi_internal(ERR_FNAME, "NULL 'dir' parameter");
  if (name == nullptr) cgi_internal(ERR_FNAME, "NULL 'name' parameter");
  if (ext == nullptr) cgi_internal(ERR_FNAME, "NULL 'ext' parameter");
  std::string_view n(name);
  bool drive = n.size() >= 2 && n[1] == ':' &&
               ((n[0] >= 'a' && n[0] <= 'z') || (n[0] >= 'A' && n[0] <= 'Z'));
  if ((!n.empty() && (n[0] == '/' || n[0] == '\\')) || drive) return std::nullopt;
  size_t start = 0;
  while (start <= n.size()) {
    size_t end = n.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = n.size();
    if (n.substr(start, end - start) == "..") return std::nullopt;
    start = end + 1;
  }
  return std::string(dir) + "/" + std::string(n) + "." + ext;
}
