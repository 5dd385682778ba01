// Test support of the command-line client: runs the built quorv as a user
// does (argv, standard input through a pipe or a pseudo-terminal, standard
// output and standard error collected, exit status) against scripted fake
// servers on loopback addresses, in a fresh platform root whose registry
// names the test's installation directory.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "paging/pag.h"
#include "support/utl_nt.h"
#include "tests/paging/pag_client_fixture.h"
#include "tests/testlib/pty.h"
#include "tests/testlib/test_env.h"

namespace quorv_client_test {

using pag_test::answer_with;
using pag_test::ClosedPort;
using pag_test::FakeServer;
using pag_test::Reply;

struct QuorvRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

class QuorvTest : public pag_test::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    // The canned tables are built here as a server would send them.
    pag_client_mode = 1;
    ASSERT_EQ(utl_ntregkeyinstall(PAG_CLIENT_REGKEY), 1);
    ASSERT_EQ(utl_ntregvalueinstall(PAG_CLIENT_REGKEY, PAG_CLIENT_REGVALUE, home().c_str(),
                                    UTL_NTREG_EXPANDSZ),
              1);
  }
  void TearDown() override {
    servers_.clear();
    ClientTest::TearDown();
  }

  static std::string program() { return quorv_test::bin_dir() + "/quorv"; }

  // A fake server on addr that plays the replies, one per connection.
  FakeServer& server(std::vector<Reply> replies, const char* addr = "127.0.0.1") {
    std::string tag = "srv" + std::to_string(servers_.size());
    servers_.push_back(std::make_unique<FakeServer>(addr, std::move(replies), recdir(), tag));
    EXPECT_TRUE(servers_.back()->ok());
    return *servers_.back();
  }
  // A fake server that quorv.cf names as the client's server.
  FakeServer& use_server(std::vector<Reply> replies, const std::string& more_options = "") {
    FakeServer& s = server(std::move(replies));
    write_home_cf("server 127.0.0.1\ntcpport " + std::to_string(s.port()) + "\n" + more_options);
    return s;
  }

  // The request rows of every request a server read, one list per request.
  std::vector<std::vector<std::string>> requests_of(const FakeServer& s) {
    std::vector<std::vector<std::string>> out;
    for (const std::string& stream : s.requests()) out.push_back(request_rows(stream));
    return out;
  }
  // The values every new-message row of this client begins with.
  static std::string head(const char* action) {
    return std::string("action=") + action + " unixhost=" + pag_myhost +
           " unixuname=" + pag_myuname + " ";
  }
  // The requester's values as a single-row request carries them.
  static std::string requester() { return "unixuname=" + pag_myuname + " unixhost=" + pag_myhost; }

  // A table of the format read from text table lines, as one stream.
  std::string stream_of(formatindex f, const std::string& lines) {
    auto [it, fresh] = scratch_.try_emplace(f, -1);
    if (fresh) it->second = df_table(f, ("test.canned." + std::to_string(f)).c_str(), 0);
    df_empty(it->second);
    EXPECT_EQ(read_table(it->second, lines, "canned.txt"), 0) << lines;
    return encode(it->second);
  }
  std::string ok(const std::string& text = "done") { return responses({{0, text}}); }

  // Runs quorv with the arguments; input goes to its standard input.
  QuorvRun quorv(const std::vector<std::string>& args, const std::string& input = "",
                 const std::vector<std::string>& env = {}) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return {};
    pid_t pid = start(
        args, env, [&] { return dup2(in[0], 0) >= 0 && dup2(err_fd(), 2) >= 0; }, true);
    close(in[0]);
    // A run that stops reading early must not end the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    size_t put = 0;
    while (put < input.size()) {
      ssize_t w = write(in[1], input.data() + put, input.size() - put);
      if (w <= 0) break;
      put += static_cast<size_t>(w);
    }
    close(in[1]);
    return finish(pid);
  }

  // Runs quorv with a pseudo-terminal as its standard input and output (no
  // echo and no output processing, so the bytes are the program's own);
  // the answers are typed in at once, the terminal hands them out line by
  // line.  Standard error is collected apart.
  QuorvRun quorv_tty(const std::vector<std::string>& args, const std::string& typed,
                     const std::vector<std::string>& env = {}) {
    quorv_test::Pty pty;
    const std::string slave = pty.slave();
    // The terminal is set up, and held open, here: the master then never
    // sees a hang-up before the program has opened its end.
    int held = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (held < 0 || tcgetattr(held, &t) != 0) return {};
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (tcsetattr(held, TCSANOW, &t) != 0) return {};
    pid_t pid = start(
        args, env,
        [&] {
          if (setsid() < 0) return false;
          int fd = open(slave.c_str(), O_RDWR);
          return fd >= 0 && dup2(fd, 0) >= 0 && dup2(fd, 1) >= 0 && dup2(err_fd(), 2) >= 0;
        },
        false);
    pty.write(typed);
    std::string screen;
    int ws = 0;
    bool ended = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{pty.master(), POLLIN, 0};
      if (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
        char buf[4096];
        ssize_t n = read(pty.master(), buf, sizeof buf);
        if (n > 0) {
          screen.append(buf, static_cast<size_t>(n));
          continue;
        }
      }
      // Nothing more to read: done once the program has ended.
      if (ended) break;
      ended = waitpid(pid, &ws, WNOHANG) == pid;
    }
    close(held);
    QuorvRun r = ended ? collected(ws) : finish(pid);
    r.out = screen;
    return r;
  }

 private:
  int err_fd() const {
    return open(dir_.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }

  template <class Redirect>
  pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& env,
              Redirect redirect, bool out_to_file) {
    std::vector<std::string> argstore{program()};
    argstore.insert(argstore.end(), args.begin(), args.end());
    std::vector<std::string> envstore{"QUORV_PLATFORM_ROOT=" + dir_.file("root"),
                                      "HOME=" + dir_.file("user"), "PATH=/usr/bin:/bin", "TZ=UTC"};
    // A variable given here replaces the default of the same name.
    for (const std::string& e : env) {
      std::string name = e.substr(0, e.find('=') + 1);
      std::erase_if(envstore, [&](const std::string& d) { return d.rfind(name, 0) == 0; });
      envstore.push_back(e);
    }
    std::vector<char*> argv, envp;
    for (auto& a : argstore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envstore) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string outpath = dir_.file("stdout");
    pid_t pid = fork();
    if (pid == 0) {
      if (!redirect()) _exit(99);
      if (out_to_file) {
        int out = open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || dup2(out, 1) < 0) _exit(99);
      }
      std::signal(SIGPIPE, SIG_DFL);
      execve(argv[0], argv.data(), envp.data());
      _exit(98);
    }
    return pid;
  }

  QuorvRun finish(pid_t pid) {
    // The run's own socket reads reset any alarm, so the deadline is kept
    // here: a run that has not ended after 30 seconds is killed.
    int ws = 0;
    bool ended = quorv_test::wait_for([&] { return waitpid(pid, &ws, WNOHANG) == pid; },
                                      std::chrono::seconds(30));
    if (!ended) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {}
    }
    return collected(ws);
  }

  QuorvRun collected(int ws) {
    QuorvRun r;
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    r.out = quorv_test::read_file(dir_.file("stdout"));
    r.err = quorv_test::read_file(dir_.file("stderr"));
    return r;
  }

  std::vector<std::unique_ptr<FakeServer>> servers_;
  std::map<formatindex, tableindex> scratch_;
};

}  // namespace quorv_client_test
