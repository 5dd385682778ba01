// %name% expansion of listing rows, and temporary files behind leftovers.
//
// BM_MacroRows expands a 10-macro row template for 10,000 rows through a
// format holding as many names as the message macro set (plus a prefix
// entry), the way a web listing or a table dump does.  BM_TempWithLeftovers
// creates (and removes) one temporary file in a directory that still holds
// 1000 leftover temporary files, each costing one failed exclusive open.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/err.h"
#include "support/fil.h"
#include "support/utl.h"

namespace {

void start_packages() {
  static bool started = false;
  if (started) return;
  err_init("bench", 0, stderr, "", "", "", "", "", "", nullptr);
  utl_init(0);
  fil_init(0);
  started = true;
}

void BM_MacroRows(benchmark::State& state) {
  start_packages();
  // The benchmark body may run several times: register the names once.
  static int row = 0;
  static const int format = [] {
    int f = utl_macroformat();
    for (int i = 0; i < 116; ++i) {
      utl_macrofield(f, ("field" + std::to_string(i)).c_str(), 0,
                     [](std::string_view n, std::optional<std::string>& v) {
                       v = std::string(n) + ":" + std::to_string(row);
                       return true;
                     });
    }
    utl_macrofield(f, "$if$", 4, [](std::string_view, std::optional<std::string>& v) {
      v = "";
      return true;
    });
    return f;
  }();
  std::string tmpl;
  for (int i = 0; i < 10; ++i) tmpl += "%field" + std::to_string(i * 11) + "% | ";
  const int rows = 10000;
  size_t bytes = 0;
  for (auto _ : state) {
    for (row = 0; row < rows; ++row) {
      str_owned out;
      utl_macro(format, tmpl.c_str(), out);
      bytes += out.size();
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MacroRows)->Unit(benchmark::kMillisecond);

void BM_TempWithLeftovers(benchmark::State& state) {
  start_packages();
  char templ[] = "/tmp/qbench.XXXXXX";
  if (!mkdtemp(templ)) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  std::string dir = templ;
  const int leftovers = static_cast<int>(state.range(0));
  for (int n = 1; n <= leftovers; ++n)
    std::fclose(std::fopen((dir + "/T" + std::to_string(n)).c_str(), "w"));
  for (auto _ : state) {
    str_owned path;
    int fd = fil_temp(dir.c_str(), "T", path);
    if (fd < 0) {
      state.SkipWithError("fil_temp failed");
      break;
    }
    close(fd);
    unlink(path.c_str());
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_TempWithLeftovers)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
