// quorvxmit's modem drivers over pseudo-terminals: TAP over a leased line
// to a scripted carrier, TAP dial-out and touch-tone through a fake modem,
// and the checks that keep message fields from reaching the modem.
#include <poll.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "tests/tap/tap_carrier.h"
#include "tests/xmit/xmit_fixture.h"

namespace xmit_test {
namespace {

// The bytes with their parity bits cleared.
std::string seven_bit(const std::string& bytes) {
  std::string out = bytes;
  // With even parity a CR (0x0d, three one bits) arrives as 0x8d; the mask turns it back into
  // 0x0d, which serve() needs to find the end of a line.
  for (char& c : out) c = static_cast<char>(c & 0x7f);
  return out;
}

// A modem on the master side of a Pty that takes the bytes without their
// parity bits: each line up to CR is recorded and answered with what the
// responder returns.  A TAP session through it writes with parity.
class Modem {
 public:
  using Responder = std::function<std::string(const std::string& line)>;
  Modem(quorv_test::Pty& pty, Responder responder) : pty_(pty), responder_(std::move(responder)) {
    // The thread starts in the body, when the members it uses, such as the mutex and the command
    // list, have been constructed.
    thread_ = std::thread([this] { serve(); });
  }
  // serve() looks at stop_ at least after each 20 ms poll, so the join is short. It must come
  // before the members go, and the Pty must outlive this object.
  ~Modem() {
    stop_ = true;
    thread_.join();
  }
  Modem(const Modem&) = delete;
  Modem& operator=(const Modem&) = delete;
  std::vector<std::string> commands() const {
    // The thread may still be adding lines, so callers get a copy made under the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }

 private:
  void serve() {
    std::string pending;
    while (!stop_) {
      pollfd p{pty_.master(), POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[256];
      // A closed slave side can wake poll with a hang-up and no POLLIN; that counts as a failed
      // read, without calling read.
      ssize_t got = (p.revents & POLLIN) ? ::read(pty_.master(), buf, sizeof buf) : -1;
      if (got <= 0) {
        // The line is closed: what was half sent is gone.
        pending.clear();
        // While the slave side stays closed, poll can return at once each time; the pause keeps
        // the loop from spinning.
        std::this_thread::sleep_for(5ms);
        continue;
      }
      pending += seven_bit(std::string(buf, static_cast<size_t>(got)));
      // One read may bring several lines or only part of one; an unfinished rest stays in pending
      // for the next read.
      for (size_t cr; (cr = pending.find('\r')) != std::string::npos;) {
        // The CR stays part of the line, so a bare CR is recorded too and expected commands are
        // written with their "\r".
        std::string line = pending.substr(0, cr + 1);
        pending.erase(0, cr + 1);
        {
          // The line is recorded before it is answered, so a command whose reply the transmitter
          // has acted on is already in the list. The lock is released before the responder runs.
          std::lock_guard<std::mutex> lock(mutex_);
          commands_.push_back(line);
        }
        std::string reply = responder_(line);
        if (!reply.empty()) (void)!::write(pty_.master(), reply.data(), reply.size());
      }
    }
  }
  quorv_test::Pty& pty_;
  Responder responder_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  std::thread thread_;
};

// A modem that dials out to a TAP carrier: numeric result codes to the AT
// commands, then the carrier's answers to each frame of the session.
std::string modem_and_carrier(const std::string& c) {
  // The dial command must be tested before the plain AT prefix, which it also matches: it gets 1
  // (connected) where other commands get 0 (OK).
  if (c.rfind("ATDT", 0) == 0) return "1\r";
  if (c.rfind("AT", 0) == 0) return "0\r";
  if (c == "\r") return "ID=";
  if (c.rfind("\x1bPG1", 0) == 0) return "\x06\r\x1b[p\r";
  // A page comes as three lines: STX and pin, text, ETX and checksum. The first two fall through
  // to the empty answer, and only the checksum line is acknowledged. Reading c[0] needs a line
  // that isn't empty, which the kept CR ensures.
  if (c[0] == '\x03') return "\x06\r";
  if (c == "\x04\r") return "\x1b\x04\r";
  return "";
}

class QuorvxmitTapTest : public XmitTest {
 protected:
  void configure_line(const std::string& entry) {
    ASSERT_NO_FATAL_FAILURE(site.configure(
        local_region(),
        devices("quorvxmit1 daemon " + entry + " tty=" + pty.slave() + " queuewait=1\n")));
  }
  static std::vector<std::string> modem_commands(const Modem& modem) { return modem.commands(); }
  // Matching is by prefix: "\x03" counts checksum lines whatever their digits, while a prefix that
  // ends in CR matches just that one command.
  static int count(const std::vector<std::string>& v, const std::string& prefix) {
    return static_cast<int>(std::count_if(
        v.begin(), v.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
  }

  // As a fixture member it outlives the carrier or modem a test body makes on it, whose thread
  // uses the master side.
  quorv_test::Pty pty;
};

TEST_F(QuorvxmitTapTest, LeasedLineSendsEveryPageInOneSessionWithTheDefaultPassword) {
  tap_test::TapCarrier carrier(pty, {});
  ASSERT_NO_FATAL_FAILURE(configure_line("driver=tapd parity=even baudrate=9600"));
  // Both messages are in the spool before the transmitter starts, so its first pass can send them
  // in one session.
  spool_message(1, "deviceid=bob driver=tapd pin=123 msg=HI");
  spool_message(2, "deviceid=bob driver=tapd pin=456 msg='second page'");
  start_xmit();
  ASSERT_TRUE(wait_logged("message " + ident(2) + " delivered (via TAP)")) << log();
  EXPECT_TRUE(logged("message " + ident(1) + " delivered (via TAP)"));
  // Delivery is logged for each page, so the end of the session needs a wait of its own before the
  // transmitter is stopped.
  ASSERT_TRUE(quorv_test::wait_for([&] { return carrier.closeouts() >= 1; }));
  EXPECT_EQ(stop_xmit(), 0);

  ASSERT_EQ(carrier.logins().size(), 1u);
  EXPECT_EQ(carrier.logins()[0], "\x1bPG1731946\r");
  ASSERT_EQ(carrier.pages().size(), 2u);
  EXPECT_EQ(carrier.pages()[0].pin, "123");
  EXPECT_EQ(carrier.pages()[0].message, "HI");
  EXPECT_EQ(carrier.pages()[1].pin, "456");
  EXPECT_EQ(carrier.pages()[1].message, "second page");
  EXPECT_TRUE(carrier.pages()[0].checksum_ok && carrier.pages()[1].checksum_ok);
  EXPECT_EQ(carrier.parity_errors(), 0);
  // The block of the first page, byte for byte with even parity.
  EXPECT_NE(carrier.received().find("\x82\xb1\xb2\x33\x8d\x48\xc9\x8d\x03\xb1\xb4\x36\x8d"),
            std::string::npos);
  EXPECT_EQ(log().find("731946"), std::string::npos);
}

TEST_F(QuorvxmitTapTest, PasswordSettingIsUsedAndNeverLogged) {
  tap_test::TapCarrier carrier(pty, {});
  ASSERT_NO_FATAL_FAILURE(configure_line("driver=tapd"));
  spool_message(1, "deviceid=bob driver=tapd pin=123 msg=HI");
  // Level 9 makes the log as talkative as it gets, which gives the check for the password below
  // its weight.
  start_xmit("quorvxmit1", 9, {{"QUORV_TAP_PASSWORD", "Zq7secret"}});
  ASSERT_TRUE(wait_logged("delivered (via TAP)")) << log();
  EXPECT_EQ(stop_xmit(), 0);
  ASSERT_EQ(carrier.logins().size(), 1u);
  EXPECT_EQ(carrier.logins()[0], "\x1bPG1Zq7secret\r");
  EXPECT_EQ(log().find("Zq7secret"), std::string::npos);
}

TEST_F(QuorvxmitTapTest, AbandonedPageIsRequeuedAndTheSessionEnded) {
  tap_test::TapCarrier::Script script;
  // Only the first page has a scripted answer, RS, by which a TAP carrier abandons a page; the
  // page of the second session is accepted.
  script.pages = {"\x1e\r"};
  tap_test::TapCarrier carrier(pty, script);
  ASSERT_NO_FATAL_FAILURE(configure_line("driver=tapd"));
  spool_message(1, "deviceid=bob driver=tapd pin=123 msg=HI");
  start_xmit();
  ASSERT_TRUE(
      wait_logged("message " + ident(1) + " requeued (1 of 5 attempts), message abandoned (TAP)"))
      << log();
  // The next pass opens a new session and the carrier takes the page.
  ASSERT_TRUE(wait_logged("message " + ident(1) + " delivered (via TAP)")) << log();
  EXPECT_EQ(stop_xmit(), 0);
  EXPECT_EQ(carrier.logins().size(), 2u);
}

TEST_F(QuorvxmitTapTest, InvalidPasswordFailsTheMessageBeforeTheLine) {
  tap_test::TapCarrier carrier(pty, {});
  ASSERT_NO_FATAL_FAILURE(configure_line("driver=tapd"));
  spool_message(1,
                "deviceid=bob driver=tapd pin=123 msg=HI password='bad pw!' "
                "badcmd='echo %summary% >> bad.log'");
  start_xmit();
  const std::string failed = "message " + ident(1) + " failed, invalid password (TAP)";
  ASSERT_TRUE(wait_logged(failed)) << log();
  ASSERT_TRUE(quorv_test::wait_for([&] { return !site.exists("J1"); }));
  EXPECT_EQ(quorv_test::read_file(site.file("bad.log")), failed + "\n");
  EXPECT_EQ(stop_xmit(), 0);
  // Nothing at all reached the carrier, so the password was checked before the log-in began.
  EXPECT_EQ(carrier.received(), "");
}

// Every message without a password of its own would be rejected with a
// password setting the log-in check refuses: a transmitter of either TAP
// driver ends at start-up instead, and the messages wait.
class TapPasswordSettingTest : public QuorvxmitTapTest,
                               public ::testing::WithParamInterface<const char*> {};

TEST_P(TapPasswordSettingTest, RefusedByTheCheckEndsAtStartUp) {
  const std::string driver = GetParam();
  ASSERT_NO_FATAL_FAILURE(configure_line("driver=" + driver));
  // The tapm driver dials, so its message needs a number. Neither message has a password, so both
  // depend on the setting.
  spool_message(1, "deviceid=bob driver=" + driver + (driver == "tapm" ? " number=5551234" : "") +
                       " pin=123 msg=HI");
  start_xmit("quorvxmit1", 3, {{"QUORV_TAP_PASSWORD", "bad pw!"}});
  EXPECT_EQ(xmit.wait(), 1) << log();
  EXPECT_TRUE(logged("setting QUORV_TAP_PASSWORD failed, invalid password (TAP)")) << log();
  EXPECT_EQ(log().find("bad pw!"), std::string::npos) << log();
  EXPECT_FALSE(site.exists("quorvxmit1.pid"));
  // The count is still 0: the message was not charged for a fault in the transmitter's setting.
  EXPECT_NE(message_line("J1").find("retries=0"), std::string::npos) << message_line("J1");
}

INSTANTIATE_TEST_SUITE_P(Driver, TapPasswordSettingTest, ::testing::Values("tapd", "tapm"));

// A reload that gives the transmitter a TAP driver checks the setting too,
// and ends it through the exit work: admin command, escalation lock and
// pid file released; the waiting message untouched.
TEST_F(QuorvxmitTapTest, PasswordSettingRefusedAtAReloadEndsThroughTheExitWork) {
  const std::string admin = " admincmd='echo admin %summary% >> admin.log'";
  // Under the snpp driver the bad setting does no harm at start-up, and the tapd message is left
  // waiting.
  ASSERT_NO_FATAL_FAILURE(configure_line("driver=snpp" + admin));
  spool_message(1, "deviceid=bob driver=tapd pin=123 msg=HI");
  start_xmit("quorvxmit1", 3, {{"QUORV_TAP_PASSWORD", "bad pw!"}});
  ASSERT_TRUE(wait_logged("tapd delivery disabled")) << log();
  // Both files must exist now, or their absence at the end would prove nothing about the exit
  // work.
  ASSERT_TRUE(site.exists("quorvxmit1.pid"));
  ASSERT_TRUE(site.exists("quorvesc.lock"));
  // No signal is sent: the running transmitter notices the newly compiled device file by itself.
  // Its environment, and so the bad setting, stays as it was at the start.
  ASSERT_EQ(site.compile("device", devices("quorvxmit1 daemon driver=tapd tty=" + pty.slave() +
                                           " queuewait=1" + admin + "\n")),
            0);
  EXPECT_EQ(xmit.wait(), 1) << log();
  const std::string text = "setting QUORV_TAP_PASSWORD failed, invalid password (TAP)";
  EXPECT_TRUE(logged(text)) << log();
  EXPECT_EQ(quorv_test::read_file(site.file("admin.log")), "admin " + text + "\n");
  EXPECT_FALSE(site.exists("quorvxmit1.pid"));
  EXPECT_FALSE(site.exists("quorvesc.lock"));
  EXPECT_FALSE(site.exists("L1"));
  EXPECT_NE(message_line("J1").find("retries=0"), std::string::npos) << message_line("J1");
  EXPECT_EQ(log().find("bad pw!"), std::string::npos) << log();
}

TEST_F(QuorvxmitTapTest, DialOutLogsInOnceForMessagesToOneNumber) {
  Modem modem(pty, modem_and_carrier);
  ASSERT_NO_FATAL_FAILURE(configure_line("driver=tapm numberprefix=9"));
  spool_message(1, "deviceid=ann driver=tapm number=5551234 pin=123 msg=HI");
  spool_message(2, "deviceid=ann driver=tapm number=5551234 pin=124 msg=HO");
  start_xmit();
  ASSERT_TRUE(wait_logged("message " + ident(2) + " delivered (via TAP)", 60s)) << log();
  EXPECT_TRUE(logged("message " + ident(1) + " delivered (via TAP)"));
  EXPECT_EQ(stop_xmit(), 0);
  const std::vector<std::string> commands = modem_commands(modem);
  ASSERT_FALSE(commands.empty());
  // V0 asks for numeric result codes, the form in which the fake modem answers.
  EXPECT_EQ(commands[0], "ATE0Q0V0X0&D2\r");
  // The prefix 9 and the number 5551234 make one dial string. One call and one log-in carry both
  // pages, hence two checksum lines.
  EXPECT_EQ(count(commands, "ATDT95551234\r"), 1);
  EXPECT_EQ(count(commands, "\x1bPG1"), 1);
  EXPECT_EQ(count(commands, "\x03"), 2);
}

TEST_F(QuorvxmitTapTest, DialStringWithModemCommandsFailsBeforeAnyModemCommand) {
  Modem modem(pty, modem_and_carrier);
  ASSERT_NO_FATAL_FAILURE(configure_line("driver=tapm"));
  // In a dial command the semicolon returns the modem to command mode, so H0 after it would be
  // carried out as a hang-up.
  spool_message(1, "deviceid=ann driver=tapm number='555;H0' pin=123 msg=HI");
  start_xmit();
  ASSERT_TRUE(wait_logged("message " + ident(1) + " failed, invalid dial string '555;H0' (TAP)"))
      << log();
  ASSERT_TRUE(quorv_test::wait_for([&] { return !site.exists("J1"); }));
  EXPECT_EQ(stop_xmit(), 0);
  EXPECT_TRUE(modem.commands().empty());
}

TEST_F(QuorvxmitTapTest, TouchToneDialsKeysTheDigitsAndHangsUp) {
  Modem modem(pty, [](const std::string&) { return "0\r"; });
  ASSERT_NO_FATAL_FAILURE(configure_line("driver=touch beepwait=1 touchdelay=0"));
  spool_message(1, "deviceid=carl driver=touch number=5551234 msg=4321");
  start_xmit();
  ASSERT_TRUE(wait_logged("message " + ident(1) + " delivered (TOUCH)", 60s)) << log();
  EXPECT_EQ(stop_xmit(), 0);
  // The semicolon after the number keeps the modem taking commands during the call, so the digits
  // can follow as a second dial command, with # added at their end. Comparing the whole list also
  // fixes the order and rules out extra commands.
  EXPECT_EQ(modem_commands(modem), (std::vector<std::string>{"ATE0Q0V0X0&D2\r", "ATDT5551234;\r",
                                                             "ATDT4321#;\r", "ATH0\r"}));
}

TEST_F(QuorvxmitTapTest, TouchToneDigitsRefusedByTheModemRequeueAndStillHangUp) {
  Modem modem(
      pty, [](const std::string& c) { return c.find('#') != std::string::npos ? "4\r" : "0\r"; });
  ASSERT_NO_FATAL_FAILURE(configure_line("driver=touch beepwait=1 touchdelay=0"));
  spool_message(1, "deviceid=carl driver=touch number=5551234 msg=4321");
  start_xmit();
  ASSERT_TRUE(wait_logged("message " + ident(1) +
                              " requeued (1 of 5 attempts), modem error on tty " + pty.slave() +
                              " (TOUCH)",
                          60s))
      << log();
  EXPECT_EQ(stop_xmit(), 0);
  // The failed attempt still gives up the line; without the hang-up the call would stay open.
  EXPECT_EQ(count(modem_commands(modem), "ATH0\r"), 1);
}

TEST_F(QuorvxmitTapTest, TouchToneDigitsThatAreNoDialStringFailTheMessage) {
  Modem modem(pty, [](const std::string&) { return "0\r"; });
  ASSERT_NO_FATAL_FAILURE(configure_line("driver=touch"));
  // The number is valid here; the text is what fails, since touch-tone sends it in a dial command
  // too. The empty command list shows that it is checked before the modem is set up.
  spool_message(1, "deviceid=carl driver=touch number=5551234 msg='12;H0'");
  start_xmit();
  ASSERT_TRUE(wait_logged("message " + ident(1) + " failed, invalid dial string '12;H0' (TOUCH)"))
      << log();
  EXPECT_EQ(stop_xmit(), 0);
  EXPECT_TRUE(modem.commands().empty());
}

}  // namespace
}  // namespace xmit_test
