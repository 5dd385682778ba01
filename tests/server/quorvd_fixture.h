// Test support of the server daemon: a home and a spool directory of the
// test's own, caches compiled by the built quorvutil, the built quorvd run
// as a user runs it (its argv, environment, standard error and exit
// status), requests sent to it over loopback as binary table streams, and
// the stand-in transmitter installed as <home>/BIN/quorvxmit.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "io/dmn.h"
#include "paging/pag.h"
#include "support/hash.h"
#include "support/str.h"
#include "support/utl.h"
#include "table/df.h"
#include "table/df_io.h"
#include "tests/testlib/log_capture.h"
#include "tests/testlib/process.h"
#include "tests/testlib/test_env.h"

namespace quorvd_test {

using namespace std::chrono_literals;

using quorv_test::Process;

// Whether some process has this pid (a zombie of another parent counts).
inline bool alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// The pid a pid or lock file names, -1 when there is none.
inline int pid_in(const std::string& path) {
  std::string text = quorv_test::read_file(path);
  if (text.empty()) return -1;
  return std::atoi(text.c_str());
}

// The lines of a text.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

class QuorvdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quorv_test::log_to_stderr();
    str_init(0);
    utl_init(0);
    utl_macrocnt = 0;
    std::signal(SIGCHLD, SIG_DFL);
    hash_init(0);
    df_init(0, 2);
    dmn_init(0);
    std::signal(SIGCHLD, SIG_DFL);
    pag_init(0);
    // The test is a client: its rows are checked by the server.
    pag_client_mode = 1;
    request_table = df_table(pag_format_msg, "test.request", 0);
    response_table = df_table(pag_format_msg, "test.response", 0);
    messages = df_table(pag_format_msg, "test.messages", 0);

