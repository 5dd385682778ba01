// quorvxmit: (a) the spool work of one pass (scan taking each message's
// lock, filter by driver, sort, unlock) over 100, 1,000 and 10,000 queued
// messages, beside a bare directory read plus one read of each file; (b)
// SNPP pages per second through the io/snpp.h calls the SNPP driver makes
// per message (open, job, quit, close) to Net::SNPP::Server, beside raw
// protocol round trips (connect, PAGE, MESS, SEND, QUIT over a plain
// socket) on the same server.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "io/dmn.h"
#include "io/snpp.h"
#include "paging/pag.h"
#include "support/err.h"
#include "support/fil.h"
#include "support/hash.h"
#include "support/str.h"
#include "support/utl.h"
#include "table/df.h"
#include "table/df_io.h"

namespace {

// The packages, the queue rules and one message row, set up once.
struct Bench {
  std::string root;
  // An index into the paging package's tables, with row pointing at a row inside that table. The
  // benchmarks share this one row, so a method that changes a field for its own use has to put it
  // back.
  tableindex msgs = -1;
  df_row* row = nullptr;
  std::string bytes;  // the message file of row

  Bench() {
    // The stream is static and never closed here, so the pointer handed to err_init stays valid
    // for the rest of the process, while the static Bench and Peer objects are being destroyed
    // too.
    static FILE* sink = std::fopen("/dev/null", "w");
    err_init("bench", 0, sink, "", "", "", "", "", "", nullptr);
    str_init(0);
    utl_init(0);
    fil_init(0);
    hash_init(0);
    dmn_init(0);
    df_init(0, 2);
    pag_init(0);
    char templ[] = "/tmp/qspoolbench.XXXXXX";
    if (!mkdtemp(templ)) std::abort();
    root = templ;
    std::string rules;
    // The optional list is built from the message format itself, so a field added to the format is
    // allowed by the rules without a change here. The three names skipped are the ones each rule
    // lists as required.
    const df_formatdef& fmt = df_formatdefof(pag_format_msg);
    std::string optional;
    for (int f = 0; f < fmt.fieldcnt; ++f) {
      const std::string& name = fmt.fields[static_cast<size_t>(f)].name;
      if (name != "id" && name != "msg" && name != "driver") optional += " optional=" + name;
    }
    for (const char* kind : {"touch", "snpp", "tapm", "tapd"})
      rules += std::string("msg.queue.") + kind +
               " quorvalin.msg required=id required=msg required=driver" + optional + "\n";
    std::string rulefile = root + "/rule.txt";
    write(rulefile, rules);
    if (df_read(pag_table_rule, rulefile.c_str()) != 0) std::abort();

    msgs = pag.table_msg_temp;
    row = df_addrow(msgs, -1);
    df_setivalue(msgs, pag_field_msg_id, row, -1, 1);
    df_setsvalue(msgs, pag_field_msg_msg, row, -1,
                 "Server pagesrv: disk /var is 97% full, please call 555-0100");
    df_setevalue(msgs, pag_field_msg_driver, row, -1, 4);
    df_setsvalue(msgs, pag_field_msg_deviceid, row, -1, "bob");
    df_setevalue(msgs, pag_field_msg_display, row, -1, 0);
    df_setsvalue(msgs, pag_field_msg_pin, row, -1, "1234567");
    df_setsvalue(msgs, pag_field_msg_number, row, -1, "9,5551234");
    df_setsvalue(msgs, pag_field_msg_unixuname, row, -1, "ann");
    df_setsvalue(msgs, pag_field_msg_unixhost, row, -1, "ws1");
    df_setsvalue(msgs, pag_field_msg_server, row, -1, "pagesrv");
    df_setivalue(msgs, pag_field_msg_tcpport, row, -1, 4001);
    df_setivalue(msgs, pag_field_msg_ts, row, -1, 1000000000);
    df_setivalue(msgs, pag_field_msg_uts, row, -1, 1000000000);
    df_setivalue(msgs, pag_field_msg_retries, row, -1, 0);
    df_setivalue(msgs, pag_field_msg_maxretries, row, -1, 10);
    // Writing the row once and reading the file back gives the exact bytes a message file holds,
    // without repeating the format here. It comes after the rules are loaded and the row is
    // filled.
    std::string dir = fresh("enc");
    if (!pag_write(dir.c_str(), "J1", msgs, row)) std::abort();
    bytes = read(dir + "/J1");
  }
  ~Bench() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  // An empty spool directory of its own.
  std::string fresh(const std::string& name) {
    std::string dir = root + "/" + name;
    // Whatever an earlier call left under this name is dropped first. The library may run a
    // benchmark function several times while it settles the iteration count, and each run must
    // start with an empty directory.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directory(dir);
    return dir;
  }
  // A spool directory with message files J<first> .. J<first+n-1>.
  std::string with_messages(const std::string& name, int first, int n) {
    std::string dir = fresh(name);
    // The same row is queued n times with only its id changed, so the files differ in little else.
    // With first = 1 and n = 100 this queues ids 1 to 100.
    for (int id = first; id < first + n; ++id) {
      df_setivalue(msgs, pag_field_msg_id, row, -1, id);
      if (pag_msgqueuerow(dir.c_str(), msgs, row, 0) != PAG_QUEUE_OK) std::abort();
    }
    // Sets the shared row back to the id it was built with.
    df_setivalue(msgs, pag_field_msg_id, row, -1, 1);
    return dir;
  }
  static void write(const std::string& path, const std::string& data) {
    FILE* f = std::fopen(path.c_str(), "we");
    if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size()) std::abort();
    std::fclose(f);
  }
  static std::string read(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f) std::abort();
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
  }
};

