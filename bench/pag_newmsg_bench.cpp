// New-message requests: one request of 1 or 50 recipients served whole by
// the request dispatcher (decode, aliases, rules, numbers, filters, split,
// queueing of each J<id>, the answer), with 0, 1,000 and 10,000 messages
// already spooled, without and with a duptime filter, whose duplicate test
// reads the whole spool.  Beside each runs a baseline in the same process:
// the same message files written with a bare write and rename and removed
// again, which is the file system work a request cannot avoid; with a
// duptime filter the baseline also reads every spooled file once.  Both
// remove the files they wrote, so the spool keeps its size.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/dmn.h"
#include "paging/pag.h"
#include "support/err.h"
#include "support/fil.h"
#include "support/hash.h"
#include "support/str.h"
#include "support/utl.h"
#include "table/df.h"
#include "table/df_io.h"

namespace {

constexpr char kText[] = "Server pagesrv: disk /var is 97% full, please call 555-0100";

void write_file(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "we");
  if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
  std::fclose(f);
}

std::string optional_fields(formatindex f, std::initializer_list<std::string> skip) {
  std::string out;
  const df_formatdef& fmt = df_formatdefof(f);
  for (int i = 0; i < fmt.fieldcnt; ++i) {
    const std::string& name = fmt.fields[static_cast<size_t>(i)].name;
    bool skipped = false;
    for (const std::string& s : skip) skipped |= s == name;
    if (!skipped) out += " optional=" + name;
  }
  return out;
}

std::string msg_rule(const std::string& name, std::initializer_list<std::string> required) {
  std::string out = name + " quorvalin.msg";
  for (const std::string& r : required) out += " required=" + r;
  return out + optional_fields(pag_format_msg, required) + "\n";
}

std::string rules() {
  std::string out;
  for (const char* kind : {"touch", "snpp", "tapm", "tapd"}) {
    out += std::string("device.") + kind + " quorvalin.device required=deviceid required=display" +
           optional_fields(pag_format_device, {"deviceid", "display"}) + "\n";
    out += msg_rule(std::string("msg.queue.") + kind, {"id", "msg", "driver"});
  }
  out += msg_rule("msg.queue.forward", {"id", "region"});
  out += msg_rule("msg.action.newmsgtapm", {"msg", "number", "pin"});
  for (const char* name :
       {"msg.action.newmsgtouch", "msg.action.newmsgsnpp", "msg.action.newmsgtapd",
        "msg.response.newmsgtouch", "msg.response.newmsgsnpp", "msg.response.newmsgtapm",
        "msg.response.newmsgtapd", "msg.response.newmsgregion", "msg.response.newmsgbad"})
    out += msg_rule(name, {});
  return out;
}

// The packages once; one spool directory per spool size and filter.
struct Bench {
  std::string root;
  std::string current;
  tableindex at = -1, rt = -1, req = -1, resp = -1;
  std::string request1, request50;  // encoded requests

  Bench() {
    static FILE* sink = std::fopen("/dev/null", "w");
    err_init("bench", 0, sink, "", "", "", "", "", "", nullptr);
    str_init(0);
    utl_init(0);
    fil_init(0);
    hash_init(0);
    dmn_init(0);
    dmn_setsignal(1);
    df_init(0, 2);
    pag_init(0);
    pag_macroinit();
    char templ[] = "/tmp/qnewmsgbench.XXXXXX";
    if (!mkdtemp(templ)) std::abort();
    root = templ;
    at = df_table(pag_format_msg, "daemon.actiontable", 0);
    rt = df_table(pag_format_msg, "daemon.responsetable", 0);
    req = df_table(pag_format_msg, "bench.request", 0);
    resp = df_table(pag_format_msg, "bench.response", 0);
    pag_daemon_tcpport = 4001;
    pag_daemon_deviceid = "quorvd";
    request1 = encode(false);
    request50 = encode(true);
  }
  ~Bench() {
    if (chdir("/") != 0) return;
    std::string cmd = "rm -rf '" + root + "'";
    if (std::system(cmd.c_str()) != 0) std::fputs("cannot remove the bench spools\n", stderr);
  }

  // Reads a text table into t and writes it as a cache of the spool.
  void cache(const std::string& spool, const char* name, tableindex t, const std::string& text) {
    df_empty(t);
    std::string path = root + "/" + name + ".txt";
    write_file(path, text);
    if (!text.empty() && df_read(t, path.c_str()) != 0) std::abort();
    if (pag_write(spool.c_str(), name, t, nullptr) != 1) std::abort();
  }

