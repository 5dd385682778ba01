// The forking server loop: connections per second on loopback with 1, 8
// and 32 clients at once.  Each connection is accepted, forked, answered
// with one line by its child and closed, as a request to the server is.
// The listen backlog is 5, so with many clients some connections wait for
// a SYN retry; the rate shows that cost too.  A connection whose handshake
// the full backlog dropped for good never gets its answer: the client gives
// up after a 3-second receive time-out and counts it under "lost".
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "io/dmn.h"
#include "support/err.h"
#include "support/str.h"

namespace {

int port_pipe = -1;

void report_port(int listenfd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(listenfd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  (void)!write(port_pipe, &port, sizeof port);
}

void answer(int fd) { dmn_write(fd, "ok\n", 3); }

pid_t server_pid = -1;
std::string server_port;

void stop_server() {
  if (server_pid > 0) {
    kill(server_pid, SIGKILL);
    waitpid(server_pid, nullptr, 0);
  }
}

// Starts the server process once, on a port the system chose.
void start_server() {
  static std::once_flag once;
  std::call_once(once, [] {
    static FILE* sink = std::fopen("/dev/null", "w");
    err_init("bench", 0, sink, "", "", "", "", "", "", nullptr);
    str_init(0);
    dmn_init(0);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) std::abort();
    server_pid = fork();
    if (server_pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(fds[0]);
      port_pipe = fds[1];
      dmn_setlistenhook(report_port);
      dmn_serverloop("0", "tcp_number", answer, nullptr, nullptr);
    }
    close(fds[1]);
    int port = 0;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 10000) != 1 || read(fds[0], &port, sizeof port) != sizeof port) std::abort();
    close(fds[0]);
    server_port = std::to_string(port);
    std::atexit(stop_server);
  });
}

void BM_ServerLoopConnections(benchmark::State& state) {
  if (state.thread_index() == 0) start_server();
  int64_t served = 0, lost = 0;
  for (auto _ : state) {
    int fd = dmn_clientconnect(server_port.c_str(), "tcp_number", "127.0.0.1");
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

BENCHMARK(BM_ServerLoopConnections)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

}  // namespace
