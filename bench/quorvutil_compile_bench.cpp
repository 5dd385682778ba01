// quorvutil -compile device: reading a text device table of 1,500, 15,000
// and 150,000 persons, loading the rule cache it depends on, checking it
// (class inheritance, person rules, sections) and writing device.cache
// through a temporary file, in-process as the command runs; and the whole
// program run (process start included) for the same files.
//
// Beside each figure, in the same run and on the same file: the table
// engine's plain read of the text (x_read) and the write of the same cache
// bytes (x_write).  The ratios show what the compile costs over reading the
// text; from one size to the next the time should grow linearly.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "paging/pag.h"
#include "table/df.h"
#include "table/df_io.h"
#include "util/util.h"

extern char** environ;

namespace {

constexpr char kRules[] =
    "device.tapm  quorvalin.device required=deviceid required=display required=driver "
    "required=number required=pin optional=class optional=name optional=email "
    "optional=numberprefix optional=password optional=pagertype optional=maxlen "
    "optional=truncate optional=maxretries optional=keeptime\n"
    "device.snpp  quorvalin.device required=deviceid required=display required=driver "
    "required=snpphost required=pin optional=snppport optional=class optional=name "
    "optional=email optional=pagertype\n"
    "device.touch quorvalin.device required=deviceid required=display required=driver "
    "required=number optional=class optional=name optional=touchdelay\n"
    "device.tapd  quorvalin.device required=deviceid required=display required=driver "
    "required=pin optional=class optional=name\n";

// Two classes (the second inherits from the first), the daemons, a service
// and the sentinels, then the persons: most by class, some on their own.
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

[[noreturn]] void abort_with(const char* why) {
  std::fprintf(stderr, "bench_quorvutil_compile: %s\n", why);
  std::abort();
}

std::string program_path() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) abort_with("cannot find the benchmark's own path");
  std::string path(self, static_cast<size_t>(n));
  // build/bench/bench_x -> build/BIN/quorvutil
  path = path.substr(0, path.rfind('/'));
  return path.substr(0, path.rfind('/')) + "/BIN/quorvutil";
}

struct Site {
  std::string dir;
  std::map<int, std::string> paths;  // persons -> device table file

  Site() {
    util_init(0);
    char tmpl[] = "/tmp/qutilbenchXXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort_with("mkdtemp failed");
    dir = tmpl;
    const std::string rules = dir + "/rule.txt";
    std::ofstream(rules) << kRules;
    util_compile("rule", dir.c_str(), rules.c_str());
  }
  ~Site() {
    for (const auto& [n, path] : paths) std::remove(path.c_str());
    for (const char* name : {"rule.txt", "rule.cache", "device.cache", "copy.cache"})
      std::remove((dir + "/" + name).c_str());
    std::remove(dir.c_str());
    util_cleanup();
  }

  const std::string& file(int persons) {
    auto it = paths.find(persons);
    if (it != paths.end()) return it->second;
    const std::string path = dir + "/device" + std::to_string(persons) + ".txt";
    std::ofstream(path) << device_text(persons);
    return paths[persons] = path;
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

// The baselines, each the best of a few runs so that one slow run does not
// flatter the ratio: the plain table read of the text, and the write of the
// bytes the compile writes.
double read_seconds(const std::string& path, int rows) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    df_empty(table_device_work);
    const auto start = Clock::now();
    const int rc = df_read(table_device_work, path.c_str());
    best = std::min(best, seconds_since(start));
    if (rc != 0 || df_tablerows(table_device_work) != rows)
      abort_with("the device table did not read whole");
  }
  df_empty(table_device_work);
  return best;
}

double write_seconds(const std::string& dir) {
  std::ifstream in(dir + "/device.cache", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    const auto start = Clock::now();
    std::ofstream(dir + "/copy.cache", std::ios::binary) << bytes;
    best = std::min(best, seconds_since(start));
  }
  return best;
}

void BM_CompileDevice(benchmark::State& state) {
  const int persons = static_cast<int>(state.range(0));
  const int rows = persons + 8;
  Site& s = site();
  const std::string& path = s.file(persons);
  const double base_read = read_seconds(path, rows);

  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    util_compile("device", s.dir.c_str(), path.c_str());
    total += seconds_since(start);
  }
  if (df_tablerows(table_device_work) != rows) state.SkipWithError("rows lost in the compile");
  const double base_write = write_seconds(s.dir);
  const double per_run = total / static_cast<double>(std::max<int64_t>(1, state.iterations()));
  state.counters["x_read"] = per_run / base_read;
  state.counters["x_write"] = per_run / base_write;
  state.counters["read_ms"] = base_read * 1e3;
  state.counters["write_ms"] = base_write * 1e3;
  state.SetItemsProcessed(state.iterations() * persons);
}
BENCHMARK(BM_CompileDevice)->Arg(1500)->Arg(15000)->Arg(150000)->Unit(benchmark::kMillisecond);

// The command as a user runs it: quorvutil -compile device <spool> <file>.
void BM_CompileDeviceProgram(benchmark::State& state) {
  const int persons = static_cast<int>(state.range(0));
  Site& s = site();
  const std::string& path = s.file(persons);
  const double base_read = read_seconds(path, persons + 8);
  std::string program = program_path();
  std::string word = "-compile", table = "device", dir = s.dir, file = path;
  char* argv[] = {program.data(), word.data(), table.data(), dir.data(), file.data(), nullptr};

  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("quorvutil -compile device failed");
      break;
    }
    total += seconds_since(start);
  }
  const double per_run = total / static_cast<double>(std::max<int64_t>(1, state.iterations()));
  state.counters["x_read"] = per_run / base_read;
  state.counters["read_ms"] = base_read * 1e3;
  state.SetItemsProcessed(state.iterations() * persons);
}
BENCHMARK(BM_CompileDeviceProgram)->Arg(1500)->Arg(15000)->Unit(benchmark::kMillisecond);

}  // namespace
