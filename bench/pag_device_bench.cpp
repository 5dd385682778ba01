// Device table load: reading a text device table of 1,500, 15,000 and
// 150,000 persons and checking it (class inheritance, person rules, section
// order), as the daemons and the administration utility do at start-up.
//
// Beside each figure, in the same run and on the same file: the plain line
// read (getline over the file, x_getline) and the table engine's read
// without the device check (x_read).  The ratios show what the check costs
// over reading; the growth from one size to the next should stay linear.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "io/dmn.h"
#include "paging/pag.h"
#include "support/err.h"
#include "support/hash.h"
#include "support/str.h"
#include "support/utl.h"
#include "table/df.h"
#include "table/df_io.h"

namespace {

constexpr char kRules[] =
    "device.tapm  quorvalin.device required=deviceid required=display required=pin "
    "optional=class optional=name optional=driver optional=number optional=maxlen "
    "optional=pagertype optional=email optional=truncate\n"
    "device.snpp  quorvalin.device required=deviceid required=display required=pin "
    "required=snpphost optional=class optional=name optional=driver optional=snppport "
    "optional=email\n"
    "device.touch quorvalin.device required=deviceid required=display required=number "
    "optional=class optional=name optional=driver\n"
    "device.tapd  quorvalin.device required=deviceid required=display required=pin "
    "optional=class optional=name optional=driver\n";

// Two classes (the second inherits from the first), the daemons, a service,
// then the persons: most by class, some with settings of their own.
std::string device_text(int persons) {
  std::string text =
      "staff      class  driver=tapm number=5551000 maxlen=80 pagertype=alpha\n"
      "nightstaff class  class=staff maxlen=160 truncate=TRUE\n"
      "lastclass  class\n"
      "quorvd     daemon tcpport=4001 server=pagesrv\n"
      "quorvxmit1 daemon driver=tapm tty=/dev/ttyS0 baudrate=9600\n"
      "lastdaemon daemon\n"
      "acme       service driver=tapm number=5550000\n"
      "lastservice service\n";
  for (int i = 0; i < persons; ++i) {
    const std::string id = std::to_string(i);
    const std::string pin = std::to_string(1000000 + i);
    switch (i % 4) {
      case 0:
      case 1:
        text += "person" + id + " person class=" + (i % 4 ? "nightstaff" : "staff") +
                " pin=" + pin + " name='Person " + id + "' email=p" + id + "@example.org\n";
        break;
      case 2:
        text += "person" + id + " person driver=snpp pin=" + pin +
                " snpphost=snpp.example.org snppport=444\n";
        break;
      default:
        text += "person" + id + " person driver=touch number=555" + id + "\n";
        break;
    }
  }
  return text;
}

struct Site {
  std::string dir;
  std::map<int, std::string> paths;  // persons -> device table file

  Site() {
    static FILE* sink = std::fopen("/dev/null", "w");
    err_init("bench", 0, sink, "", "", "", "", "", "", nullptr);
    str_init(0);
    utl_init(0);
    hash_init(0);
    dmn_init(0);
    df_init(0, 2);
    pag_init(0);
    char tmpl[] = "/tmp/qpagbenchXXXXXX";
    dir = mkdtemp(tmpl);
    const std::string rules = dir + "/rule.txt";
    std::ofstream(rules) << kRules;
    if (df_read(pag_table_rule, rules.c_str()) != 0) abort_with("the rule table did not read");
  }
  ~Site() {
    for (const auto& [n, path] : paths) std::remove(path.c_str());
    std::remove((dir + "/rule.txt").c_str());
    std::remove(dir.c_str());
  }

  const std::string& file(int persons) {
    auto it = paths.find(persons);
    if (it != paths.end()) return it->second;
    const std::string path = dir + "/device" + std::to_string(persons) + ".txt";
    std::ofstream(path) << device_text(persons);
    return paths[persons] = path;
  }

  [[noreturn]] static void abort_with(const char* why) {
    std::fprintf(stderr, "bench_pag_device: %s\n", why);
    std::abort();
  }
};

Site& site() {
  static Site s;
  return s;
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The baselines: each the best of a few runs, so that one slow run does not
// flatter the ratio.
double getline_seconds(const std::string& path) {
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    const auto start = Clock::now();
    std::ifstream in(path);
    std::string line;
    size_t bytes = 0;
    while (std::getline(in, line)) bytes += line.size();
    benchmark::DoNotOptimize(bytes);
    best = std::min(best, seconds_since(start));
  }
  return best;
}

double read_seconds(const std::string& path, int rows) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    df_empty(pag_table_device);
    const auto start = Clock::now();
    const int rc = df_read(pag_table_device, path.c_str());
    best = std::min(best, seconds_since(start));
    if (rc != 0 || df_tablerows(pag_table_device) != rows)
      Site::abort_with("the device table did not read whole");
  }
  return best;
}

void BM_DeviceReadCheck(benchmark::State& state) {
  const int persons = static_cast<int>(state.range(0));
  const int rows = persons + 8;
  const std::string& path = site().file(persons);
  const double base_getline = getline_seconds(path);
  const double base_read = read_seconds(path, rows);

  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    df_empty(pag_table_device);
    state.ResumeTiming();
    const auto start = Clock::now();
    const int read = df_read(pag_table_device, path.c_str());
    const int checked = pag_checkdevice(path.c_str(), pag_table_device);
    total += seconds_since(start);
    if (read != 0 || checked != 1 || df_tablerows(pag_table_device) != rows) {
      state.SkipWithError("the device table did not read and check whole");
      break;
    }
  }
  const double per_run = total / static_cast<double>(std::max<int64_t>(1, state.iterations()));
  state.counters["x_getline"] = per_run / base_getline;
  state.counters["x_read"] = per_run / base_read;
  state.counters["read_ms"] = base_read * 1e3;
  state.counters["getline_ms"] = base_getline * 1e3;
  state.SetItemsProcessed(state.iterations() * persons);
}
BENCHMARK(BM_DeviceReadCheck)->Arg(1500)->Arg(15000)->Arg(150000)->Unit(benchmark::kMillisecond);

}  // namespace
