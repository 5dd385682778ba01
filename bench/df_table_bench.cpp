// Loading a table with a unique key: rows per second at 1,500 to 15,000
// rows, and how the cost grows with the table (linear is the goal: linking
// a row numbers only what moved, and the key index checks uniqueness).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "support/err.h"
#include "support/hash.h"
#include "support/str.h"
#include "support/utl.h"
#include "table/df.h"

namespace {

struct Engine {
  formatindex fmt = -1;
  tableindex indexed = -1;
  tableindex front = -1;
  tableindex unindexed = -1;
  Engine() {
    err_init("bench", 0, stderr, "", "", "", "", "", "", nullptr);
    str_init(0);
    utl_init(0);
    hash_init(0);
    df_init(0, 2);
    fmt = df_format("device", 8, nullptr, nullptr);
    df_sfield(fmt, "deviceid", COLUMN, 0, 0, 0, 1, nullptr, "");
    df_ifield(fmt, "port", COLUMN, 0, 0, 0, 0, 0, nullptr, 0, 0, 0);
    df_sfield(fmt, "note", NAMEVALUE, 1, 0, 1, 0, nullptr, "");
    df_formatcheck(fmt);
    indexed = df_table(fmt, "appended", 15000);
    front = df_table(fmt, "prepended", 15000);
    unindexed = df_table(fmt, "unindexed", 0);
  }
};

Engine& engine() {
  static Engine e;
  return e;
}

// Appends n rows, each with its own key, as a loader does.
void load(tableindex t, int n, int position) {
  char key[32];
  for (int i = 0; i < n; ++i) {
    df_row* row = df_addrow(t, position);
    std::snprintf(key, sizeof key, "dev%06d", i);
    if (df_setsvalue(t, 0, row, 0, key) != 0) std::abort();
    df_setivalue(t, 1, row, 1, i);
    df_setsvalue(t, 2, row, -1, "x");
  }
}

void BM_LoadUniqueTable(benchmark::State& state) {
  Engine& e = engine();
  int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    load(e.indexed, n, -1);
    state.PauseTiming();
    df_empty(e.indexed);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetComplexityN(n);
}
BENCHMARK(BM_LoadUniqueTable)->RangeMultiplier(10)->Range(1500, 15000)->Arg(5000)->Complexity();

// The same load into a table without key index (as the rule table is made):
// the unique test counts values instead of walking the rows, so this grows
// linearly too, beside the indexed load above.
void BM_LoadUniqueUnindexed(benchmark::State& state) {
  Engine& e = engine();
  int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    load(e.unindexed, n, -1);
    state.PauseTiming();
    df_empty(e.unindexed);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetComplexityN(n);
}
BENCHMARK(BM_LoadUniqueUnindexed)->RangeMultiplier(10)->Range(1500, 15000)->Arg(5000)->Complexity();

// Inserting every row first renumbers the rows behind it: the worst case.
void BM_LoadAtFront(benchmark::State& state) {
  Engine& e = engine();
  int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    load(e.front, n, 0);
    state.PauseTiming();
    df_empty(e.front);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetComplexityN(n);
}
BENCHMARK(BM_LoadAtFront)->RangeMultiplier(10)->Range(1500, 15000)->Complexity();

}  // namespace
