// Client connections: results, refused ports and protocols, service look-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "io/dmn.h"
#include "tests/io/dmn_testutil.h"
#include "tests/testlib/test_env.h"

namespace {

// Each test gets the package set up before it and signal handling changed after it. The death
// tests further down use no fixture, so they make both calls themselves, before their first child
// is started.
class DmnClient : public ::testing::Test {
 protected:
  void SetUp() override { dmn_test::init_packages(); }
  // The reaper would take the status of gtest's own death-test children.
  void TearDown() override { dmn_setsignal(1); }
};

TEST_F(DmnClient, ConnectsOverTcpAndTalks) {
  dmn_test::Listener server;
  std::string port = std::to_string(server.port);
  // The port is passed as decimal text. With "tcp_number" it is parsed as a number, while plain
  // "tcp" looks it up as a service name.
  int fd = dmn_clientconnect(port.c_str(), "tcp_number", "127.0.0.1");
  ASSERT_GE(fd, 0);
  // One thread can play both ends: the kernel completes the connection on the listening socket, so
  // the connect returns before accept is called.
  int conn = accept(server.fd, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  dmn_test::bound_socket(conn);
  EXPECT_EQ(dmn_write(fd, "ping\n", 5), 5);
  char buf[16];
  // Five bytes were sent but the result is 4: the newline ends the line and is neither counted nor
  // stored. The buffer starts uninitialised, so the string comparison also needs dmn_read to write
  // the terminating NUL.
  EXPECT_EQ(dmn_read(conn, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "ping");
  close(conn);
  close(fd);
}

TEST_F(DmnClient, ConnectsByHostName) {
  dmn_test::Listener server;
  std::string port = std::to_string(server.port);
  int fd = dmn_clientconnect(port.c_str(), "tcp_number", "localhost");
  ASSERT_GE(fd, 0);
  close(fd);
}

TEST_F(DmnClient, NothingListeningGivesMinusOneAndLeavesNoSocket) {
  // Bound but not listening: the port stays this test's, and is refused.
  int port = 0;
  int held = quorv_test::loopback_socket(port, 0);
  ASSERT_GE(held, 0);
  std::string text = std::to_string(port);
  // Counted after the held socket is open and before the connect, so a difference can only be a
  // descriptor left behind by the failed call.
  int before = quorv_test::open_fd_count();
  EXPECT_EQ(dmn_clientconnect(text.c_str(), "tcp_number", "127.0.0.1"), -1);
  EXPECT_EQ(quorv_test::open_fd_count(), before);
  close(held);
}

TEST_F(DmnClient, UnknownHostGivesMinusTwo) {
  // The .invalid domain is reserved and never resolves. The result -2 sets a failed look-up apart
  // from -1, a failed connection.
  EXPECT_EQ(dmn_clientconnect("444", "tcp_number", "no-such-host.invalid"), -2);
}

TEST_F(DmnClient, PortsOutsideTheTcpRangeAreRefusedNotTruncated) {
  dmn_test::Listener server;
  // 65536 + port would reach the listener if the number were cut to 16 bits.
  std::string wrapped = std::to_string(65536 + server.port);
  // 4294967297 is 2^32 + 1, which would become port 1 if cut to 32 bits. All four texts, the empty
  // one included, give -1 and let the program go on, unlike "12x" and "-1" in the death test,
  // which end it.
  for (const char* port : {wrapped.c_str(), "99999", "4294967297", ""}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(dmn_clientconnect(port, "tcp_number", "127.0.0.1"), -1);
  }
}

TEST_F(DmnClient, UnixSocketPath) {
  quorv_test::TempDir dir("dmn");
  std::string path = dir.file("sock");
  int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(server, 1), 0);
  // A Unix socket needs no host, so null is accepted here, though it is fatal for "tcp_number".
  // The connection waits in the listen queue, so no accept is needed for success.
  int fd = dmn_clientconnect(path.c_str(), "unix", nullptr);
  ASSERT_GE(fd, 0);
  close(fd);
  close(server);
  // A path with no socket is an ordinary failure, -1. Only a path that is too long ends the
  // program.
  EXPECT_EQ(dmn_clientconnect(dir.file("none").c_str(), "unix", nullptr), -1);
}

// One call that must end the program. The text is a regular expression searched for in the child's
// stderr, so it may match just a part of the message.
struct FatalCase {
  const char* port;
  const char* proto;
  const char* host;
  const char* text;
};

TEST(DmnClientDeath, BadArgumentsEndTheProgram) {
  dmn_test::init_packages();
  dmn_setsignal(1);
  // 200 characters do not fit into sun_path, which has 108 bytes on Linux.
  std::string longpath(200, 'p');
  const FatalCase cases[] = {
      {"12x", "tcp_number", "127.0.0.1", "error: invalid port number '12x'"},
      {"-1", "tcp_number", "127.0.0.1", "invalid port number '-1'"},
      {"444", "tcp_number", "", "internal error: .*invalid server name"},
      {"444", "tcp_number", nullptr, "invalid server name"},
      {"444", "udp_number", "127.0.0.1", "udp not currently supported"},
      {"444", "sctp", "127.0.0.1", "unsupported protocol 'sctp'"},
      {"no-such-service-here", "tcp", "127.0.0.1",
       "service 'no-such-service-here' not defined, see /etc/services"},
      {longpath.c_str(), "unix", nullptr, "internal error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The block runs in a child process, so its exit leaves the test run alive. Returning from the
    // call instead of exiting with status 1 fails the case.
    EXPECT_EXIT(
        {
          dmn_test::init_packages();
          dmn_clientconnect(c.port, c.proto, c.host);
        },
        ::testing::ExitedWithCode(1), c.text);
  }
}

TEST_F(DmnClient, ServicePorts) {
  // The expected 444 comes from the machine's services database, so a host without the entry skips
  // the test rather than failing it.
  if (getservbyname("snpp", "tcp") == nullptr)
    GTEST_SKIP() << "no snpp entry in the services database";
  EXPECT_EQ(dmn_tcpport("snpp", "tcp"), 444);
  // An unknown service is 0 here but -1 from dmn_findport below; callers must test for the right
  // one.
  EXPECT_EQ(dmn_tcpport("no-such-service-here", "tcp"), 0);
  // Reaching the host look-up, and so -2, shows that the service name was resolved first: an
  // undefined service would have ended the process.
  int fd = dmn_clientconnect("snpp", "tcp", "no-such-host.invalid");
  EXPECT_EQ(fd, -2);

  // Cleared first, since a value inherited from the environment would override the service entry.
  unsetenv("DMN_TEST_PORT");
  EXPECT_EQ(dmn_findport("snpp", "DMN_TEST_PORT"), 444);
  setenv("DMN_TEST_PORT", "5123", 1);
  EXPECT_EQ(dmn_findport("snpp", "DMN_TEST_PORT"), 5123);
  // A value that is not wholly a number is ignored, not cut to 51, and the service entry counts
  // again.
  setenv("DMN_TEST_PORT", "51x", 1);
  EXPECT_EQ(dmn_findport("snpp", "DMN_TEST_PORT"), 444);
  unsetenv("DMN_TEST_PORT");
  EXPECT_EQ(dmn_findport("", nullptr), -1);
  EXPECT_EQ(dmn_findport(nullptr, nullptr), -1);
  EXPECT_EQ(dmn_findport("no-such-service-here", nullptr), -1);
}

TEST(DmnClientDeath, ServicePortNullArguments) {
  dmn_test::init_packages();
  dmn_setsignal(1);
  // Null names are fatal here, whereas dmn_findport answers a null service with -1.
  EXPECT_EXIT(dmn_tcpport(nullptr, "tcp"), ::testing::ExitedWithCode(1),
              "NULL 'portname' parameter");
  EXPECT_EXIT(dmn_tcpport("snpp", nullptr), ::testing::ExitedWithCode(1), "NULL 'proto' parameter");
}

}  // namespace
