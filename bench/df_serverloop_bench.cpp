// The forking server loop with the table engine's tables held in the
// parent: connections per second when the server process holds a
// 15,000-row device-like table, beside the same loop whose parent holds an
// empty one (the baseline, measured in the same run).  Each connection is
// accepted, forked, answered with one line by its child, which then ends
// with exit as a request child does; a child that freed the inherited rows
// at exit would copy the parent's heap and fall far behind the baseline.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include "io/dmn.h"
#include "support/err.h"
#include "support/hash.h"
#include "support/str.h"
#include "support/utl.h"
#include "table/df.h"

namespace {

constexpr int kHeldRows = 15000;

int port_pipe = -1;

void report_port(int listenfd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(listenfd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  (void)!write(port_pipe, &port, sizeof port);
}

void answer(int fd) { dmn_write(fd, "ok\n", 3); }

// Fills a table as the server's device table is filled: a unique id, a
// display text and a few options per row.
void hold_rows(int rows) {
  formatindex f = df_format("b.device", 8, nullptr, nullptr);
  df_sfield(f, "deviceid", COLUMN, 0, 0, 0, 1, nullptr, "");
  df_sfield(f, "display", COLUMN, 0, 0, 0, 0, nullptr, "");
  df_sfield(f, "name", NAMEVALUE, 1, 0, 1, 0, nullptr, "");
  df_sfield(f, "pin", NAMEVALUE, 1, 0, 1, 0, nullptr, "");
  df_ifield(f, "maxlen", NAMEVALUE, 1, 0, 1, 0, 0, nullptr, 80, 0, 0);
  df_formatcheck(f);
  tableindex t = df_table(f, "b.devices", rows > 0 ? rows : 1);
  for (int i = 0; i < rows; ++i) {
    std::string id = "person" + std::to_string(i);
    df_row* r = df_addrow(t, -1);
    df_setsvalue(t, 0, r, 0, id.c_str());
    df_setsvalue(t, 1, r, 1, "person");
    df_setsvalue(t, 2, r, -1, ("Person Number " + std::to_string(i)).c_str());
    df_setsvalue(t, 3, r, -1, std::to_string(100000 + i).c_str());
    df_setivalue(t, 4, r, -1, 80 + i % 160);
  }
}

struct Server {
  pid_t pid = -1;
  std::string port;
};

// Starts a server process whose parent holds a table of the given rows, on
// a port the system chose.  It dies with the benchmark program.
Server start_server(int rows) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) < 0) std::abort();
  Server s;
  s.pid = fork();
  if (s.pid < 0) std::abort();
  if (s.pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(fds[0]);
    static FILE* sink = std::fopen("/dev/null", "we");
    err_init("bench", 0, sink, "", "", "", "", "", "", nullptr);
    str_init(0);
    utl_init(0);
    hash_init(0);
    dmn_init(0);
    df_init(0, 2);
    hold_rows(rows);
    port_pipe = fds[1];
    dmn_setlistenhook(report_port);
    dmn_serverloop("0", "tcp_number", answer, nullptr, nullptr);
  }
  close(fds[1]);
  int port = 0;
  // Filling the table takes a moment before the server listens.
  pollfd p{fds[0], POLLIN, 0};
  if (poll(&p, 1, 60000) != 1 || read(fds[0], &port, sizeof port) != sizeof port) std::abort();
  close(fds[0]);
  s.port = std::to_string(port);
  return s;
}

Server empty_server, held_server;

void stop_servers() {
  for (Server* s : {&empty_server, &held_server}) {
    if (s->pid <= 0) continue;
    kill(s->pid, SIGKILL);
    waitpid(s->pid, nullptr, 0);
  }
}

// Both servers start once, before the first benchmark runs.
const Server& server(bool held) {
  static bool started = [] {
    static FILE* sink = std::fopen("/dev/null", "we");
    err_init("bench", 0, sink, "", "", "", "", "", "", nullptr);
    str_init(0);
    dmn_init(0);
    empty_server = start_server(0);
    held_server = start_server(kHeldRows);
    std::atexit(stop_servers);
    return true;
  }();
  (void)started;
  return held ? held_server : empty_server;
}

void run_connections(benchmark::State& state, bool held) {
  // Every thread waits for the servers' one start.
  const std::string port = server(held).port;
  int64_t served = 0, lost = 0;
  for (auto _ : state) {
    int fd = dmn_clientconnect(port.c_str(), "tcp_number", "127.0.0.1");
    if (fd < 0) {
      state.SkipWithError("connect failed");
      break;
    }
    timeval limit{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char line[16];
    if (dmn_read(fd, line, sizeof line) == 2)
      ++served;
    else
      ++lost;
    close(fd);
  }
  state.SetItemsProcessed(served);
  state.counters["connections/s"] =
      benchmark::Counter(static_cast<double>(served), benchmark::Counter::kIsRate);
  state.counters["lost"] = benchmark::Counter(static_cast<double>(lost));
}

// The baseline: the parent's table is empty.
void BM_ServerLoopEmptyParent(benchmark::State& state) { run_connections(state, false); }
// The parent holds 15,000 rows.
void BM_ServerLoopHeld15000(benchmark::State& state) { run_connections(state, true); }

BENCHMARK(BM_ServerLoopEmptyParent)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_ServerLoopHeld15000)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
