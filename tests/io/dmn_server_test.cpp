// The forking server loop: one child per connection, handler order, peer
// address, reaping, refused ports.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "io/dmn.h"
#include "tests/io/dmn_testutil.h"
#include "tests/testlib/test_env.h"

namespace {

int port_pipe = -1;

void report_port(int listenfd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(listenfd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  (void)!write(port_pipe, &port, sizeof port);
}

// Writes a text to the connection, checked.
void say(int fd, const std::string& text) {
  ASSERT_EQ(dmn_write(fd, text.data(), static_cast<int>(text.size())),
            static_cast<int>(text.size()));
}

// The server loop in a process of its own, on a port the system chose.
class ServerProcess {
 public:
  ServerProcess(dmn_connfunc childfunc, dmn_connfunc acceptfunc, dmn_connfunc parentfunc,
                const char* proto = "tcp_number", const char* port = "0",
                void (*prepare)() = nullptr) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that died
      close(fds[0]);
      port_pipe = fds[1];
      dmn_test::init_packages();
      if (prepare) prepare();
      dmn_setlistenhook(report_port);
      dmn_serverloop(port, proto, childfunc, acceptfunc, parentfunc);
    }
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 20000) == 1 && read(fds[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    close(fds[0]);
  }
  ~ServerProcess() { dmn_test::stop_process(pid_); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  pid_t pid() const { return pid_; }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// Tells its pid, then serves until the client hangs up.
// The test process itself uses the package as a client, without the reaper.
class DmnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    dmn_test::init_packages();
    dmn_setsignal(1);
  }
};

void child_pid_reply(int fd) {
  say(fd, std::to_string(getpid()) + " " + std::to_string(dmn_serverfd) + "\n");
  char buf[64];
  while (dmn_read(fd, buf, sizeof buf) > 0) {}
}

std::string read_line(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

TEST_F(DmnServer, ParallelClientsEachGetTheirOwnChildAndNoZombieStays) {
  ServerProcess server(child_pid_reply, nullptr, nullptr);
  ASSERT_GT(server.port(), 0);
  // The clients connect one after the other (the listen backlog is small)
  // and stay connected, so all of them are being served at the same time.
  constexpr int kClients = 50;
  std::vector<int> fds;
  std::set<int> pids;
  for (int i = 0; i < kClients; ++i) {
    int fd = dmn_test::connect_loopback(server.port());
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    int pid = 0, listenfd = 0;
    std::string reply = read_line(fd);
    ASSERT_EQ(sscanf(reply.c_str(), "%d %d", &pid, &listenfd), 2) << "reply '" << reply << "'";
    EXPECT_NE(pid, server.pid());
    EXPECT_EQ(listenfd, -1);  // the child closed its copy of the listener
    pids.insert(pid);
  }
  EXPECT_EQ(pids.size(), static_cast<size_t>(kClients));
  EXPECT_EQ(dmn_test::children_of(server.pid()).size(), static_cast<size_t>(kClients));
  // All children end at once; their SIGCHLDs merge, and still none may stay a zombie.
  for (int fd : fds) close(fd);
  EXPECT_TRUE(dmn_test::wait_for([&] { return dmn_test::children_of(server.pid()).empty(); }))
      << dmn_test::children_of(server.pid()).size() << " children left";
}

void accept_a(int fd) { say(fd, "A"); }
void parent_p(int fd) { say(fd, "P"); }
void child_c(int fd) { say(fd, "C"); }

TEST_F(DmnServer, HandlerOrderWithAndWithoutAChild) {
  {
    ServerProcess server(nullptr, accept_a, parent_p);
    ASSERT_GT(server.port(), 0);
    for (int i = 0; i < 3; ++i) {
      int fd = dmn_test::connect_loopback(server.port());
      ASSERT_GE(fd, 0);
      EXPECT_EQ(dmn_test::read_all(fd), "AP");  // both in the one process, then closed
      close(fd);
    }
  }
  {
    ServerProcess server(child_c, accept_a, nullptr);
    ASSERT_GT(server.port(), 0);
    int fd = dmn_test::connect_loopback(server.port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dmn_test::read_all(fd), "AC");
    close(fd);
  }
}

// Makes every later fork of this process fail with EAGAIN (clone and
// clone3 are refused); the server process is then out of processes.
std::string forklog_path;
void refuse_forks() {
  int fd = open(forklog_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  dup2(fd, 2);  // the package's messages
  close(fd);
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) < 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) < 0)
    _exit(77);  // no port is reported: the test is skipped
}

