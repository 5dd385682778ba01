// quorvxmit's forwarding driver: messages for another region are handed
// to that region's server (a second quorvd on loopback) as new messages.
#include "tests/io/snpp_peers.h"
#include "tests/xmit/xmit_fixture.h"

namespace xmit_test {
namespace {

// Each test spools a message marked region=west at the local site, starts the transmitter and
// judges the outcome by the log, by whether J1 goes, or by what lands in the west site's spool.
// SetUp picks the west port first, since start_west listens on it and configure_here can write it
// into the local region entry. A test may instead give configure_here a port that refuses
// connections, which plays a region whose server is down.
class QuorvxmitForwardTest : public XmitTest {
 protected:
  void SetUp() override {
    XmitTest::SetUp();
    // The socket serves only to find a free port: the number stays in west_port, and the socket is
    // closed so that quorvd can bind that port later.
    int fd = quorv_test::loopback_socket(west_port, 0);
    ASSERT_GE(fd, 0);
    close(fd);
  }

  // This site with the west region's server at port.
  void configure_here(int port, const std::string& entry = "") {
    // A failed ASSERT leaves only this helper, so the tests call it inside ASSERT_NO_FATAL_FAILURE
    // to stop there as well.
    ASSERT_NO_FATAL_FAILURE(
        site.configure(local_region() + "west 127.0.0.1 " + std::to_string(port) + " 10\n",
                       devices("quorvxmit1 daemon driver=snpp queuewait=1 " + entry + "\n")));
  }

  // The west region: its own server with a person erin.
  void start_west() {
    ASSERT_NO_FATAL_FAILURE(
        west.configure("west 127.0.0.1 " + std::to_string(west_port) + " 10\n",
                       devices("",
                               "erin person driver=snpp snpphost=127.0.0.1 snppport=1 pin=4242 "
                               "pagertype=alpha\n")));
    west_server.start(bin("quorvd"),
                      {"quorvd", "-S", west.spool, "-H", west.home, "-p", std::to_string(west_port),
                       "-i", "-l", "-"},
                      {}, dir.file("west.out"));
    // The wait also ends when the server dies, so a failed start shows its output at once instead
    // of using up the time.
    ASSERT_TRUE(quorv_test::wait_for([&] { return accepts(west_port) || !west_server.running(); }));
    ASSERT_TRUE(west_server.running()) << quorv_test::read_file(dir.file("west.out"));
  }

  void spool_forward(int id, const std::string& person, const std::string& extra = "") {
    spool_message(id, "deviceid=" + person + " display=person region=west msg='hello " + person +
                          "' " + extra);
  }

  int west_port = 0;
  Site west{dir, "west"};
  Process west_server;
};

TEST_F(QuorvxmitForwardTest, HandsTheMessageToTheRegionsServerAsANewMessage) {
  ASSERT_NO_FATAL_FAILURE(start_west());
  ASSERT_NO_FATAL_FAILURE(configure_here(west_port));
  spool_forward(1, "erin", "retries=359");
  start_xmit();
  ASSERT_TRUE(wait_logged("message " + ident(1) + " delivered (to region west)")) << log();
  ASSERT_TRUE(quorv_test::wait_for([&] { return !site.exists("J1"); })) << log();
  ASSERT_EQ(west.message_files().size(), 1u) << quorv_test::read_file(dir.file("west.out"));
  const std::string copy = message_line(west.message_files()[0], &west);
  // The west server numbered and queued it as its own, with this
  // message's identifier as history.
  EXPECT_NE(copy.find("history=" + ident(1)), std::string::npos) << copy;
  EXPECT_NE(copy.find("msg='hello erin'"), std::string::npos) << copy;
  EXPECT_NE(copy.find("tcpport=" + std::to_string(west_port)), std::string::npos) << copy;
  // The region and the attempt count belong to this site's copy; with retries=359 carried over,
  // the new message would start with attempts it never had.
  EXPECT_EQ(copy.find("region="), std::string::npos) << copy;
  EXPECT_EQ(copy.find("retries=359"), std::string::npos) << copy;
  EXPECT_EQ(stop_xmit(), 0);
}

TEST_F(QuorvxmitForwardTest, RegionWithoutServerRequeuesUntilTheLimit) {
  serial_test::RefusingPort refused;
  // The transmitter's entry gives the limit.
  ASSERT_NO_FATAL_FAILURE(configure_here(refused.port(), "fwdretries=2"));
  spool_forward(1, "erin");
  start_xmit();
  ASSERT_TRUE(
      wait_logged("message " + ident(1) + " requeued (1 of 2 attempts), region west unavailable"))
      << log();
  ASSERT_TRUE(wait_logged("message " + ident(1) + " rejected, exceeded retry limit (2)")) << log();
  ASSERT_TRUE(quorv_test::wait_for([&] { return !site.exists("J1"); }));
  EXPECT_EQ(stop_xmit(), 0);
}

TEST_F(QuorvxmitForwardTest, RefusedByTheRegionsServerIsRejected) {
  ASSERT_NO_FATAL_FAILURE(start_west());
  ASSERT_NO_FATAL_FAILURE(configure_here(west_port));
  // West knows erin but no such person, so the rejection comes from a running server's answer, not
  // from a failed connection.
  spool_forward(1, "nobody");
  start_xmit();
  const std::string rejected = "message " + ident(1) + " rejected due to errors";
  ASSERT_TRUE(wait_logged(rejected)) << log();
  ASSERT_TRUE(quorv_test::wait_for([&] { return !site.exists("J1"); }));
  EXPECT_TRUE(west.message_files().empty());
  EXPECT_EQ(stop_xmit(), 0);
}

}  // namespace
}  // namespace xmit_test
