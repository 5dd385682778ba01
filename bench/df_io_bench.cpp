// Table engine I/O: encoding and decoding a 15,000-row device-like table as
// a binary stream, reading and writing it as a text table file, and sorting
// 100,000 rows.  Bytes per second (MB/s) and rows per second, each beside a
// baseline measured in the same run that does the same I/O and nothing
// else: the stream's bytes written or read with plain write and read, the
// text's lines read with plain getline or written with plain fwrite, and
// the sort keys ordered by std::sort.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/dmn.h"
#include "support/err.h"
#include "support/hash.h"
#include "support/str.h"
#include "support/utl.h"
#include "table/df.h"
#include "table/df_io.h"

namespace {

// The generated text must hold exactly this many lines: read_text and BM_StreamDecode compare
// table sizes with it, and the item rates multiply by it.
constexpr int kDevices = 15000;
constexpr int kSortRows = 100000;

// Shared by the benchmarks below. Once the constructor is done, source is only read from, while
// target is emptied and refilled on each decoding or reading pass. Text is both the input that
// filled source and the data for the two text baselines.
struct Engine {
  df_elist drivers;
  formatindex device = -1, sortfmt = -1;
  tableindex source = -1, target = -1, sorted = -1;
  std::string text;  // the source table as a text table file

  Engine() {
    // The stream is handed to err_init and stays open for the life of the process.
    static FILE* sink = std::fopen("/dev/null", "w");
    // Set before the packages start and before any time= value is parsed, so the machine's own
    // time zone does not influence the table.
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

    // Each line starts with the two column values and goes on with name=value options. The running
    // number keeps deviceid unique. For i = 161 the line begins "person161 person", with
    // pin=100161 and maxlen=81, since 161 % 160 is 1; maxlen thus stays within 80 to 239.
    for (int i = 0; i < kDevices; ++i) {
      std::string id = std::to_string(i);
      text += "person" + id + " person name='Person Number " + id +
              "' class=staff pin=" + std::to_string(100000 + i) +
              " maxlen=" + std::to_string(80 + i % 160) +
              " truncate=on driver=snpp time=8:00-17:00 weekday=1-5 email=p" + id +
              "@example.org\n";
    }
    // The source table is filled by the same path that BM_TextRead measures. A partly filled table
    // would falsify the later figures, so the program ends here instead.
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
      // A fixed seed and unsigned arithmetic that wraps at 32 bits give the same key sequence in
      // every run. The shift below drops the lowest bit, so each key fits a non-negative int32_t:
      // the first x is 1103527590, stored as 551763795.
      x = x * 1103515245u + 12345u;
      df_row* r = df_addrow(sorted, -1);
      df_setivalue(sorted, 1, r, 1, static_cast<int32_t>(x >> 1));
    }
  }

  // Whether every line was read into a row.
  bool read_text(tableindex t) {
    // The stream reads straight from the string's buffer, so text must not change before fclose.
    FILE* f = fmemopen(text.data(), text.size(), "r");
    int good = df_readf(t, f, "bench.tab");
    std::fclose(f);
    // The size is the table's total and not the number of rows added, so the table has to be empty
    // before the call.
    return good == 1 && df_tablesize(t) == kDevices;
  }
};

// Built on the first call. The benchmarks call this before their timed loops, which keeps the
// construction out of the figures.
Engine& engine() {
  static Engine e;
  return e;
}

// Comparing instead of subtracting gives the right sign for any two int32_t values, where a
// difference could overflow. Equal keys give 0.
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
    // Rewinding makes each pass overwrite the same bytes, so the memory file does not grow and the
    // offset after the loop is the length of one stream.
    lseek(fd, 0, SEEK_SET);
    df_streamwrite(e.source, fd, nullptr);
  }
  off_t size = lseek(fd, 0, SEEK_CUR);
  close(fd);
  state.SetBytesProcessed(state.iterations() * size);
  state.SetItemsProcessed(state.iterations() * kDevices);
}
BENCHMARK(BM_StreamEncode)->Unit(benchmark::kMillisecond);

// The encoded stream's bytes, as the decoder reads them.
std::vector<char> stream_bytes() {
  Engine& e = engine();
  int fd = memfd_create("bench", 0);
  df_streamwrite(e.source, fd, nullptr);
  // The offset after a single write is the stream's length; pread then reads from position 0
  // without needing a rewind.
  std::vector<char> bytes(static_cast<size_t>(lseek(fd, 0, SEEK_CUR)));
  if (pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) std::abort();
  close(fd);
  return bytes;
}

// Baseline: the same bytes written with two plain writes, header and body.
void BM_StreamEncodeBaseline(benchmark::State& state) {
  std::vector<char> bytes = stream_bytes();
  int fd = memfd_create("bench", 0);
  for (auto _ : state) {
    lseek(fd, 0, SEEK_SET);
    // Copying the body inside the loop charges the baseline with allocating and filling one buffer
    // per pass. The stream must be at least MESSAGE_HEADER_SIZE bytes long for this range to be
    // valid.
    std::vector<char> body(bytes.begin() + MESSAGE_HEADER_SIZE, bytes.end());
    if (write(fd, bytes.data(), MESSAGE_HEADER_SIZE) != MESSAGE_HEADER_SIZE ||
        write(fd, body.data(), body.size()) != static_cast<ssize_t>(body.size()))
      std::abort();
  }
  close(fd);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_StreamEncodeBaseline)->Unit(benchmark::kMillisecond);

