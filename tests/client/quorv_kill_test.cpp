// quorv -k and -K: one request per identifier to the server it names, the
// identifiers that name none, and the exit code of the last failure.
#include <gtest/gtest.h>

#include "tests/client/quorv_fixture.h"

namespace {

using quorv_client_test::answer_with;
using quorv_client_test::ClosedPort;
using quorv_client_test::QuorvRun;
using quorv_client_test::QuorvTest;
using quorv_client_test::Reply;

using KillTest = QuorvTest;

std::string id_at(int number, const std::string& host, int port) {
  return std::to_string(number) + "_" + host + "_" + std::to_string(port);
}

// The identifier alone chooses the server. The two servers use different loopback addresses, so
// the host part has to be followed as well as the port.
TEST_F(KillTest, EachIdentifierGoesToItsOwnServer) {
  // The configured server is never asked: only the servers the ids name.
  auto& configured = use_server({});
  auto& a = server({answer_with(responses({{0, "message A killed"}}))}, "127.0.0.1");
  auto& b = server({answer_with(responses({{0, "message B killed"}}))}, "127.0.0.2");
  QuorvRun r =
      quorv({"-k", id_at(17, "127.0.0.1", a.port()), "junk", id_at(18, "127.0.0.2", b.port())});

  EXPECT_EQ(r.status, 7);  // the malformed one in between
  // The malformed identifier is reported in its place between the two kills and does not stop the
  // run; the later success leaves its status 7 standing.
  EXPECT_EQ(r.err,
            "message A killed\r\n"
            "***quorv error: invalid message id 'junk' ignored\r\n"
            "message B killed\r\n");
  EXPECT_EQ(r.out, "");
  // Only the number is sent in the row; host and port have served their purpose in choosing the
  // connection.
  EXPECT_EQ(requests_of(a),
            (std::vector<std::vector<std::string>>{{"action=killmsg id=17 " + requester()}}));
  EXPECT_EQ(requests_of(b),
            (std::vector<std::vector<std::string>>{{"action=killmsg id=18 " + requester()}}));
  EXPECT_TRUE(configured.requests().empty());
}

// A group kill is still one request, with the action killegroup in place of killmsg. The answer
// holds a row for each killed message, and each row becomes a line of its own.
TEST_F(KillTest, EscalationGroupKillsReportEveryMember) {
  use_server({});
  auto& s = server({answer_with(
      responses({{0, "m1 killed (escalation group 4)"}, {0, "m2 killed (escalation group 4)"}}))});
  QuorvRun r = quorv({"-K", id_at(5, "127.0.0.1", s.port())});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "m1 killed (escalation group 4)\r\nm2 killed (escalation group 4)\r\n");
  EXPECT_EQ(requests_of(s),
            (std::vector<std::vector<std::string>>{{"action=killegroup id=5 " + requester()}}));
}

// An identifier needs a number above zero, a host and a port above zero. The cases break this with
// a missing host and port, a number that is no number, zero and negative numbers, and zero and
// negative ports.
TEST_F(KillTest, IdentifiersThatNameNoServerAreIgnoredWithSeven) {
  use_server({});
  // Its real port is used in several of the bad identifiers, so a client that accepted one of them
  // would connect here and show up in the request list.
  auto& s = server({});
  const std::string port = std::to_string(s.port());
  for (const std::string& id :
       {std::string("17"), std::string("x_127.0.0.1_") + port, "0_127.0.0.1_" + port,
        "-3_127.0.0.1_" + port, std::string("17_127.0.0.1_0"), std::string("17_127.0.0.1_-4001"),
        std::string("-s")}) {
    SCOPED_TRACE(id);
    QuorvRun r = quorv({"-k", id});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.err, "***quorv error: invalid message id '" + id + "' ignored\r\n");
  }
  EXPECT_TRUE(s.requests().empty());

  // -s after the action is one more identifier.
  QuorvRun r = quorv({"-k", "17_hosta_4001", "-s"});
  // The "-s" comes last and is malformed, so the status is 7 whatever became of the identifier
  // before it.
  EXPECT_EQ(r.status, 7);
}

// Answer 2 means exit 6 and answer 1 means exit 7. Without -q all three are tried and the later
// failure wins, so the result is 7; with -q the run ends after the first failure with 6.
TEST_F(KillTest, TheLastFailureDecidesAndQuietModeStopsAtTheFirst) {
  use_server({});
  // A function and not a shared list, because each of the two servers takes over its own set of
  // replies.
  auto script = [&] {
    return std::vector<Reply>{answer_with(responses({{2, "no right to kill m1"}})),
                              answer_with(responses({{0, "m2 killed"}})),
                              answer_with(responses({{1, "invalid message m3"}}))};
  };
  auto& s = server(script());
  const std::vector<std::string> ids = {id_at(1, "127.0.0.1", s.port()),
                                        id_at(2, "127.0.0.1", s.port()),
                                        id_at(3, "127.0.0.1", s.port())};
  QuorvRun all = quorv({"-k", ids[0], ids[1], ids[2]});
  EXPECT_EQ(all.status, 7);
  EXPECT_EQ(all.err,
            "***quorv error: no right to kill m1\r\n"
            "m2 killed\r\n"
            "***quorv error: invalid message m3\r\n");
  EXPECT_EQ(s.requests().size(), 3u);

  // A second server, so that its request count starts at zero and the 1 expected below belongs to
  // the quiet run alone.
  auto& q = server(script());
  QuorvRun quiet = quorv({"-q", "-k", id_at(1, "127.0.0.1", q.port()),
                          id_at(2, "127.0.0.1", q.port()), id_at(3, "127.0.0.1", q.port())});
  EXPECT_EQ(quiet.status, 6);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(q.requests().size(), 1u);
}

// Tells two failures apart: no connection at all gives 15, while a connection that closes without
// an answer gives 19.
TEST_F(KillTest, ConnectFailuresHaveTheirOwnCodes) {
  use_server({});
  ClosedPort closed("127.0.0.1");
  QuorvRun down = quorv({"-k", id_at(1, "127.0.0.1", closed.port())});
  EXPECT_EQ(down.status, 15);
  EXPECT_EQ(down.err, "***quorv error: no (quorvd) server available\r\n");

  auto& mute = server({pag_test::close_at_once()});
  QuorvRun comms = quorv({"-k", id_at(1, "127.0.0.1", mute.port())});
  EXPECT_EQ(comms.status, 19);
  EXPECT_NE(comms.err.find("***quorv error: communications error with (quorvd) server\r\n"),
            std::string::npos)
      << comms.err;
}

}  // namespace
