// The SNPP client against Net::SNPP::Server and against a scripted server
// for the replies the real one never gives.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "io/dmn.h"
#include "io/snpp.h"
#include "support/err.h"
#include "tests/io/serial_test_env.h"
#include "tests/io/snpp_peers.h"

namespace {

using serial_test::LoggedTest;
using serial_test::PerlSnppPeer;
using serial_test::RefusingPort;
using serial_test::ScriptedSnppServer;

const char* const host = "127.0.0.1";

// The LoggedTest base starts the error, string and utility packages in its constructor, before
// SetUp, and stops them in its destructor, after TearDown. The daemon and SNPP packages therefore
// live entirely inside that span and can log at any point of it.
class SnppClient : public ::testing::Test, public LoggedTest {
 protected:
  void SetUp() override {
    dmn_init(0);
    // The daemon package reaps every child; the tests wait for their own
    // (the SNPP peer, the death tests' children).
    signal(SIGCHLD, SIG_DFL);
    snpp_init(0);
    snpp_settimeout(600000);  // a shorter one set by an earlier test ends there
  }
  void TearDown() override {
    if (snpp_initialized) snpp_cleanup();
    dmn_cleanup();
  }
  // Searches everything logged since the fixture was built, so a loop over cases relies on the
  // port in the prefix to tell one case's message from another's.
  bool logged(const std::string& text) { return log().find(text) != std::string::npos; }
  // The prefix of the protocol errors for a port.
  static std::string at(int port) { return "SNPP (" + std::to_string(port) + "@127.0.0.1): "; }
};

TEST_F(SnppClient, PageReachesTheServerWithItsPinAndText) {
  const std::string record = dir().file("pages");
  PerlSnppPeer peer(record);
  // snpp_open gives 1 for success and 0 for failure, while snpp_quit, snpp_reset and snpp_close
  // give 0 for success.
  ASSERT_EQ(snpp_open(peer.port(), host), 1) << log();
  EXPECT_EQ(snpp_job(peer.port(), host, "5551234", "Disk full on alpha"), SNPP_OK) << log();
  EXPECT_EQ(snpp_job(peer.port(), host, "5559876", "Second page"), SNPP_OK) << log();
  EXPECT_EQ(snpp_quit(peer.port(), host), 0);
  EXPECT_EQ(snpp_close(peer.port(), host), 0);
  // The peer records one line per page, the pin and the text with a tab between them; both jobs
  // went over the same connection.
  EXPECT_EQ(quorv_test::read_file(record), "5551234\tDisk full on alpha\n5559876\tSecond page\n");
}

TEST_F(SnppClient, ServerRefusesAnInvalidPin) {
  const std::string record = dir().file("pages");
  PerlSnppPeer peer(record);
  ASSERT_EQ(snpp_open(peer.port(), host), 1) << log();
  EXPECT_EQ(snpp_job(peer.port(), host, "12", "too short a pager id"), SNPP_BADPIN);
  // A refused pin does not cost the connection: reset and quit still get their 2xx replies, and
  // nothing has been recorded.
  EXPECT_EQ(snpp_reset(peer.port(), host), 0);
  EXPECT_EQ(snpp_quit(peer.port(), host), 0);
  EXPECT_EQ(snpp_close(peer.port(), host), 0);
  EXPECT_EQ(quorv_test::read_file(record), "");
}

TEST_F(SnppClient, LineBreaksInTheTextCannotStartAnotherCommand) {
  const std::string record = dir().file("pages");
  PerlSnppPeer peer(record);
  ASSERT_EQ(snpp_open(peer.port(), host), 1);
  // Sent unchanged, the text would end the MESS line early, and the server would read a PAGE for a
  // second pager and a SEND as commands of their own.
  EXPECT_EQ(snpp_job(peer.port(), host, "5551234", "hi\r\nPAGE 5559999\r\nSEND"), SNPP_OK);
  EXPECT_EQ(snpp_quit(peer.port(), host), 0);
  snpp_close(peer.port(), host);
  // One page, to the one pager (the server folds runs of blanks).
  EXPECT_EQ(quorv_test::read_file(record), "5551234\thi PAGE 5559999 SEND\n");
}

TEST_F(SnppClient, ControlBytesGoOutAsBlanksOfTheSameLength) {
  ScriptedSnppServer server("220 ready\r\n", {});
  ASSERT_EQ(snpp_open(server.port(), host), 1);
  // One blank replaces each control byte: CR and LF give two, the tab one, DEL and 0x01 two more.
  // 0xE9 is no control byte and passes unchanged. The line feed in the pin is treated the same
  // way.
  EXPECT_EQ(snpp_job(server.port(), host, "555\n1234", "a\r\nb\tc\x7f\x01\xe9"), SNPP_OK);
  snpp_close(server.port(), host);
  EXPECT_EQ(server.received(),
            (std::vector<std::string>{"PAGE 555 1234", "MESS a  b c  \xe9", "SEND"}));
}

// An empty greeting stands for a server that accepts the connection and then says nothing.
struct GreetingCase {
  const char* name;
  std::string greeting;
  std::string text;  // after the "SNPP (port@host): " prefix
};

TEST_F(SnppClient, BadGreetingFailsTheConnectionAndLeavesNoneOpen) {
  // A usable greeting needs a number, a blank after it and an accepted code. "220" followed by a
  // tab therefore counts as having no description, while 421 is well formed but still refused.
  const GreetingCase cases[] = {
      {"refused", "421 Service not available\r\n", "missing or invalid SNPP server response '421'"},
      {"code only", "220\r\n", "missing description from server"},
      {"no code", "Welcome\r\n", "missing or invalid code from server"},
      {"tab separator", "220\tready\r\n", "missing description from server"},
      {"silent", "", "no response from server"},
  };
  // The second open in the loop goes to a port that refuses, so it returns 0 when nothing was left
  // connected. A leftover connection would end the whole test program there.
  RefusingPort refusing;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the silent server is given up quickly.
    snpp_settimeout(c.greeting.empty() ? 300 : 600000);
    ScriptedSnppServer server(c.greeting, {});
    EXPECT_EQ(snpp_open(server.port(), host), 0);
    EXPECT_TRUE(logged(at(server.port()) + c.text)) << log();
    // No connection is left: another open is no "server already connected".
    EXPECT_EQ(snpp_open(refusing.port(), host), 0);
  }
}