// Built on first use. Peer's constructor calls this function, so Bench is finished before Peer and
// destroyed after it: the server is stopped before the directory holding its record path is
// removed.
Bench& bench() {
  static Bench b;
  return b;
}

// Reads a whole file by descriptor, as the stream reader does.
size_t slurp(int dirfd, const char* name) {
  // Opening relative to the directory descriptor avoids building a full path for each file. A file
  // that cannot be opened counts as 0 bytes.
  int fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[4096];
  size_t total = 0;
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) total += static_cast<size_t>(n);
  close(fd);
  return total;
}

// ---- (a) one pass over the spool ----

void BM_XmitPass(benchmark::State& state) {
  Bench& b = bench();
  const int n = static_cast<int>(state.range(0));
  std::string dir = b.with_messages("pass" + std::to_string(n), 1, n);
  tableindex t = pag.table_msg_new;
  const int mask = pag_code(pag_driver::touch) + pag_code(pag_driver::snpp) +
                   pag_code(pag_driver::tapm) + pag_code(pag_driver::tapd);
  for (auto _ : state) {
    // The row count is compared with n after the scan, so the table has to start empty in each
    // iteration.
    df_empty(t);
    if (!pag_msgscan(dir.c_str(), t, -1, 1) || df_tablerows(t) != n) {
      state.SkipWithError("the scan did not lock and read every message");
      break;
    }
    pag_queuefilter(t, mask);
    std::unique_ptr<df_sortindex> order = df_sort(t, pag_cb_queuesort);
    benchmark::DoNotOptimize(order.get());
    // The next iteration scans the same files and must be able to lock them all again, so each
    // lock is released within the pass. The ids 1 to n are those given to with_messages above.
    for (int id = 1; id <= n; ++id) pag_unlock(dir.c_str(), id);
  }
  // The table belongs to the paging package, so the last pass's rows are not left in it, nor those
  // of a scan that failed and broke out of the loop.
  df_empty(t);
  state.SetItemsProcessed(state.iterations() * n);
  state.SetComplexityN(n);
}
BENCHMARK(BM_XmitPass)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_XmitPass_Baseline(benchmark::State& state) {
  Bench& b = bench();
  const int n = static_cast<int>(state.range(0));
  std::string dir = b.with_messages("passbase" + std::to_string(n), 1, n);
  for (auto _ : state) {
    DIR* d = opendir(dir.c_str());
    int files = 0;
    while (dirent* e = readdir(d)) {
      // Skips "." and ".." and whatever else is not a message file, so that the count can be held
      // against n.
      if (e->d_name[0] != 'J') continue;
      benchmark::DoNotOptimize(slurp(dirfd(d), e->d_name));
      ++files;
    }
    closedir(d);
    if (files != n) {
      state.SkipWithError("the listing did not show every message");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetComplexityN(n);
}
BENCHMARK(BM_XmitPass_Baseline)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// ---- (b) SNPP pages ----

// Net::SNPP::Server on a loopback port, started once for the run.
struct Peer {
  pid_t pid = -1;
  int port = -1;
  Peer() {
    std::string record = bench().root + "/pages";
    int out[2];
    // Both ends close on exec, so the server does not inherit them. The copy that dup2 makes on
    // descriptor 1 lacks the flag and stays open as the server's standard output.
    if (pipe2(out, O_CLOEXEC) < 0) std::abort();
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      std::string script = std::string(QUORV_SOURCE_DIR) + "/tests/io/snpp_peer.pl";
      execlp("perl", "perl", script.c_str(), record.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent must drop its own write end, or a child that exits early would never show as end
    // of file and the loop below would sit out its timeout.
    close(out[1]);
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    // The server reports its port as a line of text, which may arrive in pieces, so reading goes
    // on until a newline. The 20 seconds apply to each wait, not to the whole start.
    while (line.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
      char buf[64];
      ssize_t r = ::read(out[0], buf, sizeof buf);
      if (r <= 0) break;
      line.append(buf, static_cast<size_t>(r));
    }
    close(out[0]);
    // A line "43817" gives 43817. If the child ended or timed out without output, the empty line
    // gives 0, which the benchmarks treat as not started.
    port = std::atoi(line.c_str());
  }
  ~Peer() {
    // After a failed fork pid is -1, and kill(-1) would signal every process the user may signal.
    if (pid > 0) {
      kill(pid, SIGTERM);
      int st;
      waitpid(pid, &st, 0);
    }
  }
};

Peer& peer() {
  static Peer p;
  return p;
}

void BM_SnppPage(benchmark::State& state) {
  bench();
  // The static initializer runs snpp_init once, however often the library calls this function, and
  // only after bench() has set up the other packages.
  static bool init = (snpp_init(0), true);
  (void)init;
  const int port = peer().port;
  if (port <= 0) {
    state.SkipWithError("the SNPP peer did not start");
    return;
  }
  for (auto _ : state) {
    if (!snpp_open(port, "127.0.0.1")) {
      state.SkipWithError("connect failed");
      break;
    }
    int r = snpp_job(port, "127.0.0.1", "5551212", "disk /var is 97% full");
    // The quit is skipped after SNPP_ERROR, but the close happens whatever the result. The result
    // is tested only after that, so a refused page leaves no connection open when the loop ends.
    if (r != SNPP_ERROR) snpp_quit(port, "127.0.0.1");
    snpp_close(port, "127.0.0.1");
    if (r != SNPP_OK) {
      state.SkipWithError("page refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
// Much of a page is spent waiting for the server process, which this process's CPU time would not
// show, so real time decides the iteration count and the rate.
BENCHMARK(BM_SnppPage)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Reads one reply line; its code, or -1.
int reply(int fd) {
  // Reads one byte at a time so that nothing beyond the newline is taken from the next reply. For
  // "250 ok\r\n" atoi stops at the space and gives 250. End of file or a read error gives -1.
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1) {
    if (c == '\n') return std::atoi(line.c_str());
    line += c;
  }
  return -1;
}
bool say(int fd, const std::string& text) {
  // A short write counts as a failure, just as an error does.
  return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void BM_SnppPage_Baseline(benchmark::State& state) {
  bench();
  const int port = peer().port;
  if (port <= 0) {
    state.SkipWithError("the SNPP peer did not start");
    return;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (auto _ : state) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The chain sends each command only after the previous reply has been read and accepted, and
    // stops at the first failure. Integer division accepts the whole 2xx class: 250 / 100 is 2,
    // while 550 gives 5 and a lost connection's -1 gives 0.
    bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              reply(fd) == 220 && say(fd, "PAGE 5551212\r\n") && reply(fd) / 100 == 2 &&
              say(fd, "MESS disk /var is 97% full\r\n") && reply(fd) / 100 == 2 &&
              say(fd, "SEND\r\n") && reply(fd) / 100 == 2 && say(fd, "QUIT\r\n") &&
              reply(fd) / 100 == 2;
    if (fd >= 0) close(fd);
    if (!ok) {
      state.SkipWithError("raw page failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SnppPage_Baseline)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
