// Fuzz target: hostile bytes into the URL-form decoder, the template
// scanner and the attribute parser, with the properties they promise:
// bounded names and values, the encoding decoded back, and request values
// that stay data wherever a template inserts them.
#include "tests/web/cgi_fuzz_target.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/err.h"
#include "support/str.h"
#include "web/cgi.h"
#include "web/cgi_internal.h"

namespace {

FILE* devnull = nullptr;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "cgi fuzz: property broken: %s\n", what);
  std::abort();
}

void decode_properties(const std::string& text) {
  cgi_qlist list = cgi_decode(text.c_str());
  check(list != nullptr, "a decode gives at least one pair");
  std::vector<std::pair<std::string, std::string>> pairs;
  bool question = false;
  for (const cgi_qlentry* e = list.get(); e != nullptr; e = e->next.get()) {
    check(e->name.size() <= CGI_MAXTEXT && e->value.size() <= CGI_MAXTEXT, "bounded pair");
    check(e->name.find('\0') == std::string::npos && e->value.find('\0') == std::string::npos,
          "a byte 0 ends a name or value");
    question = question || e->name.find('?') != std::string::npos ||
               e->value.find('?') != std::string::npos;
    pairs.emplace_back(e->name, e->value);
  }
  // The encoding leaves "?" as it is, and the decoder starts after the
  // last one; without it, the encoding decodes to the pairs reversed.
  if (question) return;
  cgi_qlist back = cgi_decode(cgi_string(list.get()).c_str());
  size_t i = pairs.size();
  for (const cgi_qlentry* e = back.get(); e != nullptr; e = e->next.get()) {
    check(i > 0, "round trip keeps the pair count");
    --i;
    check(e->name == pairs[i].first && e->value == pairs[i].second, "round trip keeps the pairs");
  }
  check(i == 0, "round trip keeps the pair count");
}

// Scans a template held in memory; the macros' texts are handed back.
std::string scan(const std::string& templ, const cgi_qlentry* list,
                 std::vector<std::string>* macros) {
  if (templ.empty()) return "";
  FILE* in = fmemopen(const_cast<char*>(templ.data()), templ.size(), "r");
  char* buf = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buf, &size);
  check(in != nullptr && out != nullptr, "memory streams open");
  cgi_scan(
      out, in, "fuzz",
      [macros](FILE*, char* text, const char*, int line) {
        check(line >= 1, "line count");
        std::string copy(text);
        if (macros) macros->push_back(copy);
        cgi_qlist attrs = cgi_parsespecial(copy.data());
        for (const cgi_qlentry* e = attrs.get(); e != nullptr; e = e->next.get())
          check(e->name.size() <= CGI_MAXTEXT && e->value.size() <= CGI_MAXTEXT, "bounded attr");
      },
      list);
  std::fclose(in);
  std::fclose(out);
  std::string page(buf, size);
  std::free(buf);
  return page;
}

void template_properties(const std::string& input) {
  // The input as a template, with request values that look like syntax.
  cgi_qlist list;
  cgi_qlnew("x", "'\"<$a b='c'>##x##", &list);
  cgi_qlnew("y", "", &list);
  scan(input, list.get(), nullptr);

  // The input as a request value: it must come back as sent.
  std::string value = input.substr(0, input.find('\0'));
  if (value.size() > 1000) value.resize(1000);
  cgi_qlist request;
  cgi_qlnew("v", value.c_str(), &request);
  check(scan("##v##", request.get(), nullptr) == err_htmlescape(value.c_str()),
        "a value outside a macro is written escaped");
  for (const char* templ : {"<$m a='##v##' b=1>", "<$m a=\"##v##\" b=1>"}) {
    std::vector<std::string> macros;
    scan(templ, request.get(), &macros);
    check(macros.size() == 1, "a value never ends or opens a macro");
    cgi_qlist attrs = cgi_parsespecial(macros[0].data());
    check(attrs != nullptr, "a quoted value parses");
    const cgi_qlentry* a = cgi_qlfind("a", attrs.get());
    const cgi_qlentry* b = cgi_qlfind("b", attrs.get());
    check(a != nullptr && a->value == value, "a quoted value comes back as sent");
    check(b != nullptr && b->value == "1" && b->next.get() == a, "no attribute injected");
  }
}

}  // namespace

void quorv_cgifuzz_setup() {
  static bool done = false;
  if (done) return;
  done = true;
  devnull = std::fopen("/dev/null", "we");
  err_init("Quorvalin (cgifuzz)", 0, devnull, "", "", "", "", "", "", nullptr);
  str_init(0);
  cgi_init(0);
}

int quorv_cgifuzz_one(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  decode_properties(input.substr(0, input.find('\0')));
  // The decoder's own view: a body may hold a byte 0.
  for (const cgi_rawpair& p : cgi_decodepairs(nullptr, input))
    check(p.valuestart <= p.valueend && p.valueend <= input.size(), "value offsets in the text");
  cgi_maskquery(input);
  template_properties(input);
  return 0;
}
