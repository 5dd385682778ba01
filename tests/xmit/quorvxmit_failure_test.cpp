// The system's failure paths end to end: the built client sends a page to
// a running quorvd, and quorvxmit meets a carrier that refuses or fails it:
// a TAP carrier on a pseudo-terminal, Net::SNPP::Server, or the server of
// another region that is down.  Each test checks what reached the carrier
// and what is left in the spool directory and the log.
#include "tests/io/snpp_peers.h"
#include "tests/tap/tap_carrier.h"
#include "tests/xmit/xmit_fixture.h"

namespace xmit_test {
namespace {

// What the carrier sees of one TAP session over the leased line up to its
// first block, with even parity: the CR that asks for the prompt and the
// log-in with the default password.
const std::string PROMPT = "\x8d";
const std::string LOGIN = "\x1b\x50\x47\xb1\xb7\x33\xb1\x39\xb4\x36\x8d";
// The block of pager id 123 and the text HI.
const std::string BLOCK = "\x82\xb1\xb2\x33\x8d\x48\xc9\x8d\x03\xb1\xb4\x36\x8d";

std::string times(int n, const std::string& bytes) {
  std::string out;
  for (int i = 0; i < n; ++i) out += bytes;
  return out;
}

// A carrier that fails every attempt: the message is requeued until its
// attempt limit and then rejected, its rejected command run and its file
// removed; every session ends with the line closed.
struct TapFailure {
  const char* name;
  tap_test::TapCarrier::Script script;
  int maxretries;
  std::string reason;            // of every requeue
  std::vector<std::string> log;  // before the requeues, in order
  std::string received;          // every byte the carrier got
  int logins;
  std::chrono::seconds limit;
};

std::vector<TapFailure> tap_failures() {
  tap_test::TapCarrier::Script naks;
  naks.pages = std::vector<std::string>(20, "\x15\r");
  tap_test::TapCarrier::Script silent;
  silent.prompts = std::vector<std::string>(40, "");
  return {
      // Each block is sent three times, then the line is dropped without a
      // close-out; the next pass logs in again.
      {.name = "NakToEveryBlock",
       .script = naks,
       .maxretries = 2,
       .reason = "i/o error (TAP)",
       .log = {},
       .received = times(2, PROMPT + LOGIN + times(3, BLOCK)),
       .logins = 2,
       .limit = std::chrono::seconds(60)},
      // No answer at all: eleven CRs two seconds apart, then the line is
      // closed and the transmitter waits ten seconds.
      {.name = "SilentCarrier",
       .script = silent,
       .maxretries = 1,
       .reason = "login failed (TAP)",
       .log = {"no prompt for service"},
       .received = times(11, PROMPT),
       .logins = 0,
       .limit = std::chrono::seconds(90)},
  };
}

void PrintTo(const TapFailure& c, std::ostream* os) { *os << c.name; }

class TapFailureTest : public ChainTest, public ::testing::WithParamInterface<TapFailure> {};

TEST_P(TapFailureTest, RequeuesToTheLimitThenRejects) {
  const TapFailure& c = GetParam();
  quorv_test::Pty pty;
  tap_test::TapCarrier carrier(pty, c.script);
  ASSERT_NO_FATAL_FAILURE(site.configure(
      local_region(),
      devices("quorvxmit1 daemon driver=tapd tty=" + pty.slave() + " queuewait=1\n",
              "bob person driver=tapd pin=123 pagertype=alpha maxretries=" +
                  std::to_string(c.maxretries) + " badcmd='echo %msgid% %summary% >> bad.log'\n")));
  ASSERT_TRUE(start_server());
  start_xmit();
  ASSERT_EQ(send({"bob", "HI"}), 0) << client_out();
  ASSERT_EQ(site.message_files().size(), 1u);
  const std::string id = site.message_files()[0];

  const std::string rejected =
      "rejected, exceeded retry limit (" + std::to_string(c.maxretries) + ")";
  ASSERT_TRUE(wait_logged(rejected, c.limit)) << log();
  ASSERT_TRUE(quorv_test::wait_for([&] { return !site.exists(id); })) << log();
  const std::string ident = ident_of(id);
  std::vector<std::string> expected = c.log;
  for (int n = 1; n <= c.maxretries; ++n)
    expected.push_back("message " + ident + " requeued (" + std::to_string(n) + " of " +
                       std::to_string(c.maxretries) + " attempts), " + c.reason);
  expected.push_back("message " + ident + " " + rejected);
  EXPECT_TRUE(logged_in_order(expected)) << log();
  EXPECT_EQ(quorv_test::read_file(site.file("bad.log")),
            ident + " message " + ident + " " + rejected + "\n");

  EXPECT_EQ(stop_xmit(), 0);
  EXPECT_EQ(carrier.received(), c.received);
  EXPECT_EQ(static_cast<int>(carrier.logins().size()), c.logins);
  EXPECT_EQ(carrier.closeouts(), 0);
  EXPECT_EQ(carrier.hangups(), c.maxretries);
  EXPECT_EQ(carrier.parity_errors(), 0);
  EXPECT_EQ(stop_server(), 0);
}

INSTANTIATE_TEST_SUITE_P(Carrier, TapFailureTest, ::testing::ValuesIn(tap_failures()),
                         [](const auto& info) { return std::string(info.param.name); });

// The commands the SNPP peer received, one a line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Net::SNPP::Server answers SEND with 421 and closes the connection: the
// message is requeued, no QUIT follows, and the next pass tries again.
TEST_F(ChainTest, SnppServiceClosingWith421RequeuesTheMessage) {
  serial_test::PerlSnppPeer peer(dir.file("commands"), "421 Service closing, goodbye");
  const std::string where = "(SNPP " + std::to_string(peer.port()) + "@127.0.0.1)";
  ASSERT_NO_FATAL_FAILURE(site.configure(
      local_region(), devices("quorvxmit1 daemon driver=snpp queuewait=1\n",
                              "dora person driver=snpp snpphost=127.0.0.1 snppport=" +
                                  std::to_string(peer.port()) + " pin=5551212 pagertype=alpha\n")));
  ASSERT_TRUE(start_server());
  start_xmit();
  ASSERT_EQ(send({"dora", "lunch is ready"}), 0) << client_out();
  ASSERT_EQ(site.message_files().size(), 1u);
  const std::string id = site.message_files()[0];

  ASSERT_TRUE(wait_logged("requeued (2 of 5 attempts), error/disconnect " + where)) << log();
  EXPECT_EQ(stop_xmit(), 0);
  const std::string ident = ident_of(id);
  EXPECT_TRUE(logged_in_order(
      {"message " + ident + " requeued (1 of 5 attempts), error/disconnect " + where,
       "message " + ident + " requeued (2 of 5 attempts)"}))
      << log();
  EXPECT_FALSE(logged("SNPP session end failure")) << log();
  const std::vector<std::string> commands = lines_of(quorv_test::read_file(dir.file("commands")));
  ASSERT_GE(commands.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 6),
            (std::vector<std::string>{"PAGE 5551212", "MESS lunch is ready", "SEND", "PAGE 5551212",
                                      "MESS lunch is ready", "SEND"}));
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "QUIT"), 0);
  // Every attempt is counted in the message file, which stays queued.
  const std::string line = message_line(id);
  const int attempts = count_logged("message " + ident + " requeued (");
  EXPECT_NE(line.find("status=queued"), std::string::npos) << line;
  EXPECT_NE(line.find("retries=" + std::to_string(attempts)), std::string::npos) << line;
  EXPECT_FALSE(site.exists("L" + id.substr(1)));
  EXPECT_EQ(stop_server(), 0);
}

