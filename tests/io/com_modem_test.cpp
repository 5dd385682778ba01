// Hayes modem dialogues against a fake modem on the master side of a
// pseudo-terminal: the bytes on the wire, the replies and the DTR pulses
// (close and reopen of the line) between initialisation tries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "io/com.h"
#include "support/utl.h"
#include "tests/io/serial_test_env.h"

namespace {

using serial_test::FakeModem;
using serial_test::LoggedTest;
using serial_test::Pty;

const char* const init_command = "ATE0Q0V0X0&D2\r";

class ComModem : public ::testing::Test, public LoggedTest {
 protected:
  void SetUp() override { com_init(0); }
  void TearDown() override { com_cleanup(); }
  // The paging library's settings: hang-up on close, local line, no parity.
  // Dialogues that need no DTR pulse skip hang-up, and its wait at close.
  int open_line(const std::string& dev, int hupcl = 1) {
    return com_open(dev.c_str(), 12, 3, hupcl, 1, 2, 2, nullptr);
  }
  bool logged(const std::string& text) { return log().find(text) != std::string::npos; }
  Pty pty;
};

// The reply time-out: short where silence is the case, so that the test
// does not wait long, and ample where a reply comes.
int wait_ms(const std::string& first_reply) { return first_reply.empty() ? 300 : 5000; }

// Answers every command with the replies in turn, the last one for ever.
FakeModem::Responder replies(std::vector<std::string> list) {
  return [list](const std::string&, int index) {
    return list[std::min(static_cast<size_t>(index), list.size() - 1)];
  };
}

struct InitCase {
  const char* name;
  std::vector<std::string> replies;
  int tries;
  int result;
  size_t commands;          // commands the modem received
  int hangups;              // close and reopen cycles of the line
  std::vector<int> sleeps;  // the waits, in ms and in order
};

// The waits the utility package traced, in order.
std::vector<int> sleeps_in(const std::string& log) {
  static const std::regex sleep_trace(R"(utl_sleep\((\d+)\))");
  std::vector<int> out;
  for (std::sregex_iterator i(log.begin(), log.end(), sleep_trace), end; i != end; ++i)
    out.push_back(std::stoi((*i)[1]));
  return out;
}

void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

// Each case costs whole seconds of the modem's fixed waits, so each runs as
// a test of its own.
class ComModemInit : public ComModem, public ::testing::WithParamInterface<InitCase> {};

TEST_P(ComModemInit, RetriesWithADtrPulseUntilTheExactReply) {
  const InitCase& c = GetParam();
  FakeModem modem(pty, replies(c.replies));
  int idx = open_line(pty.slave());
  ASSERT_EQ(idx, 0);
  utl_debug = 9;  // traces every wait
  EXPECT_EQ(com_modeminit(&idx, init_command, "0\r", c.tries, wait_ms(c.replies[0])), c.result);
  utl_debug = 0;
  EXPECT_EQ(idx, 0) << "the line stays open";
  EXPECT_GE(com_ttys[0].fd, 0);
  auto commands = modem.commands();
  EXPECT_EQ(commands.size(), c.commands);
  for (const auto& command : commands) EXPECT_EQ(command, init_command) << "sent without parity";
  EXPECT_EQ(modem.hangups(), c.hangups);
  // A failed try waits 500 ms with the line closed and 1000 ms after the
  // reopen; the accepted reply is followed by 1000 ms.
  EXPECT_EQ(sleeps_in(log()), c.sleeps);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ComModemInit,
    ::testing::Values(
        InitCase{"OkAtOnce", {"0\r"}, 3, 1, 1, 0, {1000}},
        InitCase{"OkOnTheSecondTry", {"4\r", "0\r"}, 3, 1, 2, 1, {500, 1000, 1000}},
        InitCase{"ReplyTooLong", {"00\r"}, 1, 0, 1, 1, {500, 1000}},
        InitCase{
            "EchoedCommandFirst", {std::string(init_command) + "0\r"}, 1, 0, 1, 1, {500, 1000}},
        InitCase{"SilentModemEveryTryPulsesDtr", {""}, 2, 0, 2, 2, {500, 1000, 500, 1000}}),
    [](const ::testing::TestParamInfo<InitCase>& info) { return std::string(info.param.name); });

TEST_F(ComModem, InitOnASevenBitEvenParityLineSurvivesItsDtrPulse) {
  // The second try reopens the line, whose pseudo-terminal cannot hold 7
  // data bits or parity: the reopen must not lose it.
  FakeModem modem(pty, replies({"4\r", "0\r"}));
  int idx = com_open(pty.slave().c_str(), 12, 2, 1, 1, 1, 2, nullptr);
  ASSERT_EQ(idx, 0) << log();
  EXPECT_EQ(com_modeminit(&idx, init_command, "0\r", 3, 5000), 1) << log();
  EXPECT_EQ(idx, 0) << "the line stays open";
  EXPECT_EQ(modem.commands().size(), 2u);
  EXPECT_EQ(modem.hangups(), 1);
}

TEST_F(ComModem, InitThatCannotReopenTheLineLosesIt) {
  const std::string link = dir().file("ttyM");
  ASSERT_EQ(symlink(pty.slave().c_str(), link.c_str()), 0);
  // The modem goes away at the first command and never answers.
  FakeModem modem(pty, [&](const std::string&, int) {
    unlink(link.c_str());
    return std::string();
  });
  int idx = open_line(link);
  ASSERT_EQ(idx, 0);
  EXPECT_EQ(com_modeminit(&idx, init_command, "0\r", 10, 200), 0);
  EXPECT_EQ(idx, -1);
  EXPECT_EQ(com_ttys[0].fd, -1);
  EXPECT_EQ(modem.commands().size(), 1u) << "no try after the line is lost";
  EXPECT_TRUE(logged("unable to open '" + link + "'")) << log();
}

TEST_F(ComModem, DialogueOnAFreeSlotLeavesTheIndexAlone) {
  int idx = 4;
  EXPECT_EQ(com_modeminit(&idx, init_command, "0\r", 3, 100), 0);
  EXPECT_EQ(com_modemdial(&idx, "ATDT5551234\r", 100), 0);
  EXPECT_EQ(com_modemop(&idx, "ATH0\r", 100), 0);
  EXPECT_EQ(idx, 4);
  EXPECT_TRUE(logged("invalid tty index '4'"));
}

struct DialCase {
  std::string reply;  // "" for a silent modem
  int result;
  std::string text;  // after "modem '<device>': "; "" for none
};

TEST_F(ComModem, DialClassifiesTheResultCode) {
  const std::string cmd = "ATDT5551234 0xd";  // the command in printable form
  const DialCase cases[] = {
      {"1\r", 1, ""},
      {"5\r", 1, ""},
      {"12\r", 1, ""},
      {"2\r", 0, "incoming ring detected (while dialing) '" + cmd + "'"},
      {"28\r", 0, "incoming ring detected (while dialing) '" + cmd + "'"},
      {"3\r", 0, "no carrier (while dialing) '" + cmd + "'"},
      {"4\r", 0, "error (while dialing) '" + cmd + "'"},
      {"6\r", 0, "no dial-tone (while dialing) '" + cmd + "'"},
      {"7\r", 0, "busy (while dialing) '" + cmd + "'"},
      {"8\r", 0, "no answer (while dialing) '" + cmd + "'"},
      {"0\r", 0, "unexpected response '0 0xd' (while dialing) '" + cmd + "'"},
      {"9\r", 0, "unexpected response '9 0xd' (while dialing) '" + cmd + "'"},
      {"C\r", 0, "unexpected response 'C 0xd' (while dialing) '" + cmd + "'"},
      {"\x01\r", 0, "unexpected response ' 0x1 0xd' (while dialing) '" + cmd + "'"},
      {"", 0, "timeout or error (while dialing) '" + cmd + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    Pty line;
    FakeModem modem(line, replies({c.reply}));
    int idx = open_line(line.slave(), 0);
    EXPECT_EQ(com_modemdial(&idx, "ATDT5551234\r", wait_ms(c.reply)), c.result);
    ASSERT_EQ(modem.commands().size(), 1u);
    EXPECT_EQ(modem.commands()[0], "ATDT5551234\r");
    if (!c.text.empty()) {
      EXPECT_TRUE(logged("modem '" + line.slave() + "': " + c.text)) << log();
    }
    com_close(&idx);
  }
}

struct OpCase {
  std::string reply;
  int result;
  std::string text;
};

TEST_F(ComModem, CommandIsAcceptedWhenTheReplyBeginsWithZero) {
  const OpCase cases[] = {
      {"0\r", 1, ""},
      {"0 and more\r", 1, ""},
      {"4\r", 0, "unexpected response '4 0xd' from 'ATH0 0xd'"},
      {"", 0, "no response from 'ATH0 0xd'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    Pty line;
    FakeModem modem(line, replies({c.reply}));
    int idx = open_line(line.slave(), 0);
    EXPECT_EQ(com_modemop(&idx, "ATH0\r", wait_ms(c.reply)), c.result);
    EXPECT_EQ(modem.commands(), std::vector<std::string>{"ATH0\r"});
    if (!c.text.empty()) {
      EXPECT_TRUE(logged("modem '" + line.slave() + "': " + c.text)) << log();
    }
    com_close(&idx);
  }
}

TEST_F(ComModem, TracesShowCommandsAndRepliesInPrintableForm) {
  com_init(9);
  FakeModem modem(pty, replies({"1\r"}));
  int idx = open_line(pty.slave(), 0);
  ASSERT_EQ(com_modemdial(&idx, "ATDT5551234\r", 5000), 1);
  EXPECT_TRUE(logged("ATDT5551234 0xd")) << log();
  EXPECT_TRUE(logged("got 2 chars: 1 0xd")) << log();
  EXPECT_FALSE(logged("ATDT5551234\r")) << "no raw CR inside a log line";
  com_close(&idx);
}

TEST_F(ComModem, CommandThatCannotBeWrittenFailsAtOnce) {
  int idx = open_line(pty.slave());
  pty.close_master();
  EXPECT_EQ(com_modemdial(&idx, "ATDT1\r", 100), 0);
  EXPECT_EQ(com_modemop(&idx, "ATH0\r", 100), 0);
  EXPECT_FALSE(logged("timeout or error")) << "no reply is waited for";
  EXPECT_FALSE(logged("no response from"));
  EXPECT_TRUE(logged("write failed to '" + pty.slave() + "'"));
}

}  // namespace
