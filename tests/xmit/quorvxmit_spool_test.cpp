// What quorvxmit leaves in its spool directory when others act on it: a
// message the server kills during its delivery stays killed, and a
// configuration name that is no file name touches no pid file.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "tests/xmit/xmit_fixture.h"

namespace xmit_test {
namespace {

// An SNPP service that removes a message file (as the server's kill does)
// when a PAGE arrives, and then accepts the page.
class KillingServer {
 public:
  explicit KillingServer(std::string victim) : victim_(std::move(victim)) {
    fd_ = quorv_test::loopback_socket(port_, 4);
    thread_ = std::thread([this] { serve(); });
  }
  ~KillingServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  std::atomic<bool> killed{false};

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      reply(c, "220 ready\r\n");
      std::string line;
      char ch = 0;
      while (!stop_ && read(c, &ch, 1) == 1) {
        if (ch != '\n') {
          line += ch;
          continue;
        }
        if (line.rfind("PAGE", 0) == 0) killed = unlink(victim_.c_str()) == 0;
        const bool quit = line.rfind("QUIT", 0) == 0;
        reply(c, quit ? "221 bye\r\n" : "250 OK\r\n");
        line.clear();
        if (quit) break;
      }
      close(c);
    }
  }
  static void reply(int c, const char* text) { (void)!write(c, text, strlen(text)); }

  std::string victim_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class QuorvxmitSpoolTest : public XmitTest {
 protected:
  void SetUp() override {
    XmitTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(site.configure(
        local_region(), devices("quorvxmit1 daemon driver=snpp queuewait=1 keeptime=3600\n")));
  }
};

TEST_F(QuorvxmitSpoolTest, MessageKilledDuringItsDeliveryIsNotWrittenAgain) {
  KillingServer peer(site.file("J1"));
  spool_message(1, "deviceid=ann driver=snpp snpphost=127.0.0.1 snppport=" +
                       std::to_string(peer.port()) + " pin=5551212 msg='hello there'");
  start_xmit();
  ASSERT_TRUE(wait_logged("message " + ident(1) + " delivered (via SNPP")) << log();
  EXPECT_TRUE(peer.killed);
  // The delivered state would have been written over the kill.
  EXPECT_FALSE(site.exists("J1")) << message_line("J1");
  EXPECT_FALSE(site.exists("L1"));
  EXPECT_EQ(stop_xmit(), 0);
}

TEST_F(QuorvxmitSpoolTest, NameThatIsNoFileNameIsRefusedAndNoPidFileIsTouched) {
  // What "<spool>/../victim.pid" names.
  const std::string victim = dir.file("victim.pid");
  ASSERT_TRUE(quorv_test::write_file(victim, "1\n"));
  start_xmit("../victim");
  EXPECT_EQ(xmit.wait(), 1);
  EXPECT_TRUE(logged("configuration '../victim': 'deviceid' option value '../victim' is invalid"))
      << log();
  EXPECT_EQ(quorv_test::read_file(victim), "1\n");
  EXPECT_FALSE(site.exists("quorvesc.lock"));
}

}  // namespace
}  // namespace xmit_test
