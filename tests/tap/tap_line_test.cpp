// Whole sessions over a real serial line: the package on the slave side of
// a pseudo-terminal, a scripted carrier on the master side.  The bytes on
// the wire, their parity, and what the traces show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/com.h"
#include "tap/tap.h"
#include "tests/tap/tap_carrier.h"
#include "tests/tap/tap_test_env.h"

namespace {

using tap_test::TapCarrier;
using tap_test::TapTest;

// Each reply carries its closing CR, so several can be joined into one answer, as the greetings
// case does.
const std::string ACK = "\x06\r";
const std::string NAK = "\x15\r";
const std::string GOAHEAD = "\x1b[p\r";

class TapLine : public TapTest {
 protected:
  // The line as the utility's TAP test opens it: 9600 baud, 8 bits, no
  // line parity, XON/XOFF; no hang-up on close, whose wait the tests skip.
  int open_line() {
    int comfd = com_open(pty.slave().c_str(), 12, 3, 0, 1, 2, 0, nullptr);
    // A fatal ASSERT needs a function returning void, so the helper that returns the index uses
    // EXPECT.
    EXPECT_GE(comfd, 0);
    return comfd;
  }
  // As a fixture member it outlives the carrier, which is a local of the test body and whose
  // thread still uses the master when it is joined.
  quorv_test::Pty pty;
};

// The empty script leaves every answer to the carrier's defaults, so the session takes the
// shortest way: prompt, log-in, one page, close-out.
TEST_F(TapLine, GoldenBytesOnTheWireWithEvenParity) {
  TapCarrier carrier(pty, {});
  int comfd = open_line();
  ASSERT_EQ(tap_opensession(&comfd, "test", "PG", "1", "731946", 1), 1);
  EXPECT_EQ(tap_send(&comfd, "test", "123", "HI"), TAP_OK);
  EXPECT_EQ(tap_closesession(&comfd, "test", 0), 1);
  com_close(&comfd);

  // CR is 0x0D with three one bits, so even parity sets bit 7 and gives 0x8D. In the log-in below,
  // 'P' (0x50) has two and stays, while '1' (0x31) has three and becomes 0xB1.
  const std::string prompt = "\x8D";
  const std::string login = "\x1B\x50\x47\xB1\xB7\x33\xB1\x39\xB4\x36\x8D";
  const std::string block = "\x82\xB1\xB2\x33\x8D\x48\xC9\x8D\x03\xB1\xB4\x36\x8D";
  const std::string closeout = "\x84\x8D";
  // No wait is needed: the package went on only after each reply, and the getter blocks on the
  // mutex until the carrier has finished with the last frame.
  EXPECT_EQ(carrier.received(), prompt + login + block + closeout);
  EXPECT_EQ(carrier.parity_errors(), 0);
  ASSERT_EQ(carrier.pages().size(), 1u);
  EXPECT_EQ(carrier.pages()[0].pin, "123");
  EXPECT_EQ(carrier.pages()[0].message, "HI");
  EXPECT_TRUE(carrier.pages()[0].checksum_ok);
}

// One session: what the carrier replies, what the calls must return, and what both sides must have
// recorded at the end.
struct LineCase {
  const char* name;
  TapCarrier::Script script;
  int parity;
  int opened;
  int sent;    // the result of tap_send; not sent when the opening fails
  // Nonzero closes the session without sending EOT, which is why the forced disconnect case
  // expects no close-out.
  int hangup;  // how the session is closed
  int closed;
  size_t logins, pages, closeouts;  // what the carrier received
  std::vector<std::string> logged;
};

// GoogleTest finds this by argument type and prints the name of a failing case instead of the raw
// bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

const std::string SENDING = "notice: sending 'Quorvalin test' to pager '4711' (service 'test')";
const std::string ACCEPTED = "notice: msg 'Quorvalin test' pin '4711' service 'test' accepted";

// The defaults are those of Script itself, so a case names only the replies in which it differs
// from a willing carrier.
TapCarrier::Script script(std::vector<std::string> logins, std::vector<std::string> pages,
                          std::string closeout = "\x1b\x04\r", int parity = 1) {
  TapCarrier::Script s;
  s.logins = std::move(logins);
  s.pages = std::move(pages);
  s.closeout = std::move(closeout);
  s.parity = parity;
  return s;
}

// Once a script is used up the carrier accepts, so two NAKs mean three log-ins and an open
// session, and one NAK to a page means two blocks. With three NAKs the package gives up, and
// neither page nor close-out follows. The table must stay below the strings it uses, which are
// initialized in order of definition.
const LineCase line_cases[] = {
    {"accepted", script({}, {}), 1, 1, TAP_OK, 0, 1, 1, 1, 1, {SENDING, ACCEPTED}},
    {"log-in NAKed twice",
     script({NAK, NAK}, {}),
     1,
     1,
     TAP_OK,
     0,
     1,
     3,
     1,
     1,
     {"warning: login rejected for service 'test'", "warning: login rejected for service 'test'",
      SENDING, ACCEPTED}},
    {"log-in NAKed three times",
     script({NAK, NAK, NAK}, {}),
     1,
     0,
     0,
     0,
     0,
     3,
     0,
     0,
     {"warning: login rejected for service 'test'", "warning: login rejected for service 'test'",
      "warning: login rejected for service 'test'",
      "error: too many login failures (3) for service 'test'"}},
    {"page NAKed once",
     script({}, {NAK}),
     1,
     1,
     TAP_OK,
     0,
     1,
     1,
     2,
     1,
     {SENDING, "warning: checksum error: msg 'Quorvalin test' pin '4711' service 'test'",
      ACCEPTED}},
    {"abandoned",
     script({}, {"\x1e\r"}),
     1,
     1,
     TAP_ABANDONED,
     0,
     1,
     1,
     1,
     1,
     {SENDING, "error: message abandoned: msg 'Quorvalin test' pin '4711' service 'test'"}},
    {"forced disconnect, then hang-up",
     script({}, {"\x1b\x04\r"}),
     1,
     1,
     TAP_DISCONNECT,
     1,
     1,
     1,
     1,
     0,
     {SENDING, "error: forced disconnect: msg 'Quorvalin test' pin '4711' service 'test'"}},
    {"greetings on the way",
     script({"Welcome\r" + ACK + GOAHEAD}, {"Queued\r" + ACK}),
     1,
     1,
     TAP_OK,
     0,
     1,
     1,
     1,
     1,
     {"notice: service 'test' says 'Welcome'", SENDING, "notice: service 'test' says 'Queued'",
      ACCEPTED}},
    {"odd parity",
     script({}, {}, "\x1b\x04\r", 0),
     0,
     1,
     TAP_OK,
     0,
     1,
     1,
     1,
     1,
     {SENDING, ACCEPTED}},
    {"no parity",
     script({}, {}, "\x1b\x04\r", 2),
     2,
     1,
     TAP_OK,
     0,
     1,
     1,
     1,
     1,
     {SENDING, ACCEPTED}},
    {"close-out refused",
     script({}, {}, "\x1e\r"),
     1,
     1,
     TAP_OK,
     0,
     0,
     1,
     1,
     1,
     {SENDING, ACCEPTED, "warning: unexpected transaction error for service 'test'"}},
};

class TapLineSession : public TapLine, public ::testing::WithParamInterface<LineCase> {};

// Runs one case from opening to closing and compares both ends: the results the caller gets and
// the frames the carrier saw. An opening that fails skips the page and the close, but the line is
// still closed here.
TEST_P(TapLineSession, OverAPseudoTerminal) {
  const LineCase& c = GetParam();
  TapCarrier carrier(pty, c.script);
  int comfd = open_line();
  ASSERT_EQ(tap_opensession(&comfd, "test", "PG", "1", "731946", c.parity), c.opened);
  if (c.opened) {
    EXPECT_EQ(tap_send(&comfd, "test", "4711", "Quorvalin test"), c.sent);
    EXPECT_EQ(tap_closesession(&comfd, "test", c.hangup), c.closed);
  }
  EXPECT_EQ(comfd, 0) << "the line stays the caller's";
  com_close(&comfd);

  EXPECT_EQ(carrier.parity_errors(), 0);
  // The carrier counts no parity errors in this mode, so the test itself checks that bit 7 is
  // clear in every byte.
  if (c.parity == 2) {
    for (char b : carrier.received()) EXPECT_EQ(static_cast<unsigned char>(b) & 0x80, 0);
  }
  // Builds as many copies of the line as log-ins are expected, so a repeated log-in must be
  // identical to the first.
  EXPECT_EQ(carrier.logins(), std::vector<std::string>(c.logins, "\x1bPG1731946\r"));
  // Counts transmissions, not messages: a block that was NAKed and sent again appears twice, each
  // time with a good checksum.
  EXPECT_EQ(carrier.pages().size(), c.pages);
  for (const auto& page : carrier.pages()) {
    EXPECT_TRUE(page.checksum_ok);
    EXPECT_EQ(page.pin, "4711");
    EXPECT_EQ(page.message, "Quorvalin test");
  }
  EXPECT_EQ(carrier.closeouts(), static_cast<int>(c.closeouts));
  // The whole log is compared, in order, so an extra or repeated message fails the case too.
  EXPECT_EQ(messages(), c.logged);
}

INSTANTIATE_TEST_SUITE_P(Cases, TapLineSession, ::testing::ValuesIn(line_cases));

// Both packages trace at level 9 here, because the password passes through the serial package as
// well on its way to the line.
TEST_F(TapLine, NoTraceHoldsThePassword) {
  tap_debug = 9;
  com_debug = 9;
  // The single NAK forces a second log-in, so the password is written twice.
  TapCarrier carrier(pty, script({NAK}, {}));
  int comfd = open_line();
  ASSERT_EQ(tap_opensession(&comfd, "test", "PG", "1", "S3cretPw", 1), 1);
  ASSERT_EQ(tap_send(&comfd, "test", "123", "HI"), TAP_OK);
  ASSERT_EQ(tap_closesession(&comfd, "test", 0), 1);
  com_close(&comfd);
  // Turned off only after com_close, so the trace of the close is searched as well.
  com_debug = 0;

  ASSERT_EQ(carrier.logins().size(), 2u);
  EXPECT_EQ(carrier.logins()[0], "\x1bPG1S3cretPw\r") << "the carrier gets it in clear";
  std::string text = logged();
  EXPECT_EQ(text.find("S3cretPw"), std::string::npos) << text;
  // The serial package traced both log-in writes, masked.
  size_t masked = 0;
  // Each search starts one character past the last hit, so every masked write is counted once: the
  // refused log-in and the accepted one.
  for (size_t at = text.find("com_writestr(comfd:0, buf:********"); at != std::string::npos;
       at = text.find("com_writestr(comfd:0, buf:********", at + 1))
    ++masked;
  EXPECT_EQ(masked, 2u) << text;
}

TEST_F(TapLine, SilentCloseOutEndsAfterTwoSeconds) {
  // The empty close-out reply is silence, so the package has to end the session by its own
  // timeout.
  TapCarrier carrier(pty, script({}, {}, ""));
  int comfd = open_line();
  ASSERT_EQ(tap_opensession(&comfd, "test", "PG", "1", "731946", 1), 1);
  // The missing answer makes the result 0, yet the session must be over, as the next line checks.
  EXPECT_EQ(tap_closesession(&comfd, "test", 0), 0);
  EXPECT_FALSE(tap_havesession);
  com_close(&comfd);
  // No page was sent, so the timeout warning is the only message.
  EXPECT_EQ(messages(), std::vector<std::string>{"warning: closeout timeout for service 'test'"});
}

// A good line is open on the pty, so a byte sent in spite of the bad index would have a way to the
// carrier.
TEST_F(TapLine, ABadIndexSendsNothing) {
  TapCarrier carrier(pty, {});
  int comfd = open_line();
  int bad = 20;
  EXPECT_EQ(tap_opensession(&bad, "test", "PG", "1", "731946", 1), 0);
  com_close(&comfd);
  EXPECT_EQ(carrier.received(), "");
}

}  // namespace
