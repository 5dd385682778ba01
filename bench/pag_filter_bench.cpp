// Filter evaluation: 100 newmsg rows, each with three patterns of its own
// of which the first two match the request and the third does not, so that every row is
// tested to its end and the last row (no conditions) decides.  Two
// baselines in the same run: the same 300 pattern tests on expressions
// compiled beforehand (regexec alone), and the same tests compiling each
// expression anew, as a filter without a pattern cache would.
#include <benchmark/benchmark.h>
#include <regex.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "paging/pag.h"
#include "support/err.h"
#include "support/hash.h"
#include "support/str.h"
#include "support/utl.h"
#include "table/df.h"
#include "table/df_io.h"

namespace {

constexpr int kRows = 100;

struct Test {
  std::string pattern;
  std::string text;
};

struct Setup {
  tableindex msgs = -1;
  const df_row* request = nullptr;
  std::vector<Test> tests;  // every pattern test of one evaluation, in order
};

void read_text(tableindex t, std::string text) {
  FILE* f = fmemopen(text.data(), text.size(), "r");
  int good = df_readf(t, f, "bench.tab");
  std::fclose(f);
  if (!good) {
    std::fputs("bench_pag_filter: a table did not read whole\n", stderr);
    std::abort();
  }
}

const Setup& setup() {
  static Setup* s = nullptr;
  if (s) return *s;
  s = new Setup;
  static FILE* sink = std::fopen("/dev/null", "w");
  err_init("bench", 0, sink, "", "", "", "", "", "", nullptr);
  str_init(0);
  utl_init(0);
  hash_init(0);
  df_init(0, 2);
  pag_init(0);

  const std::string deviceid = "person4711";
  const std::string msg = "disk full on server db7, please call the operator";
  const std::string host = "ws42.example.org";
  std::string filters;
  for (int i = 0; i < kRows - 1; ++i) {
    std::string n = std::to_string(i);
    std::string p1 = "^person[0-9]+$|^nobody" + n + "$";
    std::string p2 = "(disk|memory|cpu) full on server [a-z]+[0-9]|^row" + n + " ";
    std::string p3 = "^ws" + n + "-[a-z]+\\.example\\.org$";
    filters += "newmsg deny deviceid='" + p1 + "' msg='" + p2 + "' unixhost='" + p3 + "'\n";
    s->tests.push_back({p1, deviceid});
    s->tests.push_back({p2, msg});
    s->tests.push_back({p3, host});
  }
  filters += "newmsg permit\n";
  read_text(pag_table_filter, filters);

  s->msgs = df_table(pag_format_msg, "bench.msgs", 0);
  read_text(s->msgs, "action=newmsg unixuname=ann unixhost=" + host + " deviceid=" + deviceid +
                         " display=person msg='" + msg + "'\n");
  s->request = df_nextrow(s->msgs, nullptr);
  return *s;
}

void BM_FilterEvaluate(benchmark::State& state) {
  const Setup& s = setup();
  for (auto _ : state) {
    const df_row* decided = nullptr;
    int action = pag_filter(s.msgs, s.request, -1, pag_code(pag_filtermatch::newmsg), decided);
    if (action != pag_code(pag_filteraction::permit)) {
      state.SkipWithError("the last row did not decide");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FilterEvaluate)->Unit(benchmark::kMicrosecond);

// Baseline: the same tests on expressions compiled once beforehand.
void BM_FilterBaselineRegexec(benchmark::State& state) {
  const Setup& s = setup();
  std::vector<regex_t> compiled(s.tests.size());
  for (size_t i = 0; i < s.tests.size(); ++i)
    regcomp(&compiled[i], s.tests[i].pattern.c_str(), REG_EXTENDED | REG_NOSUB);
  for (auto _ : state) {
    int matched = 0;
    for (size_t i = 0; i < s.tests.size(); ++i)
      matched += regexec(&compiled[i], s.tests[i].text.c_str(), 0, nullptr, 0) == 0;
    benchmark::DoNotOptimize(matched);
  }
  for (auto& re : compiled) regfree(&re);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FilterBaselineRegexec)->Unit(benchmark::kMicrosecond);

// Reference: the same tests compiling every expression at every test.
void BM_FilterBaselineCompileEach(benchmark::State& state) {
  const Setup& s = setup();
  for (auto _ : state) {
    int matched = 0;
    for (const Test& t : s.tests) {
      regex_t re;
      regcomp(&re, t.pattern.c_str(), REG_EXTENDED | REG_NOSUB);
      matched += regexec(&re, t.text.c_str(), 0, nullptr, 0) == 0;
      regfree(&re);
    }
    benchmark::DoNotOptimize(matched);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FilterBaselineCompileEach)->Unit(benchmark::kMicrosecond);

}  // namespace
