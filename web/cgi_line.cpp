// The line pass of the template scanner: every template line with its
// ##name## and ##$if$key=regex?then:else## substitutions expanded, each
// byte marked with its origin (template or request), and the scanner's
// character stream with its one-character look-ahead over those lines.
#include <algorithm>
#include <optional>

#include "support/str_regex.h"
#include "web/cgi_internal.h"

namespace {

// One piece of an expanded line: a view into the raw line or into a
// request value, and whether its bytes came from the request.
struct Piece {
  std::string_view text;
  bool inserted = false;
};

// The text of ##$if$key=regex?then:else## (body is what follows "$if$"),
// or nothing when the body lacks one of its three separators or the regex
// does not compile.
std::optional<std::string_view> conditional(std::string_view body, const cgi_qlentry* list) {
  size_t eq = body.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  size_t q = body.find('?', eq + 1);
  if (q == std::string_view::npos) return std::nullopt;
  size_t colon = body.find(':', q + 1);
  if (colon == std::string_view::npos) return std::nullopt;
  std::string key(body.substr(0, eq));
  std::string re(body.substr(eq + 1, q - eq - 1));
  std::string_view then_text = body.substr(q + 1, colon - q - 1);
  std::string_view else_text = body.substr(colon + 1);
  if (re.empty()) return else_text;
  str_regex rx;
  std::optional<std::string> err;
  if (!rx.compile(re.c_str(), 0, err)) return std::nullopt;
  for (const cgi_qlentry* e = list; e != nullptr; e = e->next.get())
    if (e->name == key && rx.match(e->value.c_str())) return then_text;
  return else_text;
}

const std::string* value_of(std::string_view name, const cgi_qlentry* list) {
  for (const cgi_qlentry* e = list; e != nullptr; e = e->next.get())
    if (e->name == name) return &e->value;
  return nullptr;
}

}  // namespace

void cgi_expandline(std::string_view raw, const cgi_qlentry* list, std::string& line,
                    std::vector<unsigned char>& marks) {
  // The pieces' list keeps its capacity from line to line; expansion never
  // runs inside itself (macros run in the scanner, between lines).
  static std::vector<Piece> pieces;
  pieces.clear();
  size_t i = 0;
  while (i < raw.size()) {
    size_t open = raw.find("##", i);
    if (open == std::string_view::npos) {
      pieces.push_back({raw.substr(i)});
      break;
    }
    if (open > i) pieces.push_back({raw.substr(i, open - i)});
    size_t close = raw.find('#', open + 2);
    if (close == std::string_view::npos) {
      // No "#" before the end of the line: the rest stays as written.
      pieces.push_back({raw.substr(open)});
      break;
    }
    if (close + 1 >= raw.size() || raw[close + 1] != '#') {
      // A single "#": "##", the name and that "#" stay as written.
      pieces.push_back({raw.substr(open, close + 1 - open)});
      i = close + 1;
      continue;
    }
    std::string_view name = raw.substr(open + 2, close - open - 2);
    if (name.substr(0, 4) == "$if$") {
      // The chosen text is template text: it may hold macros.
      if (auto text = conditional(name.substr(4), list)) pieces.push_back({*text});
    } else if (const std::string* value = value_of(name, list)) {
      pieces.push_back({*value, true});
    }
    i = close + 2;
  }
  // Measured first, so the line takes exactly its expanded size.
  size_t size = 0;
  for (const Piece& p : pieces) size += p.text.size();
  line.clear();
  line.reserve(size);
  marks.assign(size, 0);
  for (const Piece& p : pieces) {
    if (p.inserted)
      std::fill(marks.begin() + static_cast<std::ptrdiff_t>(line.size()),
                marks.begin() + static_cast<std::ptrdiff_t>(line.size() + p.text.size()), 1);
    line.append(p.text);
  }
}

cgi_char cgi_parseline(cgi_parsestate& st) {
  while (st.pos >= st.line.size()) {
    // One piece of a line: through its "\n", or CGI_MAXTEXT bytes.
    st.raw.clear();
    int c = 0;
    while (st.raw.size() < CGI_MAXTEXT && (c = getc_unlocked(st.in)) != EOF) {
      st.raw += static_cast<char>(c);
      if (c == '\n') break;
    }
    st.pos = 0;
    if (st.raw.empty()) {
      if (ferror(st.in)) st.readfailed = true;
      st.line.clear();
      st.marks.clear();
      return {};
    }
    cgi_expandline(st.raw, st.list, st.line, st.marks);
  }
  return cgi_parsenext(st);
}

void cgi_parseinit(cgi_parsestate& st, FILE* in, const cgi_qlentry* list) {
  st = cgi_parsestate{};
  st.in = in;
  st.list = list;
  st.ahead = cgi_parsenext(st);
}