// Baseline: the same bytes read with two plain reads into a new buffer.
void BM_StreamDecodeBaseline(benchmark::State& state) {
  std::vector<char> bytes = stream_bytes();
  int fd = memfd_create("bench", 0);
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  for (auto _ : state) {
    lseek(fd, 0, SEEK_SET);
    char header[MESSAGE_HEADER_SIZE];
    // Allocated anew in each pass, so its allocation and zero filling count towards the baseline's
    // time.
    std::vector<char> body(bytes.size() - MESSAGE_HEADER_SIZE);
    if (read(fd, header, sizeof header) != MESSAGE_HEADER_SIZE ||
        read(fd, body.data(), body.size()) != static_cast<ssize_t>(body.size()))
      std::abort();
    benchmark::DoNotOptimize(body.data());
  }
  close(fd);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_StreamDecodeBaseline)->Unit(benchmark::kMillisecond);

void BM_StreamDecode(benchmark::State& state) {
  Engine& e = engine();
  int fd = memfd_create("bench", 0);
  df_streamwrite(e.source, fd, nullptr);
  off_t size = lseek(fd, 0, SEEK_CUR);
  for (auto _ : state) {
    // Emptying and rewinding are not timed, but both are needed: the row count is checked against
    // one load, and reading starts at the file offset.
    state.PauseTiming();
    df_empty(e.target);
    lseek(fd, 0, SEEK_SET);
    state.ResumeTiming();
    if (df_streamread(e.target, fd) != DF_OK || df_tablesize(e.target) != kDevices) {
      state.SkipWithError("the stream did not decode whole");
      // SkipWithError only marks the run as failed; the loop has to be left explicitly.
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

// Baseline: the same text's lines read with plain getline.
void BM_TextReadBaseline(benchmark::State& state) {
  Engine& e = engine();
  // getline grows this buffer as needed and reuses it across lines and passes, so it is freed
  // once, after the loop.
  char* line = nullptr;
  size_t room = 0;
  int64_t lines = 0;
  for (auto _ : state) {
    FILE* f = fmemopen(e.text.data(), e.text.size(), "r");
    while (getline(&line, &room, f) > 0) ++lines;
    std::fclose(f);
  }
  std::free(line);
  if (lines != state.iterations() * kDevices) state.SkipWithError("lines went missing");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(e.text.size()));
}
BENCHMARK(BM_TextReadBaseline)->Unit(benchmark::kMillisecond);

void BM_TextWrite(benchmark::State& state) {
  Engine& e = engine();
  int64_t bytes = 0;
  for (auto _ : state) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    df_writef(e.source, out, 0, nullptr);
    // Closing the stream makes buf and len final. The length must be taken after this, and the
    // buffer, which belongs to the caller, freed last.
    std::fclose(out);
    bytes += static_cast<int64_t>(len);
    std::free(buf);
  }
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(state.iterations() * kDevices);
}
BENCHMARK(BM_TextWrite)->Unit(benchmark::kMillisecond);

// Baseline: lines of the same length written with plain fwrite.
void BM_TextWriteBaseline(benchmark::State& state) {
  Engine& e = engine();
  std::vector<std::string> lines;
  // The text must end with a newline: without one, find would return npos, and end + 1 would wrap
  // to 0 and start the split again. "ab\ncd\n" gives "ab\r\n" and "cd\r\n", with at going 0, 3, 6.
  // Splitting happens before timing starts.
  for (size_t at = 0; at < e.text.size();) {
    size_t end = e.text.find('\n', at);
    lines.push_back(e.text.substr(at, end - at) + "\r\n");
    at = end + 1;
  }
  int64_t bytes = 0;
  for (auto _ : state) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    for (const std::string& l : lines) std::fwrite(l.data(), 1, l.size(), out);
    std::fclose(out);
    bytes += static_cast<int64_t>(len);
    std::free(buf);
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_TextWriteBaseline)->Unit(benchmark::kMillisecond);

void BM_Sort100k(benchmark::State& state) {
  Engine& e = engine();
  for (auto _ : state) {
    // by_num fetches both keys through df_getivalue on every comparison, while the baseline reads
    // them directly from the rows, so the gap between the two includes that access cost.
    auto index = df_sort(e.sorted, by_num);
    benchmark::DoNotOptimize(index.get());
  }
  state.SetItemsProcessed(state.iterations() * kSortRows);
}
BENCHMARK(BM_Sort100k)->Unit(benchmark::kMillisecond);

// Baseline: the same keys ordered by std::sort through row pointers.
void BM_Sort100kBaseline(benchmark::State& state) {
  Engine& e = engine();
  for (auto _ : state) {
    std::vector<const df_row*> rows;
    rows.reserve(kSortRows);
    // The pointers are borrowed from the table, which keeps owning the rows. Collecting them anew
    // in each pass makes every sort start from table order instead of an already sorted list.
    for (const auto& r : df_tables[e.sorted].rows) rows.push_back(r.get());
    std::sort(rows.begin(), rows.end(), [](const df_row* a, const df_row* b) {
      // Field 1 is dereferenced without a test, which relies on the constructor having set num in
      // every row.
      return a->values[1]->num() < b->values[1]->num();
    });
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * kSortRows);
}
BENCHMARK(BM_Sort100kBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