// A case stops its replies at the command that is expected to fail, so the number of replies and
// the number of commands sent agree.
struct JobCase {
  const char* name;
  std::vector<std::string> replies;  // to PAGE, MESS and SEND in turn
  int result;
  size_t sent;       // commands the server received
  std::string text;  // logged after the prefix, or ""
};

TEST_F(SnppClient, ReplyCodesGiveTheJobResult) {
  const std::string ok = "250 OK\r\n";
  // The line is 2006 bytes with its code and line end. Whatever does not fit the client's buffer
  // must still be consumed, or the rest would be taken as the reply to MESS and every later answer
  // would be one step off.
  const std::string longline = "250 " + std::string(2000, 'x') + "\r\n";
  // The result depends on the command as well as the code: 550 is a bad pin for PAGE and SEND but
  // a bad message for MESS, and 503 is a duplicate for MESS but incomplete for SEND. 554 is a
  // failure for all three. 421, and 960 in answer to SEND, fall to the general error.
  const JobCase cases[] = {
      {"accepted", {ok, ok, "250 Message Sent Successfully\r\n"}, SNPP_OK, 3, ""},
      {"description of a CR", {"250 \r\n", "250 \r\n", "250 \r\n"}, SNPP_OK, 3, ""},
      {"over-long reply keeps step", {longline, ok, ok}, SNPP_OK, 3, ""},
      {"550 to PAGE", {"550 Invalid Pager ID\r\n"}, SNPP_BADPIN, 1, ""},
      {"554 to PAGE", {"554 Failed\r\n"}, SNPP_FAILURE, 1, ""},
      {"421 to PAGE", {"421 Goodbye\r\n"}, SNPP_ERROR, 1, ""},
      {"close after PAGE", {"<close>"}, SNPP_ERROR, 1, "no response from server"},
      {"code only", {"250\r\n"}, SNPP_ERROR, 1, "missing description from server"},
      {"no code", {"OK\r\n"}, SNPP_ERROR, 1, "missing or invalid code from server"},
      {"negative code", {"-250 OK\r\n"}, SNPP_ERROR, 1, "missing or invalid code from server"},
      {"550 to MESS", {ok, "550 Invalid Message\r\n"}, SNPP_BADMSG, 2, ""},
      {"503 to MESS", {ok, "503 Duplicate Message\r\n"}, SNPP_DUPLICATE, 2, ""},
      {"554 to MESS", {ok, "554 Failed\r\n"}, SNPP_FAILURE, 2, ""},
      {"close after MESS", {ok, "<close>"}, SNPP_ERROR, 2, "no response from server"},
      {"503 to SEND", {ok, ok, "503 Incomplete\r\n"}, SNPP_INCOMPLETE, 3, ""},
      {"550 to SEND", {ok, ok, "550 Cannot register\r\n"}, SNPP_BADPIN, 3, ""},
      {"554 to SEND", {ok, ok, "554 Error, failed\r\n"}, SNPP_FAILURE, 3, ""},
      {"421 to SEND", {ok, ok, "421 Too Many Errors\r\n"}, SNPP_ERROR, 3, ""},
      {"960 to SEND", {ok, ok, "960 1 2 OK, Queued\r\n"}, SNPP_ERROR, 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server and connection for each case keep one case's failure from reaching the next.
    ScriptedSnppServer server("220 SNPP Gateway Ready\r\n", c.replies);
    ASSERT_EQ(snpp_open(server.port(), host), 1) << log();
    EXPECT_EQ(snpp_job(server.port(), host, "5551234", "Test page"), c.result);
    // The close succeeds even where the server has already dropped the connection.
    EXPECT_EQ(snpp_close(server.port(), host), 0);
    auto sent = server.received();
    const std::vector<std::string> all = {"PAGE 5551234", "MESS Test page", "SEND"};
    // The job must stop at the first refusal: "550 to MESS" has sent = 2, so PAGE and MESS are
    // expected and a SEND would fail the comparison.
    EXPECT_EQ(sent, std::vector<std::string>(all.begin(), all.begin() + c.sent));
    // An empty text leaves the log unchecked; such a case is judged by its result and the commands
    // sent.
    if (!c.text.empty()) {
      EXPECT_TRUE(logged(at(server.port()) + c.text)) << log();
    }
  }
}

TEST_F(SnppClient, SilentServerIsGivenUpAfterTheReplyTimeout) {
  // PAGE is accepted and MESS gets no answer, so the time-out strikes in the middle of a job.
  ScriptedSnppServer server("220 ready\r\n", {"250 OK\r\n", "<silent>"});
  snpp_settimeout(200);
  ASSERT_EQ(snpp_open(server.port(), host), 1);
  EXPECT_EQ(snpp_job(server.port(), host, "5551234", "Test page"), SNPP_ERROR);
  EXPECT_TRUE(logged(at(server.port()) + "no response from server")) << log();
  // The timed-out connection stays on the client's books: quit fails with 1, where an unknown
  // server would end the program, and it still has to be closed.
  EXPECT_EQ(snpp_quit(server.port(), host), 1);
  EXPECT_EQ(snpp_close(server.port(), host), 0);
}

TEST_F(SnppClient, QuitAndResetAcceptOnly2xx) {
  struct Case {
    std::string reply;
    int result;
  } cases[] = {
      {"221 OK, Goodbye\r\n", 0}, {"250 RESET OK\r\n", 0}, {"500 No\r\n", 1}, {"<close>", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // Each reply is tried with both commands, so 221 is also accepted for a reset and 250 for a
    // quit.
    for (bool quit : {true, false}) {
      ScriptedSnppServer server("220 ready\r\n", {c.reply});
      ASSERT_EQ(snpp_open(server.port(), host), 1);
      EXPECT_EQ(quit ? snpp_quit(server.port(), host) : snpp_reset(server.port(), host), c.result);
      snpp_close(server.port(), host);
      EXPECT_EQ(server.received(), std::vector<std::string>{quit ? "QUIT" : "RESE"});
    }
  }
}

TEST_F(SnppClient, ConnectFailuresAreReported) {
  RefusingPort refusing;
  EXPECT_EQ(snpp_open(refusing.port(), host), 0);
  EXPECT_TRUE(logged("SNPP service unavailable for port '" + std::to_string(refusing.port()) +
                     "' host '127.0.0.1'"))
      << log();
  // The .invalid domain is reserved and never resolves, so the lookup fails on any network.
  EXPECT_EQ(snpp_open(444, "no-such-host.invalid"), 0);
  EXPECT_TRUE(logged("SNPP host 'no-such-host.invalid' is unknown")) << log();
  // A port number past the TCP range is refused, not wrapped onto another port.
  ScriptedSnppServer server("220 ready\r\n", {});
  // Cut to 16 bits, this number would be the port of the server listening just above, and the open
  // would succeed with 1 instead of failing.
  EXPECT_EQ(snpp_open(server.port() + 65536, host), 0);
  EXPECT_TRUE(logged("SNPP service unavailable for port '" + std::to_string(server.port() + 65536) +
                     "' host '127.0.0.1'"))
      << log();
}

using SnppClientDeath = SnppClient;

TEST_F(SnppClientDeath, BrokenCallContractsEndTheProgram) {
  // In this style the child starts the test program afresh instead of going on from a fork, which
  // would carry over locks but not the threads that hold them.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* text;
    void (*call)();
  } cases[] = {
      {"server not connected", [] { snpp_job(444, host, "5551234", "x"); }},
      {"server not connected", [] { snpp_quit(444, host); }},
      {"server not connected", [] { snpp_reset(444, host); }},
      {"no server connected", [] { snpp_close(444, host); }},
      {"invalid 'port' parameter value '-1'", [] { snpp_open(-1, host); }},
      {"invalid 'host' parameter value", [] { snpp_open(444, ""); }},
      {"invalid 'host' parameter value", [] { snpp_open(444, nullptr); }},
      {"invalid 'addr' parameter",
       [] {
         int port;
         std::optional<std::string> h;
         snpp_address("", port, h);
       }},
      {"package not initialized",
       [] {
         // Runs only in the child, so the package stays up for the cases that follow in the
         // parent.
         snpp_cleanup();
         snpp_open(444, host);
       }},
  };
  // A death test matches its pattern against standard error, so the child first moves its messages
  // there from the log file.
  for (const auto& c : cases)
    EXPECT_EXIT(
        {
          log_to_stderr();
          c.call();
        },
        ::testing::ExitedWithCode(1), c.text);
  // Inside an exit callback the error package drops the message, and the
  // call still ends there instead of running on with the NULL pin.
  EXPECT_EXIT(
      {
        err_aborting = true;
        snpp_job(444, host, nullptr, nullptr);
      },
      ::testing::ExitedWithCode(1), "");

  // Each child below runs this test body again up to its own statement, so it has a server and an
  // open connection of its own, and the port it uses is that server's.
  ScriptedSnppServer server("220 ready\r\n", {});
  ASSERT_EQ(snpp_open(server.port(), host), 1);
  const int port = server.port();
  EXPECT_EXIT(
      {
        log_to_stderr();
        snpp_open(port, host);
      },
      ::testing::ExitedWithCode(1), "server already connected");
  EXPECT_EXIT(
      {
        log_to_stderr();
        snpp_job(port, host, "", "x");
      },
      ::testing::ExitedWithCode(1), "invalid 'pid' parameter");
  EXPECT_EXIT(
      {
        log_to_stderr();
        snpp_job(port, host, "5551234", nullptr);
      },
      ::testing::ExitedWithCode(1), "invalid 'msg' parameter");
  snpp_close(port, host);
}

TEST_F(SnppClient, AddressSplitsDigitsAtHost) {
  struct Case {
    const char* text;
    int result, port;
    const char* host;
  } cases[] = {
      {"444@pager.example.net", 1, 444, "pager.example.net"},
      {"0@h", 1, 0, "h"},
      {"@pager.example.net", 0, 0, nullptr},
      {"444@", 0, 0, nullptr},
      {"444", 0, 0, nullptr},
      {"4x4@h", 0, 0, nullptr},
      {"99999999999@h", 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    // Neither start value is a legal outcome, so a failed call must be seen to overwrite both: the
    // port becomes 0 and the host is emptied.
    int port = -5;
    std::optional<std::string> h = "old";
    EXPECT_EQ(snpp_address(c.text, port, h), c.result) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
    // A null host in the table marks an address that must be refused. "99999999999@h" is one
    // because its number does not fit an int, whereas "0@h" is accepted with port 0.
    EXPECT_EQ(h.has_value(), c.host != nullptr) << c.text;
    if (c.host) {
      EXPECT_EQ(*h, c.host);
    }
  }
}

}  // namespace
