// Test support of the transmitter: a home and a spool directory of the
// test's own, caches compiled by the built quorvutil, message files
// spooled as the server writes them, and the built quorvxmit run as the
// server runs it (-S, -H, -C, -i), logging to a file the test reads.  For
// the whole system, the built quorvd serving the site and the built client
// quorv sending to it.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "io/dmn.h"
#include "paging/pag.h"
#include "support/fil.h"
#include "support/hash.h"
#include "support/str.h"
#include "support/utl.h"
#include "support/utl_nt.h"
#include "table/df.h"
#include "table/df_io.h"
#include "tests/testlib/log_capture.h"
#include "tests/testlib/process.h"
#include "tests/testlib/test_env.h"

namespace xmit_test {

using namespace std::chrono_literals;

using quorv_test::Process;

inline std::string bin(const char* program) { return quorv_test::bin_dir() + "/" + program; }

// A TCP connection to host:port is accepted.
inline bool accepts(int port, const char* host = "127.0.0.1") {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host, &addr.sin_addr);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// One installation: home, spool directory and its five caches.
class Site {
 public:
  explicit Site(const quorv_test::TempDir& dir, const std::string& name) : dir_(dir) {
    spool = dir.file(name + "_spool");
    home = dir.file(name + "_home");
    mkdir(spool.c_str(), 0700);
    mkdir(home.c_str(), 0755);
    mkdir((home + "/BIN").c_str(), 0755);
  }

  // Compiles a text table into its cache with quorvutil; its exit status.
  int compile(const std::string& table, const std::string& text) {
    std::string path = spool + "/../" + table + "_" + std::to_string(++compiles_) + ".txt";
    EXPECT_TRUE(quorv_test::write_file(path, text));
    Process util;
    util.start(bin("quorvutil"), {"quorvutil", "-compile", table, spool, path}, {},
               dir_.file("quorvutil.out"));
    return util.wait();
  }

  // The shipped rules, the regions given, the device table given, no
  // filter, and one alias.
  void configure(const std::string& regions, const std::string& devices,
                 const std::string& filters = "\n") {
    std::string rules = quorv_test::read_file(std::string(QUORV_SOURCE_DIR) + "/sample/rule.txt");
    ASSERT_FALSE(rules.empty());
    ASSERT_EQ(compile("rule", rules), 0);
    ASSERT_EQ(compile("region", regions), 0);
    ASSERT_EQ(compile("device", devices), 0);
    ASSERT_EQ(compile("filter", filters), 0);
    ASSERT_EQ(compile("alias", "staff expand=ann\n"), 0);
  }

  std::string file(const std::string& name) const { return spool + "/" + name; }
  bool exists(const std::string& name) const { return access(file(name).c_str(), F_OK) == 0; }
  std::vector<std::string> message_files() const {
    std::vector<std::string> out;
    if (DIR* d = opendir(spool.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 1 && n[0] == 'J' &&
            n.find_first_not_of("0123456789", 1) == std::string::npos)
          out.push_back(n);
      }
      closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string spool, home;

 private:
  const quorv_test::TempDir& dir_;
  int compiles_ = 0;
};

class XmitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quorv_test::log_to_stderr();
    str_init(0);
    utl_init(0);
    utl_macrocnt = 0;
    fil_init(0);
    hash_init(0);
    df_init(0, 2);
    dmn_init(0);
    std::signal(SIGCHLD, SIG_DFL);
    pag_init(0);
    pag_client_mode = 1;
    messages = df_table(pag_format_msg, "test.messages", 0);
    int fd = quorv_test::loopback_socket(server_port, 0);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  void TearDown() override {
    xmit.kill_now();
    pag_cleanup();
    df_cleanup();
    dmn_cleanup();
    hash_cleanup();
    fil_cleanup();
    utl_cleanup();
    str_cleanup();
  }

  // The region table of this site alone.
  std::string local_region() const {
    return "local 127.0.0.1 " + std::to_string(server_port) + " 10\n";
  }

  // The device table: the server, the transmitter entries, persons.
  static std::string devices(const std::string& transmitters, const std::string& persons = "") {
    return "lastclass class\n"
           "quorvd daemon email=ops@localhost\n" +
           transmitters +
           "lastdaemon daemon\n"
           "lastservice service\n"
           "ann person driver=snpp snpphost=127.0.0.1 snppport=1 pin=1234567 pagertype=alpha\n" +
           persons;
  }

  // Spools message id from a text line of quorvalin.msg (the queue fields
  // a server gives every message are added; queued with retries 0 unless
  // given).
  void spool_message(int id, const std::string& fields, Site* where = nullptr) {
    Site& s = where ? *where : site;
    std::string line =
        "id=" + std::to_string(id) + " server=localhost tcpport=" + std::to_string(server_port) +
        ((" " + fields).find(" status=") == std::string::npos ? " status=queued" : "") +
        ((" " + fields).find(" retries=") == std::string::npos ? " retries=0" : "") +
        " ts=" + std::to_string(std::time(nullptr)) + " uts=" + std::to_string(std::time(nullptr)) +
        " priority=1 egroup=" + std::to_string(id) + " unixuname=tester unixhost=localhost " +
        fields;
    df_empty(messages);
    int state = -1;
    std::unique_ptr<df_row> row;
    std::string err;
    ASSERT_EQ(df_readrow(messages, 1, state, row, line.c_str(), -1, err), 0) << err << ": " << line;
    df_row* r = df_nextrow(messages, nullptr);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(pag_write(s.spool.c_str(), ("J" + std::to_string(id)).c_str(), messages, r), 1);
  }