TEST_F(DmnServer, FailedForkClosesTheConnectionWithoutParentfuncAndServesOn) {
  quorv_test::TempDir dir("dmn");
  forklog_path = dir.file("err");
  ServerProcess server(child_c, accept_a, parent_p, "tcp_number", "0", refuse_forks);
  if (server.port() == 0) GTEST_SKIP() << "seccomp filters are not available here";
  for (int i = 0; i < 2; ++i) {
    int fd = dmn_test::connect_loopback(server.port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dmn_test::read_all(fd), "A");  // closed after acceptfunc: no child, no parentfunc
    close(fd);
  }
  std::string err = quorv_test::read_file(forklog_path);
  EXPECT_NE(err.find("error: fork failed ("), std::string::npos) << err;
}

void child_peer(int fd) {
  auto peer = dmn_peeraddr();
  char text[INET_ADDRSTRLEN] = "none";
  if (peer) inet_ntop(AF_INET, &peer->sin_addr, text, sizeof text);
  say(fd, text);
}

TEST_F(DmnServer, ChildKnowsThePeerAddress) {
  ServerProcess server(child_peer, nullptr, nullptr);
  ASSERT_GT(server.port(), 0);
  int fd = dmn_test::connect_loopback(server.port());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(dmn_test::read_all(fd), "127.0.0.1");
  close(fd);
}

std::string unix_path;
void child_unix(int fd) { say(fd, dmn_peeraddr() ? "tcp peer" : "no tcp peer"); }

TEST_F(DmnServer, UnixSocketServer) {
  quorv_test::TempDir dir("dmn");
  unix_path = dir.file("server.sock");
  ServerProcess server(child_unix, nullptr, nullptr, "unix", unix_path.c_str());
  int fd = dmn_clientconnect(unix_path.c_str(), "unix", nullptr);
  ASSERT_GE(fd, 0);
  dmn_test::bound_socket(fd);
  EXPECT_EQ(dmn_test::read_all(fd), "no tcp peer");
  close(fd);
}

// Connects a burst of clients to the listener before the loop accepts any,
// and ends the server with the number the queue took.
constexpr int kBurst = 64;
void count_queued(int) {
  int queued = 0;
  while (queued < kBurst) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", unix_path.c_str());
    // A full queue refuses a non-blocking connect at once (EAGAIN).
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) break;
    ++queued;
  }
  _exit(queued);
}

TEST(DmnServerQueue, ABurstOfClientsWaitsInTheListenQueue) {
  std::string limit = quorv_test::read_file("/proc/sys/net/core/somaxconn");
  if (!limit.empty() && std::stoi(limit) < kBurst) GTEST_SKIP() << "somaxconn " << limit;
  quorv_test::TempDir dir("dmn");
  unix_path = dir.file("server.sock");
  EXPECT_EXIT(
      {
        dmn_test::init_packages();
        dmn_setlistenhook(count_queued);
        dmn_serverloop(unix_path.c_str(), "unix", child_unix, nullptr, nullptr);
      },
      ::testing::ExitedWithCode(kBurst), "");
}

// Buffered output of the server process must not be written again by every
// child that exits.
std::string output_path;
void buffer_output() {
  int fd = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  dup2(fd, 1);
  close(fd);
  std::printf("started;");  // stays in the stdio buffer
}

TEST_F(DmnServer, BufferedOutputIsNotDuplicatedByChildren) {
  quorv_test::TempDir dir("dmn");
  output_path = dir.file("out");
  ServerProcess server(child_c, nullptr, nullptr, "tcp_number", "0", buffer_output);
  ASSERT_GT(server.port(), 0);
  for (int i = 0; i < 3; ++i) {
    int fd = dmn_test::connect_loopback(server.port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dmn_test::read_all(fd), "C");
    close(fd);
  }
  EXPECT_TRUE(dmn_test::wait_for([&] { return dmn_test::children_of(server.pid()).empty(); }));
  EXPECT_EQ(quorv_test::read_file(output_path), "started;");
}

struct FatalCase {
  const char* port;
  const char* proto;
  const char* text;
};

TEST(DmnServerDeath, BadPortsAndProtocolsEndTheLoop) {
  dmn_test::init_packages();
  dmn_setsignal(1);
  const FatalCase cases[] = {
      {"70000", "tcp_number", "internal error: .*invalid port number '70000'"},
      {"65536", "tcp_number", "invalid port number '65536'"},
      {"", "tcp_number", "invalid port number ''"},
      {"80a", "tcp_number", "invalid port number '80a'"},
      {"0", "udp_number", "udp not currently supported"},
      {"no-such-service-here", "udp", "udp not currently supported"},
      {"no-such-service-here", "tcp", "service 'no-such-service-here' not defined"},
      {"0", "sctp", "listen failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EXIT(
        {
          dmn_test::init_packages();
          dmn_serverloop(c.port, c.proto, nullptr, nullptr, nullptr);
        },
        ::testing::ExitedWithCode(1), c.text);
  }
}

}  // namespace
