// Table listing: a listdevice request served whole (request read, filter
// and rule checks, the device cache of 10,000 persons read and masked, the
// answer and the table written) beside a baseline that only encodes the
// same table as one stream onto the same socket, and a second baseline that
// reads the cache and encodes it (the codec work every listing has to do).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "io/dmn.h"
#include "paging/pag.h"
#include "paging/pag_server.h"
#include "support/err.h"
#include "support/fil.h"
#include "support/hash.h"
#include "support/str.h"
#include "support/utl.h"
#include "table/df.h"
#include "table/df_io.h"

namespace {

constexpr int PERSONS = 10000;

void write_text(const std::string& path, const std::string& data) {
  FILE* f = std::fopen(path.c_str(), "we");
  if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size()) std::abort();
  std::fclose(f);
}

// A spool directory with the rules of a listing and a device cache of
// 10,000 persons, and a socket whose far end a thread drains.
struct Bench {
  std::string spool;
  tableindex at = -1, rt = -1, req = -1, devices = -1;
  int sv[2] = {-1, -1};
  std::thread drain;

  Bench() {
    static FILE* sink = std::fopen("/dev/null", "w");
    err_init("bench", 0, sink, "", "", "", "", "", "", nullptr);
    str_init(0);
    utl_init(0);
    fil_init(0);
    hash_init(0);
    dmn_init(0);
    df_init(0, 2);
    pag_init(0);
    char templ[] = "/tmp/qlistbench.XXXXXX";
    if (!mkdtemp(templ)) std::abort();
    spool = templ;
    pag_daemon_spooldir = spool;
    pag_daemon_tcpport = 4001;

    std::string optional;
    const df_formatdef& fmt = df_formatdefof(pag_format_msg);
    for (int f = 0; f < fmt.fieldcnt; ++f)
      optional += " optional=" + fmt.fields[static_cast<size_t>(f)].name;
    write_text(spool + "/rule.txt", "msg.action.list quorvalin.msg" + optional +
                                        "\nmsg.response.list quorvalin.msg" + optional + "\n");
    if (df_read(pag_table_rule, (spool + "/rule.txt").c_str()) != 0) std::abort();

    std::string text = "lastclass class\nquorvd daemon\nlastdaemon daemon\nlastservice service\n";
    for (int i = 0; i < PERSONS; ++i) {
      char line[160];
      std::snprintf(line, sizeof line,
                    "p%05d person name='Person %d' driver=tapm number=555%04d pin=%d "
                    "password=pw%d\n",
                    i, i, i, 100000 + i, i);
      text += line;
    }
    devices = pag.table_device_new;
    write_text(spool + "/device.txt", text);
    if (df_read(devices, (spool + "/device.txt").c_str()) != 0) std::abort();
    if (!pag_write(spool.c_str(), "device.cache", devices, nullptr)) std::abort();

    at = df_table(pag_format_msg, "daemon.actiontable", 0);
    rt = df_table(pag_format_msg, "daemon.responsetable", 0);
    req = df_table(pag_format_msg, "bench.request", 0);
    df_row* row = df_addrow(req, -1);
    df_setevalue(req, pag_field_msg_action, row, -1, pag_code(pag_msgaction::listdevice));
    df_setsvalue(req, pag_field_msg_unixuname, row, -1, "ann");
    df_setsvalue(req, pag_field_msg_unixhost, row, -1, "ws1");

    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
    drain = std::thread([fd = sv[0]] {
      char buf[65536];
      while (read(fd, buf, sizeof buf) > 0) {}
    });
  }
  ~Bench() {
    shutdown(sv[1], SHUT_RDWR);
    drain.join();
    close(sv[0]);
    close(sv[1]);
    std::error_code ec;
    std::filesystem::remove_all(spool, ec);
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

void BM_ListDevice(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    // The request travels the other way on the same pair.
    if (df_streamwrite(b.req, b.sv[0], nullptr) != 1) std::abort();
    pag_daemonaction(b.at, b.rt, b.sv[1]);
    if (df_tablerows(pag.table_device_temp) != PERSONS + 4) {
      state.SkipWithError("the listing did not hold every entry");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * PERSONS);
}
BENCHMARK(BM_ListDevice)->Unit(benchmark::kMillisecond);

void BM_ListDevice_Baseline(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state)
    if (df_streamwrite(b.devices, b.sv[1], nullptr) != 1) std::abort();
  state.SetItemsProcessed(state.iterations() * PERSONS);
}
BENCHMARK(BM_ListDevice_Baseline)->Unit(benchmark::kMillisecond);

// A second baseline: the cache read into a table and that table encoded,
// the two codec passes no listing can skip.
void BM_ListDevice_ReadEncodeBaseline(benchmark::State& state) {
  Bench& b = bench();
  const tableindex t = pag.table_device_temp;
  for (auto _ : state) {
    if (pag_read(b.spool.c_str(), "device.cache", t) != PAG_READ_OK) std::abort();
    if (df_streamwrite(t, b.sv[1], nullptr) != 1) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * PERSONS);
}
BENCHMARK(BM_ListDevice_ReadEncodeBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
