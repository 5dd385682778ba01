// The registry read every client start-up makes (the installation
// directory), and the status read the uninstaller polls.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/plt_reg.h"
#include "platform/plt_svc.h"

namespace {

// A fresh platform root for one benchmark, removed afterwards.
struct Root {
  std::string path;
  Root() {
    char templ[] = "/tmp/qbench.XXXXXX";
    if (mkdtemp(templ)) path = templ;
    setenv("QUORV_PLATFORM_ROOT", path.c_str(), 1);
  }
  ~Root() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

void BM_RegQueryPath(benchmark::State& state) {
  Root root;
  plt_regkey key;
  const char* path = "SOFTWARE\\Kelvardyn\\Quorvalin\\CurrentVersion";
  if (plt_regcreatekey(path, key) != 0) state.SkipWithError("createkey");
  // A key with a few neighbours, as an installation has.
  for (int i = 0; i < 20; ++i) {
    std::string name = "Value" + std::to_string(i);
    plt_regsetvalue(key, name.c_str(), PLT_REG_SZ, name.c_str(), name.size() + 1);
  }
  plt_regsetvalue(key, "Path", PLT_REG_EXPAND_SZ, "/opt/quorv", 11);
  for (auto _ : state) {
    plt_regkey k;
    unsigned type = 0;
    std::string data;
    if (plt_regopenkey(path, 0, k) != 0 || plt_regqueryvalue(k, "Path", type, data) != 0)
      state.SkipWithError("query");
    benchmark::DoNotOptimize(data);
  }
}
BENCHMARK(BM_RegQueryPath);

void BM_SvcQueryStatus(benchmark::State& state) {
  Root root;
  plt_scm scm;
  plt_svc svc;
  plt_svcconfig cfg{"quorvd", "Quorvalin server", "/bin/true", {}};
  if (plt_scmopen(scm) != 0 || plt_svccreate(scm, cfg, svc) != 0) state.SkipWithError("create");
  for (auto _ : state) {
    plt_svcstatus st;
    if (plt_svcquerystatus(svc, st) != 0) state.SkipWithError("query");
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_SvcQueryStatus);

}  // namespace
