// quorv -M over a queue of 5,000 messages: the whole run of the built
// client (process start, option files, the request, decoding the answer,
// printing every line) beside the same listing request made in this
// process, which is the server's own listing time plus the transfer and
// the decode of the answer, without the client process around it.
//
// The server is the built quorvd in the foreground (-i) on a port the
// system chose, with the sample configuration compiled by quorvutil and no
// filter rows; the messages are queued through it, 100 recipients per
// request.  The client's registry and quorv.cf live in a temporary root.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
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
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "io/dmn.h"
#include "paging/pag.h"
#include "support/err.h"
#include "support/fil.h"
#include "support/hash.h"
#include "support/opt.h"
#include "support/str.h"
#include "support/utl.h"
#include "support/utl_nt.h"
#include "table/df.h"

namespace {

constexpr int MESSAGES = 5000;
constexpr int PER_REQUEST = 100;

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

// Runs a program to its end with standard output and error on /dev/null.
int run(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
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

pid_t server_pid = -1;
std::string site_root;
// At exit: the server stopped, the temporary root removed.
void stop_server() {
  if (server_pid > 0) {
    kill(server_pid, SIGKILL);
    waitpid(server_pid, nullptr, 0);
  }
  if (!site_root.empty()) std::filesystem::remove_all(site_root);
}

struct Site {
  std::string bindir, root, spool, home;
  int port = 0;
  tableindex action = -1, response = -1;

  Site() {
    static FILE* sink = std::fopen("/dev/null", "w");
    err_init("bench", 0, sink, "", "", "", "", "", "", nullptr);
    str_init(0);
    utl_init(0);
    fil_init(0);
    opt_init(0);
    hash_init(0);
    df_init(0, 2);
    dmn_init(0);
    dmn_setsignal(1);  // the programs this process runs are waited for by pid
    pag_init(0);
    pag_client_mode = 1;
    action = df_table(pag_format_msg, "bench.action", 0);
    response = df_table(pag_format_msg, "bench.response", 0);
    bindir = std::string(QUORV_BINARY_DIR) + "/BIN";
    char tmpl[] = "/tmp/qlbench.XXXXXX";
    root = mkdtemp(tmpl);
    site_root = root;
    spool = root + "/spool";
    home = root + "/home";
    mkdir(spool.c_str(), 0700);
    mkdir(home.c_str(), 0700);
    std::atexit(stop_server);
    port = free_port();
    compile();
    start_server();
    fill_queue();
    client_setup();
  }

  void compile() {
    const std::string sample = std::string(QUORV_SOURCE_DIR) + "/sample/";
    std::ofstream(root + "/region.txt") << "east 127.0.0.1 " << port << " 10\n"
                                        << "west 127.0.0.2 " << port << " 10\n";
    // No filter rows: the sample's duplicate test would refuse equal texts.
    std::ofstream(root + "/filter.txt") << "\n";
    const std::pair<const char*, std::string> tables[] = {
        {"rule", sample + "rule.txt"},     {"region", root + "/region.txt"},
        {"device", sample + "device.txt"}, {"alias", sample + "alias.txt"},
        {"filter", root + "/filter.txt"},
    };
    for (const auto& [table, file] : tables)
      if (run({bindir + "/quorvutil", "-compile", table, spool, file}) != 0) std::abort();
  }

  void start_server() {
    server_pid = fork();
    if (server_pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      const std::string prog = bindir + "/quorvd";
      const std::string portarg = std::to_string(port);
      const std::string log = root + "/quorvd.log";
      execl(prog.c_str(), "quorvd", "-S", spool.c_str(), "-H", home.c_str(), "-p", portarg.c_str(),
            "-i", "-l", log.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 1000; ++i) {
      int fd = -1;
      if (pag_clientopen("127.0.0.1", port, fd) == 0) {
        close(fd);
        return;
      }
      usleep(10000);
    }
    std::abort();
  }

  // Queues the messages through the server, to ann, each text its own.
  void fill_queue() {
    for (int sent = 0; sent < MESSAGES; sent += PER_REQUEST) {
      df_row* templ = pag_clientnewmsginit(pag.table_msg_temp);
      df_empty(action);
      for (int i = sent; i < sent + PER_REQUEST; ++i) {
        std::string text = "benchmark page " + std::to_string(i);
        pag_clientnewmsgperson(pag.table_msg_temp, templ, action, "ann", text.c_str(), nullptr);
      }
      if (pag_clientaction(action, -1, response, -1, nullptr, "127.0.0.1", port, 0) != 0)
        std::abort();
    }
  }

  // The client's installation directory in the registry of a root of its
  // own, and its server in quorv.cf there.
  void client_setup() {
    setenv("QUORV_PLATFORM_ROOT", (root + "/platform").c_str(), 1);
    mkdir((root + "/platform").c_str(), 0700);
    if (utl_ntregkeyinstall(PAG_CLIENT_REGKEY) != 1 ||
        utl_ntregvalueinstall(PAG_CLIENT_REGKEY, PAG_CLIENT_REGVALUE, home.c_str(),
                              UTL_NTREG_EXPANDSZ) != 1)
      std::abort();
    std::ofstream(home + "/quorv.cf") << "server 127.0.0.1\ntcpport " << port << "\n";
    pag_client_server = "127.0.0.1";
    pag_client_tcpport = port;
  }
};

Site& site() {
  static Site* s = new Site;
  return *s;
}

// The whole client run; the listing goes to /dev/null.
void BM_QuorvListAll(benchmark::State& state) {
  Site& s = site();
  const std::vector<std::string> args = {s.bindir + "/quorv", "-M"};
  int failed = 0;
  for (auto _ : state)
    if (run(args) != 0) ++failed;
  state.counters["messages"] = MESSAGES;
  state.counters["failed"] = failed;
  state.SetItemsProcessed(state.iterations() * MESSAGES);
}
BENCHMARK(BM_QuorvListAll)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same listing request from this process: the server's listing, the
// transfer and the decode.
void BM_ListRequestInProcess(benchmark::State& state) {
  Site& s = site();
  int listed = 0;
  for (auto _ : state) {
    tableindex data = -1;
    if (pag_clientlistmsg(s.response, pag_code(pag_msgaction::listmsgall), data) != 0)
      state.SkipWithError("listing request failed");
    listed = df_tablerows(data);
  }
  state.counters["messages"] = listed;
  state.SetItemsProcessed(state.iterations() * listed);
}
BENCHMARK(BM_ListRequestInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
