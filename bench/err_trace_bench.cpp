// Cost of tracing: lines per second to a log file at debug level 9, and the
// level test alone at debug level 0 (where no formatting may happen).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/err.h"

namespace {

// One log file per run, in a fresh directory removed at the end of the run.
struct bench_log {
  bench_log() {
    char templ[] = "/tmp/qbench.XXXXXX";
    if (!mkdtemp(templ)) abort();
    dir = templ;
    path = dir + "/trace.log";
    err_initfn("Quorvalin (bench)", 9, path.c_str(), 0, "n", "s", "c", "v", "f", "e", nullptr);
  }
  ~bench_log() {
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
  std::string dir, path;
};

bench_log& bench_setup() {
  static bench_log log;
  return log;
}

void BM_TraceLineToFile(benchmark::State& state) {
  const char* ERR_FNAME = "bm_trace";
  bench_setup();
  err_setdebug(9);
  long n = 0;
  for (auto _ : state) {
    if (err_debug > 8) err_logf(ERR_FNAME, ERR_DEBUG, 0, 0, 0, 0, "%s,%ld", "key", n++);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceLineToFile);

void BM_LevelTestAtDebug0(benchmark::State& state) {
  const char* ERR_FNAME = "bm_trace";
  bench_setup();
  err_setdebug(0);
  long n = 0;
  for (auto _ : state) {
    if (err_debug > 8) err_logf(ERR_FNAME, ERR_DEBUG, 0, 0, 0, 0, "%s,%ld", "key", n);
    benchmark::DoNotOptimize(++n);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LevelTestAtDebug0);

}  // namespace