  // The spool with this many messages and filter, loaded as the server's.
  void use(int spooled, bool duptime) {
    std::string spool = root + "/s" + std::to_string(spooled) + (duptime ? "d" : "");
    if (spool == current) return;
    pag_daemon_spooldir = spool;
    current = spool;
    struct stat st;
    if (stat(spool.c_str(), &st) == 0) {  // made by an earlier benchmark
      pag_daemoninit("bench", 1);
      return;
    }
    if (mkdir(spool.c_str(), 0700) != 0) std::abort();
    cache(spool, "rule.cache", pag_table_rule, rules());
    std::string devices =
        "lastclass class\nquorvd daemon email=ops@example.org\n"
        "lastdaemon daemon\nlastservice service\n";
    for (int p = 0; p < 50; ++p)
      devices += "p" + std::to_string(p) + " person driver=tapm number=9,555" +
                 std::to_string(1000 + p) + " pin=" + std::to_string(100000 + p) + "\n";
    cache(spool, "device.cache", pag_table_device, devices);
    cache(spool, "region.cache", pag_table_region, "east host1 4001 10\n");
    cache(spool, "filter.cache", pag_table_filter, duptime ? "newmsg deny duptime=300\n" : "");
    std::string members;
    for (int p = 0; p < 50; ++p) members += " expand=p" + std::to_string(p);
    cache(spool, "alias.cache", pag_table_alias, "all" + members + "\n");
    pag_daemoninit("bench", 1);

    // Earlier messages to the same persons with other texts.
    tableindex t = pag.table_msg_new;
    for (int id = 1; id <= spooled; ++id) {
      df_empty(t);
      df_row* r = df_addrow(t, -1);
      df_setivalue(t, pag_field_msg_id, r, -1, id);
      df_setsvalue(t, pag_field_msg_msg, r, -1, ("earlier message " + std::to_string(id)).c_str());
      df_setevalue(t, pag_field_msg_driver, r, -1, 4);
      df_setsvalue(t, pag_field_msg_deviceid, r, -1, ("p" + std::to_string(id % 50)).c_str());
      df_setevalue(t, pag_field_msg_display, r, -1, 0);
      df_setsvalue(t, pag_field_msg_pin, r, -1, std::to_string(100000 + id % 50).c_str());
      df_setsvalue(t, pag_field_msg_number, r, -1, "9,5551000");
      df_setivalue(t, pag_field_msg_ts, r, -1, static_cast<int32_t>(time(nullptr)));
      if (pag_msgqueuerow(spool.c_str(), t, r, 0) != PAG_QUEUE_OK) std::abort();
    }
    df_empty(t);
    // The message counter starts at 1: new numbers jump the spooled ones.
  }

  std::string encode(bool alias) {
    df_empty(req);
    df_row* r = df_addrow(req, -1);
    df_setevalue(req, pag_field_msg_action, r, -1, pag_code(pag_msgaction::newmsg));
    df_setsvalue(req, pag_field_msg_unixuname, r, -1, "ann");
    df_setsvalue(req, pag_field_msg_unixhost, r, -1, "ws1");
    df_setsvalue(req, pag_field_msg_deviceid, r, -1, alias ? "all" : "p7");
    df_setevalue(req, pag_field_msg_display, r, -1, 0);
    df_setsvalue(req, pag_field_msg_msg, r, -1, kText);
    std::string path = root + "/request.bin";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || df_streamwrite(req, fd, nullptr) != 1) std::abort();
    std::string bytes(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
    if (pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
      std::abort();
    close(fd);
    return bytes;
  }

  // One request through the dispatcher; the ids of the queued messages.
  std::vector<int> serve(const std::string& request) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
    if (write(sv[0], request.data(), request.size()) != static_cast<ssize_t>(request.size()))
      std::abort();
    pag_daemonaction(at, rt, sv[1]);
    close(sv[1]);
    df_empty(resp);
    if (df_streamread(resp, sv[0]) != DF_OK) std::abort();
    close(sv[0]);
    std::vector<int> ids;
    for (df_row* r = df_nextrow(resp, nullptr); r != nullptr; r = df_nextrow(resp, r)) {
      int32_t id = 0;
      int code = -1;
      df_getfirstevalue(resp, pag_field_msg_response, r, code);
      if (code != 0 || !df_getfirstivalue(resp, pag_field_msg_id, r, id)) std::abort();
      ids.push_back(id);
    }
    return ids;
  }

  void remove(const std::vector<int>& ids) {
    for (int id : ids) unlink((current + "/J" + std::to_string(id)).c_str());
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

void NewMsg(benchmark::State& state) {
  Bench& b = bench();
  const int recipients = static_cast<int>(state.range(0));
  b.use(static_cast<int>(state.range(1)), state.range(2) != 0);
  const std::string& request = recipients == 1 ? b.request1 : b.request50;
  for (auto _ : state) {
    std::vector<int> ids = b.serve(request);
    if (static_cast<int>(ids.size()) != recipients) std::abort();
    b.remove(ids);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["recipients/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * recipients, benchmark::Counter::kIsRate);
}

// The same message files written whole under a temporary name and renamed
// into place, then removed; with a duptime filter every spooled file is
// also opened and read once, as the duplicate test must.
void NewMsg_Baseline(benchmark::State& state) {
  Bench& b = bench();
  const int recipients = static_cast<int>(state.range(0));
  const bool duptime = state.range(2) != 0;
  b.use(static_cast<int>(state.range(1)), duptime);
  // One queued message file of this request, as the pipeline writes it.
  std::vector<int> ids = b.serve(b.request1);
  std::string bytes;
  {
    std::string path = b.current + "/J" + std::to_string(ids[0]);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
    close(fd);
  }
  b.remove(ids);
  const std::string tmp = b.current + "/T1";
  char buf[4096];
  for (auto _ : state) {
    if (duptime) {
      DIR* d = opendir(b.current.c_str());
      while (dirent* e = readdir(d)) {
        if (e->d_name[0] != 'J') continue;
        int fd = openat(dirfd(d), e->d_name, O_RDONLY | O_CLOEXEC);
        while (read(fd, buf, sizeof buf) > 0) {}
        close(fd);
      }
      closedir(d);
    }
    for (int k = 0; k < recipients; ++k) {
      int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::abort();
      close(fd);
      std::string target = b.current + "/J" + std::to_string(90000 + k);
      if (rename(tmp.c_str(), target.c_str()) != 0) std::abort();
    }
    for (int k = 0; k < recipients; ++k)
      unlink((b.current + "/J" + std::to_string(90000 + k)).c_str());
  }
  state.SetItemsProcessed(state.iterations());
}

void Args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"recipients", "spooled", "duptime"});
  for (int duptime : {0, 1})
    for (int spooled : {0, 1000, 10000})
      for (int recipients : {1, 50}) b->Args({recipients, spooled, duptime});
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(NewMsg)->Apply(Args);
BENCHMARK(NewMsg_Baseline)->Apply(Args);

}  // namespace
