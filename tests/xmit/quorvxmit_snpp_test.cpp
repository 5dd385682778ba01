// quorvxmit's pass loop and SNPP driver, run as the server runs it, over
// message files in a spool directory of the test's own, against
// Net::SNPP::Server and scripted SNPP peers on loopback.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <thread>

#include "tests/io/snpp_peers.h"
#include "tests/xmit/xmit_fixture.h"

namespace xmit_test {
namespace {

// An SNPP peer on a free loopback port that accepts every connection,
// greets it, lets the test's function do what it wants with it, and resets
// it (SO_LINGER 0), so that the client's next write meets a closed peer.
class ResettingServer {
 public:
  using Serve = std::function<void(int fd)>;
  explicit ResettingServer(Serve serve = nullptr) : serve_(std::move(serve)) {
    fd_ = quorv_test::loopback_socket(port_, 16);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        (void)!write(c, "220 ready\r\n", 11);
        if (serve_) serve_(c);
        linger l{1, 0};
        setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close(c);
      }
    });
  }
  ~ResettingServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  Serve serve_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class QuorvxmitSnppTest : public XmitTest {
 protected:
  void SetUp() override {
    XmitTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(
        site.configure(local_region(), devices("quorvxmit1 daemon driver=snpp queuewait=1 "
                                               "admincmd='echo admin %summary% >> admin.log'\n")));
  }
  // A message for the SNPP service at port with the commands that record
  // their arguments, one per line, in ok.log and bad.log.
  void spool_snpp(int id, int port, const std::string& extra = "") {
    spool_message(id,
                  "deviceid=ann driver=snpp snpphost=127.0.0.1 snppport=" + std::to_string(port) +
                      " pin=5551212 msg='hello there' "
                      "okcmd='for a in %msgid% %summary%; do echo \"[$a]\"; done >> ok.log' "
                      "badcmd='for a in %msgid% %summary%; do echo \"[$a]\"; done >> bad.log' " +
                      extra);
  }
  std::string ok_log() const { return quorv_test::read_file(site.file("ok.log")); }
  std::string bad_log() const { return quorv_test::read_file(site.file("bad.log")); }
};

TEST_F(QuorvxmitSnppTest, DeliversToSnppServerRunsOkcmdAndExpiresTheMessage) {
  serial_test::PerlSnppPeer peer(dir.file("pages"));
  spool_snpp(1, peer.port());
  start_xmit();
  const std::string delivered =
      "message " + ident(1) + " delivered (via SNPP " + std::to_string(peer.port()) + "@127.0.0.1)";
  ASSERT_TRUE(wait_logged(delivered)) << log();
  // Without a keeptime the next pass expires it.
  ASSERT_TRUE(quorv_test::wait_for([&] { return !site.exists("J1"); })) << log();
  EXPECT_EQ(quorv_test::read_file(dir.file("pages")), "5551212\thello there\n");
  // Each macro value arrives as one argument, whatever blanks it holds.
  EXPECT_EQ(ok_log(), "[" + ident(1) + "]\n[" + delivered + "]\n");
  EXPECT_TRUE(site.exists("quorvxmit1.pid"));
  EXPECT_EQ(stop_xmit(), 0);
  EXPECT_FALSE(site.exists("quorvxmit1.pid"));
  EXPECT_FALSE(site.exists("L1"));
}

TEST_F(QuorvxmitSnppTest, RefusedPinFailsAtOnceRunsBadcmdAndQuits) {
  serial_test::ScriptedSnppServer peer("220 ready\r\n", {"550 no such pager\r\n"});
  spool_snpp(1, peer.port());
  start_xmit();
  const std::string failed = "message " + ident(1) + " failed, invalid pin '5551212' (SNPP " +
                             std::to_string(peer.port()) + "@127.0.0.1)";
  ASSERT_TRUE(wait_logged(failed)) << log();
  ASSERT_TRUE(quorv_test::wait_for([&] { return bad_log().find(failed) != std::string::npos; }));
  EXPECT_FALSE(site.exists("J1"));
  EXPECT_EQ(ok_log(), "");
  ASSERT_TRUE(quorv_test::wait_for([&] { return peer.received().size() >= 2; }));
  EXPECT_EQ(peer.received()[0], "PAGE 5551212");
  EXPECT_EQ(peer.received().back(), "QUIT");
  EXPECT_EQ(stop_xmit(), 0);
}

