// The device tests of quorvutil, run as a user runs them: -t and -tx
// against a fake modem on a pseudo-terminal, -tapd against the TAP carrier
// on a pseudo-terminal, -tapm against a modem that connects the call to
// that carrier, and -snpp against Net::SNPP::Server and scripted servers on
// the loopback.  Standard output, standard error and the exit status are
// the user's view; the TAP password never shows in either stream.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/io/serial_test_env.h"
#include "tests/io/snpp_peers.h"
#include "tests/tap/tap_carrier.h"
#include "tests/testlib/pty.h"
#include "tests/testlib/test_env.h"
#include "tests/util/util_run.h"

namespace {

using quorv_test::Pty;
using serial_test::FakeModem;
using tap_test::TapCarrier;
using util_test::error_line;
using util_test::run_quorvutil;
using util_test::run_result;

// Both the argument given to the program and the text searched for in its output, so it must not
// occur in a pin, a path or the page.
const std::string kPassword = "pw4711";
// The tests pass only "hello" as the message; the program puts the rest in front, and the far end
// must receive this whole text.
const std::string kPage = "Quorvalin test message: /hello";
const std::string ACK = "\x06\r";
// Each reply is a control byte closed by a carriage return. In the failure cases below NAK refuses
// a page, RS abandons it and EOT turns down the log-in.
const std::string NAK = "\x15\r";
const std::string RS = "\x1e\r";
const std::string EOT = "\x04\r";
const std::string GOAHEAD = "\x1b[p\r";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string notice_line(const std::string& text) { return "***quorvutil notice: " + text + "\r\n"; }

// The password stays out of both streams; the traces show the mask.
void expect_password_hidden(const run_result& r) {
  EXPECT_FALSE(contains(r.out, kPassword));
  EXPECT_FALSE(contains(r.err, kPassword));
  // Without this check a run that never reached the log-in would pass the two checks above.
  EXPECT_TRUE(contains(r.err, "********")) << "the log-in is traced, masked";
}

// ---- tty test ----

FakeModem::Responder answer(std::string reply) {
  // The reply is captured by value, so the responder outlives the argument; it gives the same text
  // whatever the command.
  return [reply](const std::string&, int) { return reply; };
}

// The carriage returns come out untranslated, and the modem sees the command with one carriage
// return added. The modem is declared after the pair, here and below, so it is destroyed first,
// while the master is still open.
TEST(QuorvutilTtyTest, PrintsTheReplyAsItCame) {
  Pty pty;
  FakeModem modem(pty, answer("Hayes\rOK\r"));
  run_result r = run_quorvutil({"-t", pty.slave(), "ATI"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Hayes\rOK\r");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(modem.commands(), std::vector<std::string>{"ATI\r"});
}

// The reply is reported in pieces that end at a carriage return: byte 1, O, K and the return make
// 4 characters, 0 and the return make 2. Bytes that do not print appear as hex with a space in
// front, hence the two spaces before 0x1.
TEST(QuorvutilTtyTest, VerboseShowsEachStepAndTheRepliesInPrintableForm) {
  Pty pty;
  FakeModem modem(pty, answer("\x01OK\r0\r"));
  run_result r = run_quorvutil({"-tx", pty.slave(), "AT&V"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "open of tty '" + pty.slave() +
                       "' succeeded\n"
                       "sending 'AT&V'\n"
                       "write succeeded\n"
                       "got 4 chars:  0x1 OK 0xd\n"
                       "got 2 chars: 0 0xd\n");
  EXPECT_EQ(r.err, "");
}

// No answer is not an error. The recorded command shows that the line was used and the silence
// came from the device.
TEST(QuorvutilTtyTest, ASilentDeviceGivesNothingAndStatusZero) {
  Pty pty;
  FakeModem modem(pty, answer(""));
  run_result r = run_quorvutil({"-t", pty.slave(), "ATI"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(modem.commands(), std::vector<std::string>{"ATI\r"});
}

// For these two words the failure is reported on standard output, with or without the verbose
// steps. The name lies in a fresh directory, so it cannot exist.
TEST(QuorvutilTtyTest, ADeviceThatCannotBeOpenedFailsOnStandardOutput) {
  quorv_test::TempDir dir("qutty");
  const std::string missing = dir.file("ttyX");
  for (const char* word : {"-t", "-tx"}) {
    run_result r = run_quorvutil({word, missing, "ATI"});
    EXPECT_EQ(r.status, 1) << word;
    EXPECT_EQ(r.out, "open of tty '" + missing + "' failed\n") << word;
  }
}

// 1022 characters pass and 1023 are refused. The single recorded command, from the first run,
// proves that the second sent nothing.
TEST(QuorvutilTtyTest, ACommandLongerThanTheBufferIsRefusedBeforeTheLineIsUsed) {
  Pty pty;
  FakeModem modem(pty, answer("0\r"));
  run_result fits = run_quorvutil({"-t", pty.slave(), std::string(1022, 'A')});
  EXPECT_EQ(fits.status, 0);
  EXPECT_EQ(fits.out, "0\r");
  run_result r = run_quorvutil({"-t", pty.slave(), std::string(1023, 'A')});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "command too long for tty '" + pty.slave() + "' (at most 1022 characters)\n");
  EXPECT_EQ(modem.commands().size(), 1u);
}

// ---- TAP test over a leased line ----

std::vector<std::string> tapd_args(const std::string& tty, const std::string& rate = "9600",
                                   const std::string& pin = "1234567") {
  // The order is that of the usage line for -tapd; the defaults let a test vary only the rate or
  // the pin.
  return {"-tapd", tty, rate, kPassword, pin, "hello"};
}

TEST(QuorvutilTapTest, LeasedLineSendsOneTestPageAtTraceLevelNine) {
  Pty pty;
  // With an empty script the carrier accepts the log-in and the page.
  TapCarrier carrier(pty, {});
  run_result r = run_quorvutil(tapd_args(pty.slave()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(r.err, notice_line("tty '" + pty.slave() + "': tap message '" + kPage +
                                          "' to pin '1234567' ok")));
  // The whole dialogue is traced though -x was not given.
  EXPECT_TRUE(contains(r.err, "] com_writestr(")) << r.err;
  EXPECT_TRUE(contains(r.err, "] tap_login("));
  expect_password_hidden(r);

  EXPECT_EQ(carrier.logins(), std::vector<std::string>{"\x1bPG1" + kPassword + "\r"});
  // Stops the test here if no page came, since the lines below index the first one.
  ASSERT_EQ(carrier.pages().size(), 1u);
  EXPECT_EQ(carrier.pages()[0].pin, "1234567");
  EXPECT_EQ(carrier.pages()[0].message, kPage);
  EXPECT_TRUE(carrier.pages()[0].checksum_ok);
  EXPECT_EQ(carrier.parity_errors(), 0) << "every byte with even parity";
  EXPECT_EQ(carrier.closeouts(), 1);
}

TEST(QuorvutilTapTest, TheTraceLevelIsNineWhateverDashXSays) {
  Pty pty;
  TapCarrier carrier(pty, {});
  // The level has to come first, because -x is accepted only as the first argument.
  std::vector<std::string> args = {"-x", "0"};
  for (const std::string& a : tapd_args(pty.slave())) args.push_back(a);
  run_result r = run_quorvutil(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "] tap_login("));
  expect_password_hidden(r);
}

// A pseudo-terminal passes bytes whatever speed is set, so the check is that each rate word is
// accepted and one page gets through.
TEST(QuorvutilTapTest, EveryRateWordOpensTheLineAtItsSpeed) {
  for (const char* rate : {"300", "1200", "2400", "9600", "19200"}) {
    SCOPED_TRACE(rate);
    Pty pty;
    TapCarrier carrier(pty, {});
    run_result r = run_quorvutil(tapd_args(pty.slave(), rate));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(carrier.pages().size(), 1u);
  }
}

// 4800 and 38400 are ordinary rates but not in the usage's list, and 9600x shows that trailing
// text is not ignored. The error is compared whole, so the run must end before any trace is
// written.
TEST(QuorvutilTapTest, RatesTheTestDoesNotKnowEndTheRun) {
  for (const char* rate : {"4800", "38400", "9600x", ""}) {
    run_result r = run_quorvutil(tapd_args("/dev/null", rate));
    EXPECT_EQ(r.status, 1) << rate;
    EXPECT_EQ(r.err, error_line(std::string("invalid baud rate '") + rate + "'")) << rate;
  }
}

TEST(QuorvutilTapTest, ATtyThatCannotBeOpenedEndsTheRun) {
  quorv_test::TempDir dir("qutap");
  const std::string missing = dir.file("ttyX");
  run_result r = run_quorvutil(tapd_args(missing));
  EXPECT_EQ(r.status, 1);
  // Only the end is compared, because trace lines come before the error.
  EXPECT_TRUE(r.err.ends_with(error_line("unable to open tty '" + missing + "'"))) << r.err;
}

struct TapFailCase {
  const char* name;
  // The second list answers log-ins and the third answers pages; an empty list leaves the
  // carrier's normal replies.
  TapCarrier::Script script;
  const char* report;  // after "tty '<tty>': "
  bool page_sent;
};

// One refusal is not final: it takes three NAKs to fail the page as an i/o error, while RS or a
// disconnect ends it at the first reply. A refused log-in means that the carrier never sees a
// page.
TEST(QuorvutilTapTest, FailuresEndTheRunWithStatusOneAndNoCloseOut) {
  const TapFailCase cases[] = {
      {"log-in refused", {{}, {EOT}, {}}, "tap login failed", false},
      {"page abandoned",
       {{}, {}, {RS}},
       "tap message '%p' to pin '1234567' failed (abandoned)",
       true},
      {"forced disconnect",
       {{}, {}, {"\x1b\x04\r"}},
       "tap message '%p' to pin '1234567' failed (disconnect)",
       true},
      {"three refusals",
       {{}, {}, {NAK, NAK, NAK}},
       "tap message '%p' to pin '1234567' failed (i/o error)",
       true},
  };
  for (const TapFailCase& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    TapCarrier carrier(pty, c.script);
    run_result r = run_quorvutil(tapd_args(pty.slave()));
    std::string report = c.report;
    // Puts the page text in place of %p; the log-in case has no %p and stays as written.
    if (size_t at = report.find("%p"); at != std::string::npos) report.replace(at, 2, kPage);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with(error_line("tty '" + pty.slave() + "': " + report))) << r.err;
    EXPECT_EQ(carrier.pages().empty(), !c.page_sent);
    EXPECT_EQ(carrier.closeouts(), 0) << "the process exit releases the line";
    expect_password_hidden(r);
  }
}

// ---- TAP test over a dial-out modem ----

// A modem on the pseudo-terminal until the call connects, then the TAP
// carrier on the same line.
class DialupCarrier {
 public:
  DialupCarrier(Pty& pty, std::string init_reply, std::string dial_reply)
      : pty_(pty), init_reply_(std::move(init_reply)), dial_reply_(std::move(dial_reply)) {
    // Started in the body, when all the members that serve() uses have been initialised.
    thread_ = std::thread([this] { serve(); });
  }
  // The thread must be joined before it is destroyed, or the program would terminate, also when a
  // failed assertion leaves the test early.
  ~DialupCarrier() { finish(); }
  DialupCarrier(const DialupCarrier&) = delete;
  DialupCarrier& operator=(const DialupCarrier&) = delete;

  // Ends the modem's part; after it the commands and the carrier are stable.
  void finish() {
    // Call this after the program has ended, or its remaining commands go unanswered. serve()
    // looks at the flag between reads of at most 20 ms, so the join is short; the destructor's
    // second call finds nothing to join.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const std::vector<std::string>& commands() const { return commands_; }
  TapCarrier* carrier() const { return carrier_.get(); }

 private:
  void serve() {
    std::string command;
    while (!stop_) {
      // One byte at a time, so nothing after the carriage return of the dial command is taken from
      // the carrier that reads next.
      std::string byte = pty_.read(1, 20);
      // While no one has the slave open, poll reports the hang-up at once instead of waiting 20
      // ms; the sleep keeps the loop from spinning.
      if (byte.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the line is not open yet
        continue;
      }
      command += byte;
      if (byte != "\r") continue;
      commands_.push_back(command);
      // True only when the command begins with ATDT; it has to be worked out before the command is
      // cleared.
      const bool dial = command.rfind("ATDT", 0) == 0;
      command.clear();
      const std::string& reply = dial ? dial_reply_ : init_reply_;
      pty_.write(reply);
      // A dial reply starting with 1 means connected. It is written before the carrier exists, so
      // it reaches the program ahead of any carrier output, and the return leaves the master to
      // the carrier alone. Any other reply keeps the modem listening.
      if (dial && reply[0] == '1') {
        carrier_ = std::make_unique<TapCarrier>(pty_, TapCarrier::Script{});
        return;
      }
    }
  }

  Pty& pty_;
  std::string init_reply_, dial_reply_;
  std::atomic<bool> stop_{false};
  std::vector<std::string> commands_;
  std::unique_ptr<TapCarrier> carrier_;
  std::thread thread_;
};

// Unlike -tapd, the init string comes before the rate and the number to dial after it.
std::vector<std::string> tapm_args(const std::string& tty) {
  return {"-tapm", tty, "ATE0Q0V0X0&D2", "2400", "9w5551212", kPassword, "1234567", "hello"};
}

TEST(QuorvutilTapTest, DialOutInitialisesDialsAndSendsThePage) {
  Pty pty;
  DialupCarrier line(pty, "0\r", "1\r");
  run_result r = run_quorvutil(tapm_args(pty.slave()));
  line.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(line.commands(), (std::vector<std::string>{"ATE0Q0V0X0&D2\r", "ATDT9w5551212\r"}));
  // The carrier exists only if the call connected, so this guards the uses below.
  ASSERT_NE(line.carrier(), nullptr);
  ASSERT_EQ(line.carrier()->pages().size(), 1u);
  EXPECT_EQ(line.carrier()->pages()[0].message, kPage);
  EXPECT_EQ(line.carrier()->closeouts(), 1);
  EXPECT_TRUE(contains(r.err, notice_line("tty '" + pty.slave() + "': tap message '" + kPage +
                                          "' to pin '1234567' ok")));
  expect_password_hidden(r);
}

// A reply of 4 to the init string is a refusal. The exact list of three init commands also proves
// that no dial was attempted.
TEST(QuorvutilTapTest, AModemThatRefusesTheInitStringEndsTheRun) {
  Pty pty;
  DialupCarrier line(pty, "4\r", "1\r");
  run_result r = run_quorvutil(tapm_args(pty.slave()));
  line.finish();
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with(error_line("tty '" + pty.slave() + "': init 'ATE0Q0V0X0&D2' failed")))
      << r.err;
  EXPECT_EQ(line.commands(), std::vector<std::string>(3, "ATE0Q0V0X0&D2\r")) << "three tries";
}

// The init string is accepted, but the dial reply 3 is not a connection, so no carrier is ever
// created.
TEST(QuorvutilTapTest, ACallThatDoesNotConnectEndsTheRun) {
  Pty pty;
  DialupCarrier line(pty, "0\r", "3\r");
  run_result r = run_quorvutil(tapm_args(pty.slave()));
  line.finish();
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      r.err.ends_with(error_line("tty '" + pty.slave() + "': connection to '9w5551212' failed")))
      << r.err;
  EXPECT_EQ(line.carrier(), nullptr);
}

// ---- SNPP test ----

TEST(QuorvutilSnppTest, DeliversOneTestPageToNetSnppServer) {
  quorv_test::TempDir dir("qusnpp");
  const std::string record = dir.file("pages");
  serial_test::PerlSnppPeer peer(record);
  const std::string port = std::to_string(peer.port());
  run_result r = run_quorvutil({"-snpp", "127.0.0.1", port, "1234567", "hello"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(
      r.err, notice_line(port + "@127.0.0.1: msg '" + kPage + "' delivered to pager '1234567'")))
      << r.err;
  EXPECT_TRUE(contains(r.err, "] snpp_job(")) << "the dialogue is traced at level 9";
  // The server writes its record on its own time, so the test waits for the tab between pager and
  // text before comparing the whole line.
  EXPECT_TRUE(quorv_test::wait_for([&] { return contains(quorv_test::read_file(record), "\t"); }));
  EXPECT_EQ(quorv_test::read_file(record), "1234567\t" + kPage + "\n");
}

// A refused pager is an error line but not a failed run: the status stays 0, and no delivery is
// claimed.
TEST(QuorvutilSnppTest, ARefusedPagerIsReportedAndTheRunStillSucceeds) {
  quorv_test::TempDir dir("qusnpp");
  serial_test::PerlSnppPeer peer(dir.file("pages"));
  const std::string port = std::to_string(peer.port());
  // Net::SNPP::Server takes pager ids of seven digits and more.
  run_result r = run_quorvutil({"-snpp", "127.0.0.1", port, "123", "hello"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.err, error_line(port + "@127.0.0.1: bad pager '123'"))) << r.err;
  EXPECT_FALSE(contains(r.err, "delivered"));
}

TEST(QuorvutilSnppTest, EveryDeliveryFailureIsOnlyReported) {
  struct Case {
    std::vector<std::string> replies;  // to PAGE, MESS, SEND, QUIT
    const char* report;                // after "<port>@127.0.0.1: "; %p the page text
  };
  // A list ends where the dialogue is decided. The same code means different things by step: 503
  // to MESS is a duplicate, 503 to SEND an incomplete message. In the last case the page was
  // accepted and only the closing of the session fails.
  const Case cases[] = {
      {{"250 OK\r\n", "250 OK\r\n", "421 gone\r\n"}, "forced disconnect"},
      {{"250 OK\r\n", "250 OK\r\n", "554 failed\r\n"}, "error for msg '%p' pager '1234567'"},
      {{"250 OK\r\n", "550 bad text\r\n"}, "invalid msg '%p' pager '1234567'"},
      {{"250 OK\r\n", "503 again\r\n"}, "duplicate msg '%p' pager '1234567'"},
      {{"250 OK\r\n", "250 OK\r\n", "503 incomplete\r\n"}, "incomplete msg '%p' pager '1234567'"},
      {{"250 OK\r\n", "250 OK\r\n", "250 sent\r\n", "<close>"}, "session closeout failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    serial_test::ScriptedSnppServer server("220 ready\r\n", c.replies);
    const std::string port = std::to_string(server.port());
    run_result r = run_quorvutil({"-snpp", "127.0.0.1", port, "1234567", "hello"});
    std::string report = c.report;
    if (size_t at = report.find("%p"); at != std::string::npos) report.replace(at, 2, kPage);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.err, error_line(port + "@127.0.0.1: " + report))) << r.err;
  }
}

// Failing to connect gives status 1, in contrast to the delivery failures above, which are
// reported with status 0.
TEST(QuorvutilSnppTest, ServerThatIsNotThereEndsTheRun) {
  serial_test::RefusingPort refusing;
  const std::string port = std::to_string(refusing.port());
  run_result r = run_quorvutil({"-snpp", "127.0.0.1", port, "1234567", "hello"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with(
      error_line(port + "@127.0.0.1: unable to connect (snpp service not responding)")))
      << r.err;
}

// 100000 is one above the limit, and 0x10 shows that only decimal digits count. The error is
// compared whole, so the port is refused before any trace of a session appears.
TEST(QuorvutilSnppTest, PortsOutsideZeroTo99999EndTheRun) {
  for (const char* port : {"100000", "-1", "44x", "", "0x10"}) {
    run_result r = run_quorvutil({"-snpp", "127.0.0.1", port, "1234567", "hello"});
    EXPECT_EQ(r.status, 1) << port;
    EXPECT_EQ(r.err, error_line(std::string("invalid tcp port '") + port + "'")) << port;
  }
}

}  // namespace
