// Client requests: round trips per second against a server on loopback
// that answers at once, beside a bare loop doing the same I/O (connect,
// write the same request bytes, read the same answer bytes, close).  The
// ratio is the cost of the request package: building the action row,
// encoding it, decoding the answer into the response table.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "io/dmn.h"
#include "paging/pag.h"
#include "support/err.h"
#include "support/fil.h"
#include "support/hash.h"
#include "support/opt.h"
#include "support/str.h"
#include "support/utl.h"
#include "table/df_io.h"

namespace {

pid_t server_pid = -1;
int server_port = 0;
tableindex response = -1;
std::string request_bytes;  // what the client sends for a lock request
std::string answer_bytes;   // the server's one response row

void stop_server() {
  if (server_pid > 0) {
    kill(server_pid, SIGKILL);
    waitpid(server_pid, nullptr, 0);
  }
}

bool read_exact(int fd, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, buf + got, n - got);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool write_all(int fd, const char* data, size_t n) {
  size_t put = 0;
  while (put < n) {
    ssize_t w = send(fd, data + put, n - put, MSG_NOSIGNAL);
    if (w <= 0) return false;
    put += static_cast<size_t>(w);
  }
  return true;
}

// The server: one connection at a time, one request stream read (header,
// then the body it announces), the canned answer written, closed.
[[noreturn]] void serve(int listenfd) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::string buf;
  for (;;) {
    int c = accept(listenfd, nullptr, nullptr);
    if (c < 0) continue;
    char header[MESSAGE_HEADER_SIZE];
    if (read_exact(c, header, sizeof header)) {
      uint32_t size = 0;
      for (int i = 32; i < 36; ++i) size = size << 8 | static_cast<unsigned char>(header[i]);
      buf.resize(size);
      if (read_exact(c, buf.data(), size)) write_all(c, answer_bytes.data(), answer_bytes.size());
    }
    close(c);
  }
}

// The table as one stream, through a file.
std::string encode(tableindex t) {
  char path[] = "/tmp/qbenchXXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || df_streamwrite(t, fd, nullptr) != 1) std::abort();
  off_t size = lseek(fd, 0, SEEK_END);
  std::string out(static_cast<size_t>(size), '\0');
  if (pread(fd, out.data(), out.size(), 0) != size) std::abort();
  close(fd);
  unlink(path);
  return out;
}

void setup() {
  static std::once_flag once;
  std::call_once(once, [] {
    static FILE* sink = std::fopen("/dev/null", "w");
    err_init("bench", 0, sink, "", "", "", "", "", "", nullptr);
    str_init(0);
    utl_init(0);
    fil_init(0);
    opt_init(0);
    hash_init(0);
    dmn_init(0);
    df_init(0, 2);
    pag_init(0);
    response = df_table(pag_format_msg, "bench.response", 0);

    // The canned answer: one response row as the server builds it.
    tableindex t = pag.table_msg_new;
    df_row* row = df_addrow(t, -1);
    df_setevalue(t, pag_field_msg_action, row, -1, pag_code(pag_msgaction::lock));
    df_setsvalue(t, pag_field_msg_unixuname, row, -1, pag_myuname.c_str());
    df_setsvalue(t, pag_field_msg_unixhost, row, -1, pag_myhost.c_str());
    df_setsvalue(t, pag_field_msg_server, row, -1, "127.0.0.1");
    df_setivalue(t, pag_field_msg_tcpport, row, -1, 4001);
    df_setevalue(t, pag_field_msg_response, row, -1, 0);
    df_setsvalue(t, pag_field_msg_error, row, -1, "tables locked");
    answer_bytes = encode(t);
    df_empty(t);

    int listenfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (listenfd < 0 || bind(listenfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        listen(listenfd, SOMAXCONN) != 0 ||
        getsockname(listenfd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
      std::abort();
    server_port = ntohs(sa.sin_port);
    server_pid = fork();
    if (server_pid == 0) serve(listenfd);
    close(listenfd);
    std::atexit(stop_server);

    // The client: one server, as quorv -S 127.0.0.1 -p <port> would have it.
    char home[] = "/tmp/qbenchhomeXXXXXX";
    if (mkdtemp(home) == nullptr) std::abort();
    pag_clientinit(home, nullptr, nullptr, "127.0.0.1", server_port);
    rmdir(home);

    // The bytes of the same request, for the bare loop.
    df_empty(pag.table_msg_temp);
    row = df_addrow(pag.table_msg_temp, -1);
    df_setevalue(pag.table_msg_temp, pag_field_msg_action, row, -1, pag_code(pag_msgaction::lock));
    df_setsvalue(pag.table_msg_temp, pag_field_msg_unixuname, row, -1, pag_myuname.c_str());
    df_setsvalue(pag.table_msg_temp, pag_field_msg_unixhost, row, -1, pag_myhost.c_str());
    request_bytes = encode(pag.table_msg_temp);
  });
}

void BM_ClientLockRequest(benchmark::State& state) {
  setup();
  for (auto _ : state) {
    int rc = pag_clientlock(response, pag_code(pag_msgaction::lock));
    if (rc != 0 || df_tablerows(response) != 1) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BareRoundTrip(benchmark::State& state) {
  setup();
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(server_port));
  std::string answer(answer_bytes.size(), '\0');
  for (auto _ : state) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
              write_all(fd, request_bytes.data(), request_bytes.size()) &&
              read_exact(fd, answer.data(), answer.size());
    if (fd >= 0) close(fd);
    if (!ok) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_BareRoundTrip)->UseRealTime();
BENCHMARK(BM_ClientLockRequest)->UseRealTime();

}  // namespace
