// The CGI package on megabyte inputs, each beside a bare loop over the same
// bytes measured in the same run.
//
// BM_Decode decodes a 1 MiB POST body of 20,000 pairs with escapes and
// blanks; BM_DecodeBaseline only copies the body's pieces between "&" into
// strings.  BM_TemplateScan expands a 1 MB template file (a ##name##
// substitution on every line, a macro on every tenth) to /dev/null;
// BM_TemplateBaseline copies the same file to /dev/null byte by byte.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/err.h"
#include "support/str.h"
#include "web/cgi.h"

namespace {

void start_packages() {
  static bool started = false;
  if (started) return;
  err_init("bench", 0, stderr, "", "", "", "", "", "", nullptr);
  str_init(0);
  cgi_init(0);
  started = true;
}

std::string body_text() {
  std::string body;
  for (int i = 0; body.size() < (size_t{1} << 20) - 64; ++i)
    body += "field" + std::to_string(i) + "=some+value%2C+with%3Dmore&";
  return body;
}

void BM_Decode(benchmark::State& state) {
  start_packages();
  const std::string body = body_text();
  for (auto _ : state) {
    cgi_qlist list = cgi_decode(body.c_str());
    benchmark::DoNotOptimize(list.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

void BM_DecodeBaseline(benchmark::State& state) {
  const std::string body = body_text();
  for (auto _ : state) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t i = 0; i <= body.size(); ++i) {
      if (i == body.size() || body[i] == '&') {
        pieces.emplace_back(body, start, i - start);
        start = i + 1;
      }
    }
    benchmark::DoNotOptimize(pieces.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeBaseline)->Unit(benchmark::kMillisecond);

// A 1 MB template file, written once per process.
const std::string& template_path() {
  static const std::string path = [] {
    std::string p = "/tmp/qbench-template." + std::to_string(getpid()) + ".HTM";
    FILE* f = std::fopen(p.c_str(), "we");
    size_t written = 0;
    for (int i = 0; written < 1000000; ++i) {
      std::string line = i % 10 == 0
                             ? "<TR><TD><$var name=myurl></TD><TD>##user##</TD></TR>\n"
                             : "<TR><TD>row " + std::to_string(i) + "</TD><TD>##user##</TD></TR>\n";
      std::fputs(line.c_str(), f);
      written += line.size();
    }
    std::fclose(f);
    return p;
  }();
  // Registered once the path exists, so the removal runs before the path dies.
  static const bool removed_at_exit =
      std::atexit([] { std::remove(template_path().c_str()); }) == 0;
  (void)removed_at_exit;
  return path;
}

void BM_TemplateScan(benchmark::State& state) {
  start_packages();
  const std::string& path = template_path();
  cgi_qlist list;
  cgi_qlnew("user", "alice <a@b>", &list);
  FILE* out = std::fopen("/dev/null", "we");
  cgi_macrofunc macro = [](FILE* o, char* text, const char*, int) { std::fputs(text, o); };
  for (auto _ : state) {
    if (!cgi_special(out, path.c_str(), macro, list.get())) state.SkipWithError("scan failed");
  }
  std::fclose(out);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1000000);
}
BENCHMARK(BM_TemplateScan)->Unit(benchmark::kMillisecond);

void BM_TemplateBaseline(benchmark::State& state) {
  const std::string& path = template_path();
  FILE* out = std::fopen("/dev/null", "we");
  for (auto _ : state) {
    FILE* in = std::fopen(path.c_str(), "re");
    int c;
    while ((c = getc_unlocked(in)) != EOF) putc_unlocked(c, out);
    std::fclose(in);
  }
  std::fclose(out);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1000000);
}
BENCHMARK(BM_TemplateBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
