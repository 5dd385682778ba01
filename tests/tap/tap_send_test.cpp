// Pages and close-out over a scripted line: the resend rules, every result
// code, and the end of the transaction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tap/tap.h"
#include "tests/tap/tap_test_env.h"

namespace {

using tap_test::ScriptedLine;
using tap_test::TapTest;

// Drives tap_send and tap_closesession over a session that open() has already set up on a scripted
// line. Each test opens first and then loads the replies for the calls it checks, one reply per
// write. Two tables cover the outcomes of a single page and of a single close-out; the tests at
// the end cover the quiet level, the waiting times, control characters in a page and several pages
// in a row. tap_send leaves the session open whatever it returns, while tap_closesession ends it
// even when it returns 0.
const std::string ACK = "\x06\r";
const std::string NAK = "\x15\r";
// Built during static initialisation, before a fixture has started the packages, so tap_block has
// to work without tap_init.
const std::string BLOCK = tap_block("123", "HI");

// Expected once per tap_send, ahead of the first transmission; a resend does not log it again.
const std::string SENDING = "notice: sending 'HI' to pager '123' (service 'svc')";
const std::string ACCEPTED = "notice: msg 'HI' pin '123' service 'svc' accepted";
const std::string CHECKSUM = "warning: checksum error: msg 'HI' pin '123' service 'svc'";
const std::string TIMEOUT = "error: send timeout: msg 'HI' pin '123' service 'svc'";
// Follows the message of the third failed transmission; its number is 4, one more than the
// transmissions made.
const std::string TOO_MANY = "error: too many send trys (4): msg 'HI' pin '123' service 'svc'";

struct SendCase {
  const char* name;
  std::vector<std::string> replies;  // one per transmission
  int result;
  // Counts the writes the line recorded, including one that failed.
  int transmissions;
  std::vector<std::string> logged;
  std::vector<int> timeouts;
  int failing_write = -1;
};

void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

// NAKs and silences draw on the same three transmissions, in any mix. A comment alone does not
// count as an answer: after "busy" the read goes on until 30 s of silence, and the block is sent
// again. An ACK without its CR costs the same 30 s but is still accepted, so the page is not sent
// twice. RS, a forced disconnect, a NUL or a failed write ends the call at once, without another
// transmission.
const SendCase send_cases[] = {
    {"accepted", {ACK}, TAP_OK, 1, {SENDING, ACCEPTED}, {}},
    {"accepted after two NAKs",
     {NAK, NAK, ACK},
     TAP_OK,
     3,
     {SENDING, CHECKSUM, CHECKSUM, ACCEPTED},
     {}},
    {"three NAKs",
     {NAK, NAK, NAK},
     TAP_IOERROR,
     3,
     {SENDING, CHECKSUM, CHECKSUM, CHECKSUM, TOO_MANY},
     {}},
    {"three silences",
     {},
     TAP_IOERROR,
     3,
     {SENDING, TIMEOUT, TIMEOUT, TIMEOUT, TOO_MANY},
     {30000, 30000, 30000}},
    {"silence, NAK, ACK",
     {"", NAK, ACK},
     TAP_OK,
     3,
     {SENDING, TIMEOUT, CHECKSUM, ACCEPTED},
     {30000}},
    {"a comment line alone is no answer",
     {"busy\r", ACK},
     TAP_OK,
     2,
     {SENDING, "notice: service 'svc' says 'busy'", TIMEOUT, ACCEPTED},
     {30000}},
    {"abandoned",
     {"\x1e\r"},
     TAP_ABANDONED,
     1,
     {SENDING, "error: message abandoned: msg 'HI' pin '123' service 'svc'"},
     {}},
    {"forced disconnect",
     {"\x1b\x04\r"},
     TAP_DISCONNECT,
     1,
     {SENDING, "error: forced disconnect: msg 'HI' pin '123' service 'svc'"},
     {}},
    {"greeting before the ACK",
     {"Thank you\r" + ACK},
     TAP_OK,
     1,
     {SENDING, "notice: service 'svc' says 'Thank you'", ACCEPTED},
     {}},
    {"ACK without CR",
     {"\x06"},
     TAP_OK,
     1,
     {SENDING, "warning: missing <CR> (send): msg 'HI' pin '123' service 'svc'", ACCEPTED},
     {30000}},
    {"NUL in the answer",
     {std::string("\0\r", 2)},
     TAP_IOERROR,
     1,
     {SENDING, "internal error: [tap_send] unexpected message status code 0x0 from service 'svc'"},
     {}},
    {"block cannot be written", {}, TAP_IOERROR, 1, {SENDING}, {}, 0},
    {"NAK, then the block cannot be written", {NAK}, TAP_IOERROR, 2, {SENDING, CHECKSUM}, {}, 1},
};

class TapSend : public TapTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(TapSend, ResendRulesAndResult) {
  const SendCase& c = GetParam();
  ScriptedLine line;
  open(line);
  // The opening has used up its own replies, so the first one here answers the first transmission
  // of the block.
  line.replies.assign(c.replies.begin(), c.replies.end());
  // Has to come after open(), which clears the recorded writes: index 0 is now the first block,
  // while set earlier it would fail the first CR of the opening.
  line.failing_write = c.failing_write;
  EXPECT_EQ(tap_send(line, "svc", "123", "HI"), c.result);
  // A resend must repeat the block byte for byte, so the expected list is one string n times.
  EXPECT_EQ(line.written(), std::vector<std::string>(static_cast<size_t>(c.transmissions), BLOCK));
  for (const auto& w : line.writes) {
    EXPECT_EQ(w.parity, 1);
    EXPECT_FALSE(w.secret);
  }
  EXPECT_EQ(messages(), c.logged);
  EXPECT_EQ(line.timeouts, c.timeouts);
  // Holds for TAP_DISCONNECT as well: even then tap_send does not clear the flag.
  EXPECT_TRUE(tap_havesession) << "the caller closes the session";
}

INSTANTIATE_TEST_SUITE_P(Cases, TapSend, ::testing::ValuesIn(send_cases));

struct CloseCase {
  const char* name;
  std::vector<std::string> replies;
  // When it is not 0, the close ends the session without writing EOT or waiting for an answer.
  int hangup;
  int result;
  std::vector<std::string> writes;
  std::vector<std::string> logged;
  int failing_write = -1;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

// Serves both as the write expected from the close and as a reply, since the service may confirm
// without the ESC.
const std::string EOTCR = "\x04\r";

// An EOT from the service gives 1, with or without ESC or CR; an RS, a NUL, silence or a failed
// write gives 0. What goes wrong here is logged as a warning, not an error, and a failed write
// adds no message. The hang-up case has a reply in its script, but with nothing written the line
// does not deliver it.
const CloseCase close_cases[] = {
    {"confirmed", {"\x1b\x04\r"}, 0, 1, {EOTCR}, {}},
    {"EOT without ESC", {EOTCR}, 0, 1, {EOTCR}, {}},
    {"comment first",
     {"Goodbye\r\x1b\x04\r"},
     0,
     1,
     {EOTCR},
     {"notice: service 'svc' says 'Goodbye'"}},
    {"transaction error",
     {"\x1e\r"},
     0,
     0,
     {EOTCR},
     {"warning: unexpected transaction error for service 'svc'"}},
    {"silence", {}, 0, 0, {EOTCR}, {"warning: closeout timeout for service 'svc'"}},
    {"EOT without CR",
     {"\x04"},
     0,
     1,
     {EOTCR},
     {"warning: missing <CR> (closeout) for service 'svc'"}},
    {"NUL in the answer",
     {std::string("\0\r", 2)},
     0,
     0,
     {EOTCR},
     {"warning: unexpected transaction code '0x0' from service 'svc'"}},
    {"EOT cannot be written", {}, 0, 0, {EOTCR}, {}, 0},
    {"hang-up sends nothing", {"\x1b\x04\r"}, 1, 1, {}, {}},
};

class TapClose : public TapTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(TapClose, EndsTheTransaction) {
  const CloseCase& c = GetParam();
  ScriptedLine line;
  open(line);
  line.replies.assign(c.replies.begin(), c.replies.end());
  line.failing_write = c.failing_write;
  EXPECT_EQ(tap_closesession(line, "svc", c.hangup), c.result);
  EXPECT_EQ(line.written(), c.writes);
  EXPECT_EQ(messages(), c.logged);
  // A session left open by a failed close would make the next tap_opensession refuse to start.
  EXPECT_FALSE(tap_havesession) << "the session ends whatever the result";
}

INSTANTIATE_TEST_SUITE_P(Cases, TapClose, ::testing::ValuesIn(close_cases));

class TapSession : public TapTest {};

TEST_F(TapSession, QuietAtLevelZero) {
  // Level 0 keeps errors and warnings of the service's answers, and drops
  // notices, comments and the missing-CR and close-out time-out warnings.
  tap_debug = 0;
  ScriptedLine line;
  open(line);
  // Holds a comment and an ACK without CR, each of which logs a line at level 1; here the page is
  // accepted and nothing is logged.
  line.replies.assign({"Hello\r\x06"});
  EXPECT_EQ(tap_send(line, "svc", "123", "HI"), TAP_OK);
  // The checksum warning and the abandoned error are the two messages that must get through.
  line.replies.assign({NAK, "\x1e\r"});
  EXPECT_EQ(tap_send(line, "svc", "123", "HI"), TAP_ABANDONED);
  // No reply is left, so the close times out and returns 0, and its warning is dropped.
  EXPECT_EQ(tap_closesession(line, "svc", 0), 0);
  EXPECT_EQ(messages(),
            (std::vector<std::string>{
                CHECKSUM, "error: message abandoned: msg 'HI' pin '123' service 'svc'"}));
}

// The close-out table does not compare time-outs, so the wait is fixed here: one read, not
// repeated.
TEST_F(TapSession, SilentCloseOutWaitsTwoSecondsPerCharacter) {
  ScriptedLine line;
  open(line);
  EXPECT_EQ(tap_closesession(line, "svc", 0), 0);
  EXPECT_EQ(line.timeouts, std::vector<int>{2000});
}

TEST_F(TapSession, ThreeSilentTransmissionsTakeNinetySeconds) {
  ScriptedLine line;
  open(line);
  EXPECT_EQ(tap_send(line, "svc", "123", "HI"), TAP_IOERROR);
  // Three waits of 30000 ms. open() has set the clock back to 0, so the 250 ms pause of the
  // opening is not in the sum.
  EXPECT_EQ(line.clock_ms, 90000);
}

// Each control character becomes one blank, so the text keeps its length: CR gives one blank, and
// ETX with LF gives two. The replacement comes before both the block and the log line, which show
// the same text.
TEST_F(TapSession, ControlCharactersOfAPageGoOutAsBlanks) {
  ScriptedLine line;
  open(line);
  line.replies.assign({ACK});
  EXPECT_EQ(tap_send(line, "svc", "12\r3", "A\rB\x03\nC"), TAP_OK);
  EXPECT_EQ(line.written(), std::vector<std::string>{tap_block("12 3", "A B  C")});
  EXPECT_EQ(messages().front(), "notice: sending 'A B  C' to pager '12 3' (service 'svc')");
}

TEST_F(TapSession, SeveralPagesInOneSession) {
  ScriptedLine line;
  open(line);
  // Six replies for six writes: page 2 takes the NAK and the ACK after it, page 3 the RS, and the
  // last reply confirms the close. An abandoned page does not end the session, so page 4 still
  // goes out.
  line.replies.assign({ACK, NAK, ACK, "\x1e\r", ACK, "\x1b\x04\r"});
  EXPECT_EQ(tap_send(line, "svc", "1", "one"), TAP_OK);
  EXPECT_EQ(tap_send(line, "svc", "2", "two"), TAP_OK);
  EXPECT_EQ(tap_send(line, "svc", "3", "three"), TAP_ABANDONED);
  EXPECT_EQ(tap_send(line, "svc", "4", "four"), TAP_OK);
  EXPECT_EQ(tap_closesession(line, "svc", 0), 1);
  EXPECT_EQ(line.written(), (std::vector<std::string>{
                                tap_block("1", "one"), tap_block("2", "two"), tap_block("2", "two"),
                                tap_block("3", "three"), tap_block("4", "four"), "\x04\r"}));
}

}  // namespace