  // Reads message file name into the messages table; its row or nullptr.
  df_row* read_message(const std::string& name, Site* where = nullptr) {
    Site& s = where ? *where : site;
    df_empty(messages);
    if (pag_msgread(s.file(name).c_str(), messages) != 1) return nullptr;
    return df_nextrow(messages, nullptr);
  }
  std::string message_line(const std::string& name, Site* where = nullptr) {
    df_row* r = read_message(name, where);
    return r ? df_writerowvalue(messages, r, 0) : "";
  }

  // Starts quorvxmit for entry name as the server starts it, logging to
  // xmit.log at the debug level.
  void start_xmit(const std::string& name = "quorvxmit1", int debug = 3,
                  std::map<std::string, std::string> env = {}) {
    env["QUORV_PORT"] = std::to_string(server_port);
    xmit.start(bin("quorvxmit"),
               {"quorvxmit", "-S", site.spool, "-H", site.home, "-C", name, "-l", logpath(), "-x",
                std::to_string(debug), "-i"},
               env, dir.file("xmit.out"));
  }
  std::string logpath() const { return dir.file("xmit.log"); }
  std::string log() const {
    return quorv_test::read_file(logpath()) + quorv_test::read_file(dir.file("xmit.out"));
  }
  bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
  bool wait_logged(const std::string& text, std::chrono::milliseconds limit = 30s) {
    return quorv_test::wait_for([&] { return logged(text); }, limit);
  }
  // The first log line that holds text, without its line end; "" when none.
  std::string line_with(const std::string& text) const {
    const std::string all = log();
    const size_t at = all.find(text);
    if (at == std::string::npos) return "";
    const size_t begin = all.rfind('\n', at) == std::string::npos ? 0 : all.rfind('\n', at) + 1;
    const size_t end = all.find_first_of("\r\n", at);
    return all.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  }
  // How often text is logged.
  int count_logged(const std::string& text) const {
    const std::string all = log();
    int count = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
    return count;
  }
  // Each text is logged, after the one before it.
  bool logged_in_order(const std::vector<std::string>& texts) const {
    const std::string all = log();
    size_t at = 0;
    for (const std::string& text : texts) {
      at = all.find(text, at);
      if (at == std::string::npos) return false;
    }
    return true;
  }
  // The identifier text the log gives message file name (J<id>) of this
  // site's server, "" when the log has none.
  std::string ident_of(const std::string& name) const {
    const std::string all = log();
    const std::string head = "message " + name.substr(1) + "_";
    const std::string tail = "_" + std::to_string(server_port) + " ";
    for (size_t at = all.find(head); at != std::string::npos; at = all.find(head, at + 1)) {
      const size_t from = at + 8, end = all.find(' ', from);
      if (end != std::string::npos && all.compare(end - tail.size() + 1, tail.size(), tail) == 0)
        return all.substr(from, end - from);
    }
    return "";
  }
  // Stops the transmitter with SIGTERM; its exit status.
  int stop_xmit() {
    xmit.signal(SIGTERM);
    return xmit.wait();
  }
  // The identifier text of message id.
  std::string ident(int id) const {
    return std::to_string(id) + "_localhost_" + std::to_string(server_port);
  }

  quorv_test::TempDir dir{"qxmit"};
  Site site{dir, "a"};
  Process xmit;
  int server_port = 0;
  tableindex messages = -1;
};

// The whole system: quorvd serving the site (with -i it starts no
// transmitter: the test starts them), and the built client quorv, which
// finds its installation through the registry of a platform root of the
// test's own and its server in the installation's quorv.cf.
class ChainTest : public XmitTest {
 protected:
  // Starts quorvd for where on port, its output in out; false (with the
  // output reported) when it does not listen.
  [[nodiscard]] bool start_server(Process& server, Site& where, int port, const std::string& out) {
    server.start(bin("quorvd"),
                 {"quorvd", "-S", where.spool, "-H", where.home, "-p", std::to_string(port), "-i",
                  "-l", "-"},
                 {}, dir.file(out));
    if (quorv_test::wait_for([&] { return accepts(port) || !server.running(); }) &&
        server.running())
      return true;
    ADD_FAILURE() << "quorvd did not start: " << quorv_test::read_file(dir.file(out));
    return false;
  }
  [[nodiscard]] bool start_server() {
    return start_server(server, site, server_port, "quorvd.out");
  }
  std::string server_out() const { return quorv_test::read_file(dir.file("quorvd.out")); }

  // Runs quorv with args as a user does; its exit status, its output in
  // client_out().
  int send(const std::vector<std::string>& args) {
    const std::string root = dir.file("root");
    if (access(root.c_str(), F_OK) != 0) {
      EXPECT_EQ(mkdir(root.c_str(), 0755), 0);
      setenv("QUORV_PLATFORM_ROOT", root.c_str(), 1);
      EXPECT_EQ(utl_ntregkeyinstall(PAG_CLIENT_REGKEY), 1);
      EXPECT_EQ(utl_ntregvalueinstall(PAG_CLIENT_REGKEY, PAG_CLIENT_REGVALUE, site.home.c_str(),
                                      UTL_NTREG_EXPANDSZ),
                1);
      EXPECT_TRUE(quorv_test::write_file(
          site.home + "/quorv.cf",
          "server 127.0.0.1\ntcpport " + std::to_string(server_port) + "\n"));
    }
    std::vector<std::string> argv{"quorv"};
    argv.insert(argv.end(), args.begin(), args.end());
    Process client;
    client.start(bin("quorv"), argv, {{"QUORV_PLATFORM_ROOT", root}, {"HOME", dir.path()}},
                 dir.file("quorv.out"));
    return client.wait();
  }
  std::string client_out() const { return quorv_test::read_file(dir.file("quorv.out")); }

  // Stops the server with SIGTERM; its exit status.
  int stop_server() {
    server.signal(SIGTERM);
    return server.wait();
  }

  Process server;
};

}  // namespace xmit_test