TEST_F(QuorvxmitSnppTest, UnreachableServiceRequeuesUntilTheLimitThenRejects) {
  serial_test::RefusingPort refused;
  spool_snpp(1, refused.port(), "maxretries=2");
  start_xmit();
  const std::string where =
      "unable to connect (SNPP " + std::to_string(refused.port()) + "@127.0.0.1)";
  ASSERT_TRUE(wait_logged("message " + ident(1) + " requeued (1 of 2 attempts), " + where))
      << log();
  ASSERT_TRUE(wait_logged("message " + ident(1) + " requeued (2 of 2 attempts), " + where));
  const std::string rejected = "message " + ident(1) + " rejected, exceeded retry limit (2)";
  ASSERT_TRUE(wait_logged(rejected)) << log();
  ASSERT_TRUE(quorv_test::wait_for([&] { return !site.exists("J1"); }));
  EXPECT_NE(bad_log().find("[" + rejected + "]"), std::string::npos) << bad_log();
  EXPECT_EQ(stop_xmit(), 0);
}

TEST_F(QuorvxmitSnppTest, RequeuedMessageKeepsItsFileWithTheAttemptCounted) {
  serial_test::RefusingPort refused;
  spool_snpp(1, refused.port());
  start_xmit("quorvxmit1", 3);
  ASSERT_TRUE(wait_logged("requeued (1 of 5 attempts)")) << log();
  EXPECT_EQ(stop_xmit(), 0);
  EXPECT_NE(message_line("J1").find("retries=1"), std::string::npos) << message_line("J1");
  EXPECT_FALSE(site.exists("L1"));
}

TEST_F(QuorvxmitSnppTest, PeerThatResetsTheConnectionRequeuesAndTheTransmitterLivesOn) {
  ResettingServer peer([](int) { std::this_thread::sleep_for(50ms); });
  spool_snpp(1, peer.port(), "maxretries=3");
  start_xmit();
  const std::string reason =
      "error/disconnect (SNPP " + std::to_string(peer.port()) + "@127.0.0.1)";
  ASSERT_TRUE(wait_logged("requeued (1 of 3 attempts), " + reason)) << log();
  ASSERT_TRUE(wait_logged("requeued (2 of 3 attempts)")) << log();
  EXPECT_TRUE(xmit.running()) << log();
  EXPECT_EQ(stop_xmit(), 0);
}

TEST_F(QuorvxmitSnppTest, WriteIntoAClosedConnectionRequeuesAndTheTransmitterLivesOn) {
  // The peer reads the first command and answers it with "250 OK" without
  // a line end, then ends its side (FIN) and resets the connection at once.
  // The client takes the reply at the end of input and writes its next
  // command into a connection the peer has reset after closing: the write
  // fails with EPIPE, which raises SIGPIPE unless the write is told not to.
  ResettingServer peer([](int c) {
    pollfd in{c, POLLIN, 0};
    char ch = 0;
    while (poll(&in, 1, 5000) > 0 && read(c, &ch, 1) == 1 && ch != '\n') {}
    (void)!write(c, "250 OK", 6);
    shutdown(c, SHUT_WR);
  });
  spool_snpp(1, peer.port(), "maxretries=20");
  // At the highest debug level the transmitter is slowest to write after
  // the reply, so the peer's reset comes first (each pass tries again).
  start_xmit("quorvxmit1", 9);
  ASSERT_TRUE(wait_logged("Broken pipe")) << log();
  const std::string write_failed = line_with("Broken pipe");
  EXPECT_NE(write_failed.find("write failed to fd"), std::string::npos) << write_failed;
  // The attempt is counted, and the next pass comes.
  const int attempts = count_logged("requeued (");
  ASSERT_TRUE(wait_logged("requeued (" + std::to_string(attempts + 1) + " of 20 attempts), " +
                          "error/disconnect (SNPP " + std::to_string(peer.port()) + "@127.0.0.1)"))
      << log();
  EXPECT_TRUE(xmit.running()) << log();
  EXPECT_FALSE(logged("unrecognized signal")) << log();
  EXPECT_EQ(stop_xmit(), 0);
}