// A delivered message stays until its keeptime has passed and is then
// removed without a command; a queued one is never expired, however old.
TEST_F(ChainTest, DeliveredMessageExpiresAfterItsKeeptimeAndAQueuedOneNever) {
  serial_test::PerlSnppPeer peer(dir.file("pages"));
  serial_test::RefusingPort refused;
  const std::string commands =
      " okcmd='echo %msgid% %summary% >> ok.log' badcmd='echo %msgid% %summary% >> bad.log'";
  ASSERT_NO_FATAL_FAILURE(site.configure(
      local_region(),
      devices("quorvxmit1 daemon driver=snpp queuewait=1\n",
              "dora person driver=snpp snpphost=127.0.0.1 snppport=" + std::to_string(peer.port()) +
                  " pin=5551212 pagertype=alpha keeptime=2" + commands +
                  "\n"
                  "erin person driver=snpp snpphost=127.0.0.1 snppport=" +
                  std::to_string(refused.port()) + " pin=4242 pagertype=alpha keeptime=1" +
                  commands + " maxretries=99\n")));
  ASSERT_TRUE(start_server());
  ASSERT_EQ(send({"erin", "are you there"}), 0) << client_out();
  ASSERT_EQ(send({"dora", "lunch is ready"}), 0) << client_out();
  ASSERT_EQ(site.message_files().size(), 2u);
  const std::string queued = site.message_files()[0], delivered = site.message_files()[1];
  start_xmit();

  ASSERT_TRUE(wait_logged("delivered (via SNPP")) << log();
  const std::string ident = ident_of(delivered);
  const std::string text =
      "message " + ident + " delivered (via SNPP " + std::to_string(peer.port()) + "@127.0.0.1)";
  ASSERT_TRUE(logged(text)) << log();
  EXPECT_NE(message_line(delivered).find("status=delivered"), std::string::npos);
  const std::string expired = "message " + ident + " expired, keeptime (2 seconds) exceeded";
  ASSERT_TRUE(wait_logged(expired)) << log();
  ASSERT_TRUE(quorv_test::wait_for([&] { return !site.exists(delivered); })) << log();
  // The queued message has outlived its keeptime by passes.
  ASSERT_TRUE(wait_logged("message " + ident_of(queued) + " requeued (4 of 99 attempts)")) << log();
  EXPECT_EQ(stop_xmit(), 0);

  EXPECT_EQ(quorv_test::read_file(dir.file("pages")), "5551212\tlunch is ready\n");
  EXPECT_EQ(quorv_test::read_file(site.file("ok.log")), ident + " " + text + "\n");
  EXPECT_EQ(quorv_test::read_file(site.file("bad.log")), "");
  EXPECT_FALSE(logged("message " + ident_of(queued) + " expired")) << log();
  EXPECT_NE(message_line(queued).find("status=queued"), std::string::npos) << message_line(queued);
  EXPECT_EQ(stop_server(), 0);
}

