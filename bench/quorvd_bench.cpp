// The server daemon under load: new-message requests per second through
// the built quorvd at 1, 8 and 32 clients at once, with the sample
// configuration and again with a device table of 15,000 persons, beside a
// bare fork-per-connection server that echoes each request back (the same
// accept, fork and bytes, and none of the work).  Every request forks the
// server, so its cost grows with the memory the server holds: the 15,000
// person runs report the server's resident size beside the size of its
// device cache.
//
// The caches are compiled by the built quorvutil; the server runs in the
// foreground (-i) on a port the system chose, and is killed at exit.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "io/dmn.h"
#include "paging/pag.h"
#include "support/err.h"
#include "support/hash.h"
#include "support/str.h"
#include "support/utl.h"
#include "table/df.h"
#include "table/df_io.h"

namespace {

constexpr int PERSONS = 15000;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs a program to its end; its exit status.
int run(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One request: the bytes out, the whole answer in (the server closes).
bool exchange(int port, const std::string& request) {
  int fd = connect_to(port);
  if (fd < 0) return false;
  bool ok = send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size());
  char buf[4096];
  ssize_t got, total = 0;
  while ((got = read(fd, buf, sizeof buf)) > 0) total += got;
  close(fd);
  return ok && total > 0;
}

std::vector<pid_t> servers;
void stop_servers() {
  for (pid_t pid : servers) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

// The process-wide set-up: the library packages (for the request bytes),
// a temporary home and the programs' directory.
struct Site {
  std::string bindir, root;
  std::string request;  // one newmsg request to ann, as a binary table stream

  Site() {
    static FILE* sink = std::fopen("/dev/null", "w");
    err_init("bench", 0, sink, "", "", "", "", "", "", nullptr);
    str_init(0);
    utl_init(0);
    hash_init(0);
    df_init(0, 2);
    dmn_init(0);
    dmn_setsignal(1);  // the programs this process runs are waited for by pid
    pag_init(0);
    pag_client_mode = 1;
    bindir = std::string(QUORV_BINARY_DIR) + "/BIN";
    char tmpl[] = "/tmp/qdbench.XXXXXX";
    root = mkdtemp(tmpl);
    request = make_request();
    std::atexit(stop_servers);
  }

  static std::string make_request() {
    tableindex t = df_table(pag_format_msg, "bench.request", 0);
    int state = -1;
    std::unique_ptr<df_row> row;
    std::string err;
    df_readrow(t, 1, state, row,
               "action=newmsg display=person deviceid=ann msg='benchmark page' unixuname=ann "
               "unixhost=localhost",
               -1, err);
    int fds[2];
    pipe2(fds, O_CLOEXEC);
    df_streamwrite(t, fds[1], nullptr);
    close(fds[1]);
    std::string bytes;
    char buf[4096];
    ssize_t got;
    while ((got = read(fds[0], buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(got));
    close(fds[0]);
    return bytes;
  }
};

Site& site() {
  static Site* s = new Site;
  return *s;
}

// The sample's device table, with persons of the sample's dial-out class added.
std::string device_table(int persons) {
  std::string text = read_all(std::string(QUORV_SOURCE_DIR) + "/sample/device.txt");
  for (int i = 0; i < persons; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "p%05d person class=skytel pin=%07d\n", i, 1000000 + i);
    text += line;
  }
  return text;
}

// A spool with the sample configuration (persons added to its device
// table) and no filter rows, and a server on it; its port.
struct Server {
  std::string spool;
  int port = 0;
  pid_t pid = -1;
  off_t device_cache = 0;

  explicit Server(int persons) {
    Site& s = site();
    spool = s.root + "/spool" + std::to_string(persons);
    mkdir(spool.c_str(), 0700);
    const std::string sample = std::string(QUORV_SOURCE_DIR) + "/sample/";
    std::ofstream(spool + ".device.txt") << device_table(persons);
    // No filter rows: the sample's duplicate test would refuse the same
    // text to ann after the first request.
    std::ofstream(spool + ".filter.txt") << "\n";
    const std::pair<const char*, std::string> tables[] = {{"rule", sample + "rule.txt"},
                                                          {"region", sample + "region.txt"},
                                                          {"device", spool + ".device.txt"},
                                                          {"alias", sample + "alias.txt"},
                                                          {"filter", spool + ".filter.txt"}};
    for (const auto& [table, file] : tables)
      if (run({s.bindir + "/quorvutil", "-compile", table, spool, file}) != 0) std::abort();
    struct stat st;
    stat((spool + "/device.cache").c_str(), &st);
    device_cache = st.st_size;

    port = free_port();
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      const std::string prog = s.bindir + "/quorvd";
      const std::string portarg = std::to_string(port);
      const std::string log = spool + ".log";
      execl(prog.c_str(), "quorvd", "-S", spool.c_str(), "-H", s.root.c_str(), "-p",
            portarg.c_str(), "-i", "-l", log.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    servers.push_back(pid);
    for (int i = 0; i < 1000; ++i) {
      int fd = connect_to(port);
      if (fd >= 0) {
        close(fd);
        break;
      }
      usleep(10000);
    }
  }

  // Removes the message files, so that each run starts from an empty queue.
  void clear_queue() const {
    DIR* d = opendir(spool.c_str());
    if (!d) return;
    while (dirent* e = readdir(d))
      if (e->d_name[0] == 'J') unlink((spool + "/" + e->d_name).c_str());
    closedir(d);
  }

  long resident_kb() const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
  }
};

Server& server(int persons) {
  static std::mutex mu;
  static Server* sample = nullptr;
  static Server* large = nullptr;
  std::lock_guard<std::mutex> lock(mu);
  Server*& s = persons == 0 ? sample : large;
  if (!s) s = new Server(persons);
  return *s;
}

void run_requests(benchmark::State& state, int port) {
  const std::string& request = site().request;
  int64_t served = 0, failed = 0;
  for (auto _ : state) {
    if (exchange(port, request))
      ++served;
    else
      ++failed;
  }
  state.SetItemsProcessed(served);
  state.counters["requests/s"] =
      benchmark::Counter(static_cast<double>(served), benchmark::Counter::kIsRate);
  state.counters["failed"] = benchmark::Counter(static_cast<double>(failed));
}

void BM_QuorvdNewmsg(benchmark::State& state) {
  const int persons = static_cast<int>(state.range(0));
  Server& s = server(persons);
  if (state.thread_index() == 0) s.clear_queue();
  run_requests(state, s.port);
  if (state.thread_index() == 0) {
    state.counters["server_rss_kb"] = static_cast<double>(s.resident_kb());
    state.counters["device_cache_kb"] = static_cast<double>(s.device_cache) / 1024.0;
  }
}
BENCHMARK(BM_QuorvdNewmsg)
    ->ArgName("persons")
    ->Arg(0)
    ->Arg(PERSONS)
    ->Threads(1)
    ->Threads(8)
    ->Threads(32)
    ->UseRealTime();

// The bare loop: accept, fork, the child reads the request stream (its
// 40-byte header names the body's size) and writes the same bytes back.
void echo_request(int fd) {
  char header[40];
  if (dmn_readblock(fd, header, sizeof header) != static_cast<int>(sizeof header)) return;
  uint32_t size = 0;
  std::memcpy(&size, header + 32, sizeof size);
  size = ntohl(size);
  if (size > (1u << 20)) return;
  std::string body(size, '\0');
  if (dmn_readblock(fd, body.data(), static_cast<int>(size)) != static_cast<int>(size)) return;
  dmn_write(fd, header, sizeof header);
  dmn_write(fd, body.data(), static_cast<int>(size));
}

int echo_port() {
  static std::once_flag once;
  static int port = 0;
  std::call_once(once, [] {
    site();
    port = free_port();
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const std::string portarg = std::to_string(port);
      dmn_setsignal(0);  // the request children are reaped as the server's are
      dmn_serverloop(portarg.c_str(), "tcp_number", echo_request, nullptr, nullptr);
    }
    servers.push_back(pid);
    for (int i = 0; i < 1000; ++i) {
      int fd = connect_to(port);
      if (fd >= 0) {
        close(fd);
        break;
      }
      usleep(10000);
    }
  });
  return port;
}

void BM_BareForkEcho(benchmark::State& state) { run_requests(state, echo_port()); }
BENCHMARK(BM_BareForkEcho)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

}  // namespace
