// Table engine I/O: encoding and decoding a 15,000-row device-like table as
// a binary stream, reading and writing it as a text table file, and sorting
// 100,000 rows.  Bytes per second (MB/s) and rows per second.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "io/dmn.h"
#include "support/err.h"
#include "support/hash.h"
#include "support/str.h"
#include "support/utl.h"
#include "table/df.h"
#include "table/df_io.h"

namespace {

constexpr int kDevices = 15000;
constexpr int kSortRows = 100000;

struct Engine {
  df_elist drivers;
  formatindex device = -1, sortfmt = -1;
  tableindex source = -1, target = -1, sorted = -1;
  std::string text;  // the source table as a text table file

  Engine() {
    static FILE* sink = std::fopen("/dev/null", "w");
    setenv("TZ", "UTC", 1);
    err_init("bench", 0, sink, "", "", "", "", "", "", nullptr);
    str_init(0);
    utl_init(0);
    hash_init(0);
    dmn_init(0);
    df_init(0, 2);
    df_enumnew("tap", 0, &drivers);
    df_enumnew("snpp", 1, &drivers);
    df_enumnew("fwd", 2, &drivers);
    device = df_format("b.device", 20, nullptr, nullptr);
    df_sfield(device, "deviceid", COLUMN, 0, 0, 0, 1, nullptr, "");
    df_sfield(device, "display", COLUMN, 0, 0, 0, 0, nullptr, "");
    df_sfield(device, "name", NAMEVALUE, 1, 0, 1, 0, nullptr, "");
    df_sfield(device, "class", NAMEVALUE, 1, 0, 1, 0, nullptr, "");
    df_sfield(device, "pin", NAMEVALUE, 1, 0, 1, 0, nullptr, "");
    df_ifield(device, "maxlen", NAMEVALUE, 1, 0, 1, 0, 1, nullptr, 80, 0, 9999);
    df_bfield(device, "truncate", NAMEVALUE, 1, 0, 1, nullptr, 0);
    df_efield(device, "driver", NAMEVALUE, 1, 0, 1, 0, nullptr, 0, &drivers);
    df_trfield(device, "time", NAMEVALUE, 1, 0, 1, nullptr, {});
    df_irfield(device, "weekday", NAMEVALUE, 1, 0, 1, 1, nullptr, {}, 0, 6);
    df_sfield(device, "email", NAMEVALUE, 1, 0, 1, 0, nullptr, "");
    df_formatcheck(device);
    source = df_table(device, "b.source", 15000);
    target = df_table(device, "b.target", 15000);

    for (int i = 0; i < kDevices; ++i) {
      std::string id = std::to_string(i);
      text += "person" + id + " person name='Person Number " + id +
              "' class=staff pin=" + std::to_string(100000 + i) +
              " maxlen=" + std::to_string(80 + i % 160) +
              " truncate=on driver=snpp time=8:00-17:00 weekday=1-5 email=p" + id +
              "@example.org\n";
    }
    if (!read_text(source)) {
      std::fputs("bench_df_io: the device text did not read whole\n", stderr);
      std::abort();
    }

    sortfmt = df_format("b.sort", 2, nullptr, nullptr);
    df_sfield(sortfmt, "key", COLUMN, 0, 0, 0, 0, nullptr, "");
    df_ifield(sortfmt, "num", COLUMN, 0, 0, 0, 0, 0, nullptr, 0, 0, 0);
    df_formatcheck(sortfmt);
    sorted = df_table(sortfmt, "b.sorted", 0);
    uint32_t x = 1;
    for (int i = 0; i < kSortRows; ++i) {
      x = x * 1103515245u + 12345u;
      df_row* r = df_addrow(sorted, -1);
      df_setivalue(sorted, 1, r, 1, static_cast<int32_t>(x >> 1));
    }
  }

  // Whether every line was read into a row.
  bool read_text(tableindex t) {
    FILE* f = fmemopen(text.data(), text.size(), "r");
    int good = df_readf(t, f, "bench.tab");
    std::fclose(f);
    return good == 1 && df_tablesize(t) == kDevices;
  }
};

Engine& engine() {
  static Engine e;
  return e;
}

int by_num(tableindex t, const df_row* a, const df_row* b) {
  int32_t x = 0, y = 0;
  df_getivalue(t, a, 1, x);
  df_getivalue(t, b, 1, y);
  return x < y ? -1 : (x > y ? 1 : 0);
}

void BM_StreamEncode(benchmark::State& state) {
  Engine& e = engine();
  int fd = memfd_create("bench", 0);
  for (auto _ : state) {
    lseek(fd, 0, SEEK_SET);
    df_streamwrite(e.source, fd, nullptr);
  }
  off_t size = lseek(fd, 0, SEEK_CUR);
  close(fd);
  state.SetBytesProcessed(state.iterations() * size);
  state.SetItemsProcessed(state.iterations() * kDevices);
}
BENCHMARK(BM_StreamEncode)->Unit(benchmark::kMillisecond);

void BM_StreamDecode(benchmark::State& state) {
  Engine& e = engine();
  int fd = memfd_create("bench", 0);
  df_streamwrite(e.source, fd, nullptr);
  off_t size = lseek(fd, 0, SEEK_CUR);
  for (auto _ : state) {
    state.PauseTiming();
    df_empty(e.target);
    lseek(fd, 0, SEEK_SET);
    state.ResumeTiming();
    if (df_streamread(e.target, fd) != DF_OK || df_tablesize(e.target) != kDevices) {
      state.SkipWithError("the stream did not decode whole");
      break;
    }
  }
  close(fd);
  state.SetBytesProcessed(state.iterations() * size);
  state.SetItemsProcessed(state.iterations() * kDevices);
}
BENCHMARK(BM_StreamDecode)->Unit(benchmark::kMillisecond);

void BM_TextRead(benchmark::State& state) {
  Engine& e = engine();
  for (auto _ : state) {
    state.PauseTiming();
    df_empty(e.target);
    state.ResumeTiming();
    if (!e.read_text(e.target)) {
      state.SkipWithError("the text did not read whole");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(e.text.size()));
  state.SetItemsProcessed(state.iterations() * kDevices);
}
BENCHMARK(BM_TextRead)->Unit(benchmark::kMillisecond);

void BM_TextWrite(benchmark::State& state) {
  Engine& e = engine();
  int64_t bytes = 0;
  for (auto _ : state) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    df_writef(e.source, out, 0, nullptr);
    std::fclose(out);
    bytes += static_cast<int64_t>(len);
    std::free(buf);
  }
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(state.iterations() * kDevices);
}
BENCHMARK(BM_TextWrite)->Unit(benchmark::kMillisecond);

void BM_Sort100k(benchmark::State& state) {
  Engine& e = engine();
  for (auto _ : state) {
    auto index = df_sort(e.sorted, by_num);
    benchmark::DoNotOptimize(index.get());
  }
  state.SetItemsProcessed(state.iterations() * kSortRows);
}
BENCHMARK(BM_Sort100k)->Unit(benchmark::kMillisecond);

}  // namespace