// A message for erin@west, whose server is a second quorvd on 127.0.0.2.
struct ForwardCase {
  const char* name;
  bool backup;      // the region's first server is down and west's is its second
  int down_passes;  // requeues before west's server starts; -1: it never does
  int fwdretries;   // the transmitter entry's limit, 0 for none
};

void PrintTo(const ForwardCase& c, std::ostream* os) { *os << c.name; }

class ForwardFailoverTest : public ChainTest, public ::testing::WithParamInterface<ForwardCase> {};

TEST_P(ForwardFailoverTest, RequeuesWhileTheRegionIsDownAndDeliversOnceItServes) {
  const ForwardCase& c = GetParam();
  serial_test::RefusingPort first;
  // Held bound, so that every connect is refused until west's server starts.
  int west_port = 0;
  int hold = quorv_test::loopback_socket(west_port, 0);
  ASSERT_GE(hold, 0);
  const std::string west_row = "west 127.0.0.2 " + std::to_string(west_port);
  ASSERT_NO_FATAL_FAILURE(site.configure(
      local_region() + (c.backup ? "west 127.0.0.2 " + std::to_string(first.port()) + " 10\n" +
                                       west_row + " 20\n"
                                 : west_row + " 10\n"),
      devices("quorvxmit1 daemon driver=snpp queuewait=1" +
              (c.fwdretries ? " fwdretries=" + std::to_string(c.fwdretries) : std::string()) +
              "\n")));
  Site west{dir, "west"};
  ASSERT_NO_FATAL_FAILURE(west.configure(
      west_row + " 10\n", devices("",
                                  "erin person driver=snpp snpphost=127.0.0.1 snppport=1 "
                                  "pin=4242 pagertype=alpha\n")));
  Process west_server;
  auto start_west = [&] {
    close(hold);
    hold = -1;
    return start_server(west_server, west, west_port, "west.out");
  };
  if (c.down_passes == 0) {
    ASSERT_TRUE(start_west());
  }

  ASSERT_TRUE(start_server());
  start_xmit();
  ASSERT_EQ(send({"erin@west", "hello erin"}), 0) << client_out();
  ASSERT_EQ(site.message_files().size(), 1u);
  const std::string id = site.message_files()[0];
  const int limit = c.fwdretries ? c.fwdretries : 360;
  const int down = c.down_passes < 0 ? limit : c.down_passes;
  auto requeued = [&](int n) {
    return "requeued (" + std::to_string(n) + " of " + std::to_string(limit) +
           " attempts), region west unavailable";
  };
  if (down > 0) {
    ASSERT_TRUE(wait_logged(requeued(down))) << log();
  }
  const std::string outcome = c.down_passes < 0
                                  ? "rejected, exceeded retry limit (" + std::to_string(limit) + ")"
                                  : "delivered (to region west)";
  if (c.down_passes > 0) {
    ASSERT_TRUE(start_west());
  }
  ASSERT_TRUE(wait_logged(outcome)) << log();
  ASSERT_TRUE(quorv_test::wait_for([&] { return !site.exists(id); })) << log();
  EXPECT_EQ(stop_xmit(), 0);

  const std::string ident = ident_of(id);
  // On a loaded machine a server coming up may miss the next passes: more
  // requeues than asked for, never fewer.
  const int requeues = count_logged(" requeued (");
  if (c.down_passes < 0)
    EXPECT_EQ(requeues, limit) << log();
  else
    EXPECT_GE(requeues, down) << log();
  std::vector<std::string> expected;
  for (int n = 1; n <= requeues; ++n) expected.push_back("message " + ident + " " + requeued(n));
  expected.push_back("message " + ident + " " + outcome);
  EXPECT_TRUE(logged_in_order(expected)) << log();
  if (c.down_passes >= 0) {
    // The west server numbered and queued it as its own, once.
    ASSERT_EQ(west.message_files().size(), 1u) << quorv_test::read_file(dir.file("west.out"));
    const std::string copy = message_line(west.message_files()[0], &west);
    EXPECT_NE(copy.find("deviceid=erin"), std::string::npos) << copy;
    EXPECT_NE(copy.find("msg='hello erin'"), std::string::npos) << copy;
    EXPECT_NE(copy.find("history=" + ident), std::string::npos) << copy;
    EXPECT_EQ(copy.find("region="), std::string::npos) << copy;
    west_server.signal(SIGTERM);
    EXPECT_EQ(west_server.wait(), 0);
  }
  if (hold >= 0) close(hold);
  EXPECT_EQ(stop_server(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Region, ForwardFailoverTest,
    ::testing::Values(ForwardCase{.name = "SecondServerServesWhenTheFirstIsDown",
                                  .backup = true,
                                  .down_passes = 0,
                                  .fwdretries = 0},
                      ForwardCase{.name = "ServerComingUpGetsTheMessage",
                                  .backup = false,
                                  .down_passes = 2,
                                  .fwdretries = 0},
                      ForwardCase{.name = "ServerStayingDownRejectsAtTheLimit",
                                  .backup = false,
                                  .down_passes = -1,
                                  .fwdretries = 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace xmit_test