TEST_F(QuorvxmitSnppTest, SighupIsIgnoredAndSigtermRunsTheAdminCommand) {
  start_xmit();
  ASSERT_TRUE(quorv_test::wait_for([&] { return site.exists("quorvxmit1.pid"); })) << log();
  xmit.signal(SIGHUP);
  ASSERT_TRUE(wait_logged("SIGHUP signal ignored")) << log();
  EXPECT_TRUE(xmit.running());
  EXPECT_EQ(stop_xmit(), 0);
  EXPECT_TRUE(logged("SIGTERM: exiting...")) << log();
  EXPECT_EQ(quorv_test::read_file(site.file("admin.log")), "admin exiting on signal\n");
  EXPECT_FALSE(site.exists("quorvxmit1.pid"));
  EXPECT_FALSE(site.exists("quorvesc.lock"));
}

TEST_F(QuorvxmitSnppTest, EndingSignalDuringTheExitWorkOfAFatalErrorWaitsForIt) {
  // A directory where the pid file goes: writing it fails, a fatal error,
  // whose exit work runs an admin command that waits for the test first
  // and releases the escalation lock after it.  A SIGTERM meanwhile must
  // not cut it short.
  ASSERT_EQ(site.compile("device", devices("quorvxmit1 daemon driver=snpp queuewait=1 "
                                           "admincmd='echo begin >> events.log; "
                                           "for i in $(seq 600); do [ -e go ] && break; "
                                           "sleep 0.05; done; "
                                           "echo admin %summary% >> events.log'\n")),
            0);
  ASSERT_EQ(mkdir(site.file("quorvxmit1.pid").c_str(), 0755), 0);
  start_xmit();
  const auto events = [&] { return quorv_test::read_file(site.file("events.log")); };
  ASSERT_TRUE(quorv_test::wait_for([&] { return events() == "begin\n"; })) << events() << log();
  xmit.signal(SIGTERM);
  ASSERT_TRUE(quorv_test::write_file(site.file("go"), ""));
  EXPECT_EQ(xmit.wait(), 1) << log();
  EXPECT_EQ(events(), "begin\nadmin unable to write '" + site.file("quorvxmit1.pid") + "'\n");
  EXPECT_FALSE(logged("SIGTERM: exiting...")) << log();
  EXPECT_FALSE(site.exists("quorvesc.lock"));
}

TEST_F(QuorvxmitSnppTest, ModemDriverWithoutTtyEndsAtStartUp) {
  ASSERT_EQ(site.compile("device", devices("quorvxmit2 daemon driver=touch queuewait=1\n")), 0);
  start_xmit("quorvxmit2");
  EXPECT_EQ(xmit.wait(), 1);
  EXPECT_TRUE(logged("invalid quorvxmit2 configuration, missing tty value")) << log();
  EXPECT_FALSE(site.exists("quorvxmit2.pid"));
}

TEST_F(QuorvxmitSnppTest, TheFirstTransmitterHoldsTheEscalationLock) {
  ASSERT_EQ(site.compile("device", devices("quorvxmit1 daemon driver=snpp queuewait=1\n"
                                           "quorvxmit2 daemon driver=snpp queuewait=1\n")),
            0);
  start_xmit("quorvxmit1");
  ASSERT_TRUE(quorv_test::wait_for([&] { return site.exists("quorvxmit1.pid"); })) << log();
  Process second;
  second.start(
      bin("quorvxmit"),
      {"quorvxmit", "-S", site.spool, "-H", site.home, "-C", "quorvxmit2", "-l", "-", "-i"},
      {{"QUORV_PORT", std::to_string(server_port)}}, dir.file("second.out"));
  ASSERT_TRUE(quorv_test::wait_for([&] { return site.exists("quorvxmit2.pid"); }))
      << quorv_test::read_file(dir.file("second.out"));
  EXPECT_EQ(std::atoi(quorv_test::read_file(site.file("quorvesc.lock")).c_str()), xmit.pid());
  second.signal(SIGTERM);
  EXPECT_EQ(second.wait(), 0);
  // The holder's lock stays when another transmitter ends.
  EXPECT_TRUE(site.exists("quorvesc.lock"));
  EXPECT_EQ(stop_xmit(), 0);
  EXPECT_FALSE(site.exists("quorvesc.lock"));
}

}  // namespace
}  // namespace xmit_test