    spool = dir.file("spool");
    home = dir.file("home");
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home + "/BIN").c_str(), 0755), 0);
    ASSERT_EQ(symlink(QUORVD_XMITSTUB, (home + "/BIN/quorvxmit").c_str()), 0);
    int fd = quorv_test::loopback_socket(port, 0);
    ASSERT_GE(fd, 0);
    close(fd);  // the server binds it next
  }
  void TearDown() override {
    pag_cleanup();
    df_cleanup();
    dmn_cleanup();
    hash_cleanup();
    utl_cleanup();
    str_cleanup();
  }

  static std::string bin(const char* program) { return quorv_test::bin_dir() + "/" + program; }

  // Compiles a text table into its cache with quorvutil, as an administrator
  // does; the quorvutil exit status.
  int compile(const std::string& table, const std::string& text) {
    std::string path = dir.file(table + ".txt");
    EXPECT_TRUE(quorv_test::write_file(path, text));
    Process util;
    util.start(bin("quorvutil"), {"quorvutil", "-compile", table, spool, path}, {},
               dir.file("quorvutil.out"));
    return util.wait();
  }

  // The device table of a small site: the server with an admin command
  // that records its summary, the given transmitter entries, and persons.
  static std::string devices(const std::string& transmitters = "",
                             const std::string& persons = "") {
    return "lastclass class\n"
           "quorvd daemon email=ops@localhost admincmd='echo admin %summary% >> events.log'\n" +
           transmitters +
           "lastdaemon daemon\n"
           "lastservice service\n"
           "ann person driver=tapm number=5551234 pin=1234567 pagertype=alpha\n" +
           persons;
  }

  // All five caches: the shipped rules, this site's region, no filter, an
  // alias for ann.
  void configure(const std::string& device_text) {
    std::string rules = quorv_test::read_file(std::string(QUORV_SOURCE_DIR) + "/sample/rule.txt");
    ASSERT_FALSE(rules.empty());
    ASSERT_EQ(compile("rule", rules), 0);
    ASSERT_EQ(compile("region", "local 127.0.0.1 " + std::to_string(port) + " 10\n"), 0);
    ASSERT_EQ(compile("device", device_text), 0);
    ASSERT_EQ(compile("filter", "\n"), 0);
    ASSERT_EQ(compile("alias", "staff expand=ann\n"), 0);
  }

  // Starts quorvd with -S, -H, -p and the log to standard error (-l -),
  // plus extra; interactive adds -i.  Waits until it listens (or ended).
  void start_server(Process& server, const std::vector<std::string>& extra = {},
                    bool interactive = true) {
    std::vector<std::string> args = {"quorvd", "-S", spool, "-H", home, "-p", std::to_string(port)};
    if (interactive) args.insert(args.end(), {"-i", "-l", "-"});
    args.insert(args.end(), extra.begin(), extra.end());
    server.start(bin("quorvd"), args, {}, output());
    quorv_test::wait_for([&] { return listening() || !server.running(); });
  }
  std::string output() const { return dir.file("quorvd.out"); }
  std::string server_output() const { return quorv_test::read_file(output()); }

  bool listening() const {
    int fd = connect_server();
    if (fd < 0) return false;
    close(fd);
    return true;
  }
  int connect_server() const {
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

  // Sends the rows (text lines of quorvalin.msg, each with its action) as
  // one request and reads the response table: its rows as text, or
  // nullopt when the server answered nothing readable.
  std::optional<std::vector<std::string>> request(const std::vector<std::string>& rows) {
    df_empty(request_table);
    df_empty(response_table);
    for (const std::string& line : rows) {
      std::string full = line + " unixuname=ann unixhost=localhost";
      int state = -1;
      std::unique_ptr<df_row> row;
      std::string err;
      EXPECT_EQ(df_readrow(request_table, 1, state, row, full.c_str(), -1, err), 0) << err;
    }
    int fd = connect_server();
    if (fd < 0) return std::nullopt;
    // A server killed meanwhile (the crash test) fails the write.
    int status =
        df_streamwrite(request_table, fd, nullptr) == 1 ? df_streamread(response_table, fd) : -1;
    close(fd);
    if (status != 0) return std::nullopt;
    std::vector<std::string> out;
    for (df_row* r = df_nextrow(response_table, nullptr); r; r = df_nextrow(response_table, r))
      out.push_back(df_writerowvalue(response_table, r, 0));
    return out;
  }

  // The response codes of the last answer, in row order.
  std::vector<int> response_codes() const {
    std::vector<int> out;
    for (df_row* r = df_nextrow(response_table, nullptr); r; r = df_nextrow(response_table, r)) {
      int code = -1;
      df_getfirstevalue(response_table, pag_field_msg_response, r, code);
      out.push_back(code);
    }
    return out;
  }

  // The error texts (the summaries) of the last answer, in row order.
  std::vector<std::string> response_errors() const {
    std::vector<std::string> out;
    for (df_row* r = df_nextrow(response_table, nullptr); r; r = df_nextrow(response_table, r)) {
      const char* text = "";
      df_getfirstsvalue(response_table, pag_field_msg_error, r, text);
      out.push_back(text);
    }
    return out;
  }

  // The message files J<id> of the spool, read into the messages table.
  int read_messages() {
    df_empty(messages);
    for (const std::string& name : message_files())
      EXPECT_EQ(pag_msgread(spoolfile(name).c_str(), messages), 1) << name;
    return df_tablerows(messages);
  }
  std::vector<std::string> message_files() const {
    std::vector<std::string> out;
    if (DIR* d = opendir(spool.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > 1 && name[0] == 'J' &&
            name.find_first_not_of("0123456789", 1) == std::string::npos)
          out.push_back(name);
      }
      closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // A string value of a message row.
  std::string message_text(int n, fieldindex fld) {
    df_row* prev = nullptr;
    const char* value = nullptr;
    df_row* row = df_findrow(messages, n, prev);
    if (row == nullptr || !df_getfirstsvalue(messages, fld, row, value)) return "";
    return value;
  }

  std::string events() const { return quorv_test::read_file(spool + "/events.log"); }
  std::string spoolfile(const std::string& name) const { return spool + "/" + name; }
  bool exists(const std::string& name) const { return access(spoolfile(name).c_str(), F_OK) == 0; }

  quorv_test::TempDir dir{"qsrv"};
  std::string spool, home;
  int port = 0;
  tableindex request_table = -1, response_table = -1, messages = -1;
};

}  // namespace quorvd_test
