// Session opening over a scripted line: ID prompt, log-in with its
// retries, go-ahead, and every way each of them fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tap/tap.h"
#include "tests/tap/tap_test_env.h"

namespace {

using tap_test::login;
using tap_test::ScriptedLine;
using tap_test::TapTest;

// Runs tap_opensession against a line that plays back one scripted reply per write, and compares
// the result, the bytes written, the log and the time-outs. StepsAndResult runs one opening per
// table entry; the single tests after it cover what spans calls, such as parity, notices by level,
// a second session and a new try after a failure. They share global state (tap_debug, tap_parity,
// tap_havesession), so after a successful opening a test has to close before it can open again.
// These strings must stand above open_cases, whose initialiser copies them.
const std::string ACK = "\x06\r";
const std::string NAK = "\x15\r";
const std::string GOAHEAD = "\x1b[p\r";
const std::string L = login("731946");

// The writes of an opening that gets no prompt: crs(11) is eleven separate writes of one CR, not
// one write of eleven.
std::vector<std::string> crs(int n) {
  return std::vector<std::string>(static_cast<size_t>(n), "\r");
}

// Entries are filled by position, and the fields with defaults are written out only where a case
// departs from them, so a new field belongs at the end with a default. timeouts lists just the
// reads that ran out; a reply that arrives whole adds nothing to it.
struct OpenCase {
  const char* name;
  std::vector<std::string> replies;  // one per write
  int result;
  std::vector<std::string> writes;
  std::vector<std::string> logged;
  std::vector<int> timeouts;
  int level = 1;
  // Counts from 0 over all writes of the opening: 0 is the first CR, and when the prompt comes at
  // once 1 is the first log-in. -1 matches no write.
  int failing_write = -1;
  bool reads_fail = false;
};

// GoogleTest finds this through the namespace of OpenCase, so it has to stay there; without it a
// failing case would be shown as raw bytes.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

const OpenCase open_cases[] = {
    {"at once", {"ID=", ACK + GOAHEAD}, 1, {"\r", L}, {}, {}},
    {"prompt after a greeting", {"Hello\rID=", ACK + GOAHEAD}, 1, {"\r", L}, {}, {}},
    {"prompt after two silences",
     {"", "", "ID=", ACK + GOAHEAD},
     1,
     {"\r", "\r", "\r", L},
     {},
     {2000, 2000}},
    {"a time-out starts again at I", {"ID", "=ID=", ACK + GOAHEAD}, 1, {"\r", "\r", L}, {}, {2000}},
    {"IID= is no prompt",
     {"IID="},
     0,
     crs(11),
     {"error: no prompt for service 'svc'"},
     std::vector<int>(10, 2000)},
    {"silence", {}, 0, crs(11), {"error: no prompt for service 'svc'"}, std::vector<int>(10, 2000)},
    {"failed reads count as silence",
     {},
     0,
     crs(11),
     {"error: no prompt for service 'svc'"},
     {},
     1,
     -1,
     true},
    {"1023 other characters, then the prompt",
     {std::string(1023, 'x') + "ID=", ACK + GOAHEAD},
     1,
     {"\r", L},
     {},
     {}},
    {"1024 other characters end the wait",
     {std::string(1024, 'x') + "ID="},
     0,
     {"\r"},
     {"error: no prompt for service 'svc'"},
     {}},
    {"first CR cannot be written", {}, 0, {"\r"}, {}, {}, 1, 0},
    {"a later CR cannot be written", {""}, 0, {"\r", "\r"}, {}, {2000}, 1, 1},

    {"log-in accepted after two NAKs",
     {"ID=", NAK, NAK, ACK + GOAHEAD},
     1,
     {"\r", L, L, L},
     {"warning: login rejected for service 'svc'", "warning: login rejected for service 'svc'"},
     {}},
    {"three NAKs",
     {"ID=", NAK, NAK, NAK},
     0,
     {"\r", L, L, L},
     {"warning: login rejected for service 'svc'", "warning: login rejected for service 'svc'",
      "warning: login rejected for service 'svc'",
      "error: too many login failures (3) for service 'svc'"},
     {}},
    {"forced disconnect at log-in",
     {"ID=", "\x1b\x04\r"},
     0,
     {"\r", L},
     {"error: forced disconnect for service 'svc'"},
     {}},
    {"no log-in reply", {"ID="}, 0, {"\r", L}, {"error: login timeout for service 'svc'"}, {20000}},
    {"a comment line is no log-in reply",
     {"ID=", "One moment\r"},
     0,
     {"\r", L},
     {"notice: service 'svc' says 'One moment'", "error: login timeout for service 'svc'"},
     {20000}},
    {"greeting before the log-in reply",
     {"ID=", "Welcome\r" + ACK + GOAHEAD},
     1,
     {"\r", L},
     {"notice: service 'svc' says 'Welcome'"},
     {}},
    {"log-in reply without CR, at every level",
     {"ID=", "\x06x\r" + GOAHEAD},
     1,
     {"\r", L},
     {"warning: missing <CR> (login) for service 'svc'"},
     {},
     0},
    {"NUL in the log-in reply",
     {"ID=", std::string("\0\r", 2)},
     0,
     {"\r", L},
     {"error: unexpected control code '0x0' for service 'svc'"},
     {}},
    {"log-in cannot be written", {"ID="}, 0, {"\r", L}, {}, {}, 1, 1},
    {"log-in NAKed, then cannot be written again",
     {"ID=", NAK},
     0,
     {"\r", L, L},
     {"warning: login rejected for service 'svc'"},
     {},
     1,
     2},

    {"go-ahead on the log-in line",
     {"ID=", "\x06\x1b[p\r"},
     0,
     {"\r", L},
     {"warning: missing <CR> (login) for service 'svc'",
      "error: go-ahead timeout for service 'svc'"},
     {20000}},
    {"no go-ahead",
     {"ID=", ACK},
     0,
     {"\r", L},
     {"error: go-ahead timeout for service 'svc'"},
     {20000}},
    {"go-ahead with q",
     {"ID=", ACK + "\x1b[q\r"},
     0,
     {"\r", L},
     {"error: missing 'p' in go-ahead for service 'svc'"},
     {}},
    {"go-ahead without [",
     {"ID=", ACK + "\x1bp\r"},
     0,
     {"\r", L},
     {"error: missing '[' in go-ahead for service 'svc'"},
     {}},
    {"go-ahead without CR",
     {"ID=", ACK + "\x1b[px\r"},
     0,
     {"\r", L},
     {"error: missing <CR> (go-ahead) for service 'svc'"},
     {}},
    {"go-ahead cut short",
     {"ID=", ACK + "\x1b["},
     0,
     {"\r", L},
     {"error: missing 'p' in go-ahead for service 'svc'"},
     {20000}},
    {"comment before the go-ahead",
     {"ID=", ACK + "Please wait\r" + GOAHEAD},
     1,
     {"\r", L},
     {"notice: service 'svc' says 'Please wait'"},
     {}},
    {"NUL in place of the go-ahead ESC",
     {"ID=", ACK + std::string("\0[p\r", 4)},
     0,
     {"\r", L},
     {"error: unexpected control code '0x0' for service 'svc'"},
     {}},
};

// Each entry runs in a fixture of its own, so the log and the packages start afresh for it.
class TapOpen : public TapTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(TapOpen, StepsAndResult) {
  const OpenCase& c = GetParam();
  // Set after SetUp has started the packages, so the level of the case is the one in force.
  tap_debug = c.level;
  ScriptedLine line(c.replies);
  line.failing_write = c.failing_write;
  line.reads_fail = c.reads_fail;
  EXPECT_EQ(tap_opensession(line, "svc", "PG", "1", "731946", 1), c.result);
  // A failure at any step must leave the flag false, not only one before the log-in.
  EXPECT_EQ(tap_havesession, c.result == 1);
  // The line records a write before it fails it, so "first CR cannot be written" still expects one
  // CR here.
  EXPECT_EQ(line.written(), c.writes);
  EXPECT_EQ(messages(), c.logged);
  // With reads_fail the line returns -1 before it notes a time-out, which is why that case expects
  // eleven CRs and an empty list.
  EXPECT_EQ(line.timeouts, c.timeouts);
  // The service gets a moment before the first CR.
  EXPECT_EQ(line.pauses, std::vector<int>{250});
  for (const auto& w : line.writes) {
    EXPECT_EQ(w.parity, 1);
    // Compared both ways: a CR must not be marked secret, and each repeated log-in must be.
    EXPECT_EQ(w.secret, w.bytes == L) << "only the log-in is secret";
  }
}

// The tests are numbered by their position in the table, so an entry inserted in the middle shifts
// the numbers of those after it.
INSTANTIATE_TEST_SUITE_P(Cases, TapOpen, ::testing::ValuesIn(open_cases));

class TapOpenSession : public TapTest {};

TEST_F(TapOpenSession, TimeOutsPerCharacterOfEachStep) {
  // Silence at every step: the prompt's waits, then a lone prompt and a
  // silent log-in, then a log-in answered and a silent go-ahead.
  ScriptedLine prompt({"", "ID="});
  EXPECT_EQ(tap_opensession(prompt, "svc", "PG", "1", "pw", 1), 0);
  EXPECT_EQ(prompt.timeouts, (std::vector<int>{2000, 20000}));
  ScriptedLine goahead({"ID=", ACK});
  EXPECT_EQ(tap_opensession(goahead, "svc", "PG", "1", "pw", 1), 0);
  EXPECT_EQ(goahead.timeouts, std::vector<int>{20000});
  // The slowest failing prompt: 250 ms and ten silences of 2 s.
  ScriptedLine silent;
  EXPECT_EQ(tap_opensession(silent, "svc", "PG", "1", "pw", 1), 0);
  EXPECT_EQ(silent.clock_ms, 20250);
}

TEST_F(TapOpenSession, EveryByteCarriesTheSessionParity) {
  for (int parity : {0, 1, 2}) {
    SCOPED_TRACE(parity);
    ScriptedLine line({"ID=", ACK + GOAHEAD});
    ASSERT_EQ(tap_opensession(line, "svc", "PG", "1", "731946", parity), 1);
    EXPECT_EQ(tap_parity, parity);
    for (const auto& w : line.writes) EXPECT_EQ(w.parity, parity);
    // The close returns 0 for want of a reply but still ends the session; otherwise the next
    // parity in the loop would be refused as a second session.
    ASSERT_EQ(tap_closesession(line, "svc", 0), 0);  // no close-out reply scripted
    // The list now also holds the EOT written by the close, so the close-out is shown to use the
    // parity given at the opening.
    for (const auto& w : line.writes) EXPECT_EQ(w.parity, parity);
  }
}

// Prefix, type and password follow the ESC without separators, so an empty password leaves the
// type directly before the CR.
TEST_F(TapOpenSession, PrefixTypeAndPasswordFormTheLogIn) {
  ScriptedLine line({"ID=", ACK + GOAHEAD});
  ASSERT_EQ(tap_opensession(line, "svc", "XY", "7", "", 1), 1);
  EXPECT_EQ(line.written(), (std::vector<std::string>{"\r", "\x1bXY7\r"}));
}

TEST_F(TapOpenSession, ProgressNoticesAboveLevelOne) {
  for (int level : {1, 2}) {
    SCOPED_TRACE(level);
    tap_debug = level;
    // The log grows through both passes; only the lines after this count belong to the current
    // level.
    size_t before = messages().size();
    ScriptedLine line({"ID=", ACK + GOAHEAD, "\x1b\x04\r"});
    ASSERT_EQ(tap_opensession(line, "svc", "PG", "1", "731946", 1), 1);
    // Frees the session for the next level and brings the fourth notice of the list below.
    ASSERT_EQ(tap_closesession(line, "svc", 0), 1);
    auto all = messages();
    std::vector<std::string> shown(all.begin() + static_cast<long>(before), all.end());
    if (level == 1) {
      EXPECT_TRUE(shown.empty());
    } else {
      EXPECT_EQ(shown,
                (std::vector<std::string>{"notice: got prompt for service 'svc'",
                                          "notice: login accepted for service 'svc'",
                                          "notice: got go-ahead for service 'svc'",
                                          "notice: transaction complete for service 'svc'"}));
    }
  }
}

// The refusal comes before the second line is written to. The two calls ask for different
// parities, 0 and then 1, so a refused call that overwrote tap_parity would show.
TEST_F(TapOpenSession, ASecondSessionIsRefused) {
  ScriptedLine line({"ID=", ACK + GOAHEAD});
  ASSERT_EQ(tap_opensession(line, "svc", "PG", "1", "731946", 0), 1);
  ScriptedLine other({"ID=", ACK + GOAHEAD});
  EXPECT_EQ(tap_opensession(other, "svc", "PG", "1", "731946", 1), 0);
  EXPECT_TRUE(other.writes.empty());
  EXPECT_TRUE(tap_havesession);
  EXPECT_EQ(tap_parity, 0) << "the open session keeps its parity";
  EXPECT_EQ(messages(), std::vector<std::string>{
                            "internal error: [tap_opensession] previous session still active"});
}

// After a failed opening the caller has nothing to close: the next call starts again at the
// prompt, on a new line, and succeeds.
TEST_F(TapOpenSession, AFailedOpeningLeavesNoSession) {
  ScriptedLine refused({"ID=", NAK, NAK, NAK});
  EXPECT_EQ(tap_opensession(refused, "svc", "PG", "1", "731946", 1), 0);
  EXPECT_FALSE(tap_havesession);
  ScriptedLine line({"ID=", ACK + GOAHEAD});
  EXPECT_EQ(tap_opensession(line, "svc", "PG", "1", "731946", 1), 1);
}

}  // namespace
