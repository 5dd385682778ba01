// Alias expansion: an alias of 1,000 (and 10,000) distinct persons reached
// through nested aliases, every person named twice and one group shared by
// every branch, expanded from scratch in each iteration.  The baseline does
// the same work without the alias table: the same member texts in the same
// order, deduplicated with a hash set into a list.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "paging/pag.h"
#include "support/err.h"
#include "support/hash.h"
#include "support/str.h"
#include "support/utl.h"
#include "table/df.h"
#include "table/df_io.h"

namespace {

constexpr int kGroupSize = 100;  // persons per innermost alias
constexpr int kGroupStep = 50;   // groups overlap by half: every person twice
constexpr int kGroupsPerMid = 10;

struct Setup {
  int persons = 0;
  std::vector<std::string> flat;  // every member text as the expansion meets it
};

void start_packages() {
  static bool started = false;
  if (started) return;
  started = true;
  static FILE* sink = std::fopen("/dev/null", "w");
  err_init("bench", 0, sink, "", "", "", "", "", "", nullptr);
  str_init(0);
  utl_init(0);
  hash_init(0);
  df_init(0, 2);
  pag_init(0);
}

void read_text(tableindex t, std::string text) {
  FILE* f = fmemopen(text.data(), text.size(), "r");
  int good = df_readf(t, f, "bench.tab");
  std::fclose(f);
  if (!good) {
    std::fputs("bench_pag_alias: a table did not read whole\n", stderr);
    std::abort();
  }
}

// Loads the tables for n persons (once per size) and returns the member
// texts in the order a depth-first expansion meets them.
const Setup& setup(int n) {
  static std::map<int, std::unique_ptr<Setup>> setups;
  static int loaded = -1;
  start_packages();
  auto& s = setups[n];
  if (!s) s = std::make_unique<Setup>();
  if (loaded == n) return *s;
  loaded = n;
  df_empty(pag_table_alias);
  df_empty(pag_table_device);
  s->persons = n;
  s->flat.clear();

  std::string devices;
  for (int i = 0; i < n; ++i) devices += "p" + std::to_string(i) + " person\n";
  read_text(pag_table_device, devices);

  const int groups = n / kGroupStep;
  std::string aliases;
  std::vector<std::vector<std::string>> members(groups);
  for (int g = 0; g < groups; ++g) {
    aliases += "g" + std::to_string(g);
    for (int k = 0; k < kGroupSize; ++k) {
      std::string p = "p" + std::to_string((g * kGroupStep + k) % n);
      aliases += " expand=" + p;
      members[g].push_back(p);
    }
    aliases += "\n";
  }
  // Every mid alias names group 0 first: a diamond below the top.
  const int mids = (groups + kGroupsPerMid - 1) / kGroupsPerMid;
  std::string top = "top";
  for (int m = 0; m < mids; ++m) {
    aliases += "m" + std::to_string(m) + " expand=g0";
    for (const auto& p : members[0]) s->flat.push_back(p);
    for (int g = m * kGroupsPerMid; g < std::min(groups, (m + 1) * kGroupsPerMid); ++g) {
      aliases += " expand=g" + std::to_string(g);
      for (const auto& p : members[g]) s->flat.push_back(p);
    }
    aliases += "\n";
    top += " expand=m" + std::to_string(m);
  }
  aliases += top + "\n";
  read_text(pag_table_alias, aliases);
  return *s;
}

// Every row loses its cached list, as after a reload.
void forget_expansions() {
  for (df_row* r = df_nextrow(pag_table_alias, nullptr); r != nullptr;
       r = df_nextrow(pag_table_alias, r))
    r->data = std::make_unique<pag_aliasdata>();
}

void BM_AliasExpand(benchmark::State& state) {
  const Setup& s = setup(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    forget_expansions();
    const pag_expandlist* list = pag_alias("top");
    if (list == nullptr || static_cast<int>(list->size()) != s.persons) {
      state.SkipWithError("the expansion lost members");
      break;
    }
    benchmark::DoNotOptimize(list->data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AliasExpand)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Baseline: the same member texts deduplicated into a list, nothing else.
void BM_AliasBaseline(benchmark::State& state) {
  const Setup& s = setup(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    pag_expandlist list;
    std::unordered_set<std::string> seen;
    for (const std::string& m : s.flat)
      if (seen.insert(m).second) list.push_back(m);
    if (static_cast<int>(list.size()) != s.persons) {
      state.SkipWithError("the baseline lost members");
      break;
    }
    benchmark::DoNotOptimize(list.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AliasBaseline)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
