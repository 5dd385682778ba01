// quorv -A, -D, -L, -U and -I: the request rows, the server's texts shown
// verbosely, and the exit codes of refusals.
#include <gtest/gtest.h>

#include "tests/client/quorv_fixture.h"

namespace {

using quorv_client_test::answer_with;
using quorv_client_test::QuorvRun;
using quorv_client_test::QuorvTest;

using EditTest = QuorvTest;
using Requests = std::vector<std::vector<std::string>>;

// Each case pairs a command line with the one row the server must receive. Positions travel
// unchanged, including the negative ones: -3 for a device and -4 for a filter both arrive as
// given. Entries that hold spaces are expected in single quotes.
TEST_F(EditTest, EveryEditLockAndStatusRequest) {
  // Built from the test process's own user and host names; the client runs as a child on the same
  // machine and has to arrive at the same values.
  const std::string who = requester();
  const struct {
    std::vector<std::string> args;
    std::string row;
  } cases[] = {
      {{"-A", "rule", "0", "msg.x quorvalin.msg"},
       "action=addrule " + who + " pos=0 entry='msg.x quorvalin.msg'"},
      {{"-A", "device", "-3", "quorvxmit2 daemon"},
       "action=adddevice " + who + " pos=-3 entry='quorvxmit2 daemon'"},
      {{"-A", "alias", "-1", "staff expand=bob"},
       "action=addalias " + who + " pos=-1 entry='staff expand=bob'"},
      {{"-A", "region", "2", "east h 1 1"},
       "action=addregion " + who + " pos=2 entry='east h 1 1'"},
      {{"-A", "filter", "-4", "newmsg deny"},
       "action=addfilter " + who + " pos=-4 entry='newmsg deny'"},
      {{"-D", "rule", "1"}, "action=deleterule " + who + " pos=1"},
      {{"-D", "device", "7"}, "action=deletedevice " + who + " pos=7"},
      {{"-D", "alias", "2"}, "action=deletealias " + who + " pos=2"},
      {{"-D", "region", "3"}, "action=deleteregion " + who + " pos=3"},
      {{"-D", "filter", "4"}, "action=deletefilter " + who + " pos=4"},
      {{"-L"}, "action=lock " + who},
      {{"-U"}, "action=unlock " + who},
      {{"-I", "daemon"}, "action=daemonstatus " + who},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    // A new server for each case, with quorv.cf rewritten to its port, so the request list checked
    // below holds nothing from earlier cases.
    auto& s = use_server({answer_with(ok("done it"))});
    QuorvRun r = quorv(c.args);
    EXPECT_EQ(r.status, 0);
    // A successful answer is shown on standard error too, without the error prefix; standard
    // output stays empty.
    EXPECT_EQ(r.err, "done it\r\n");
    EXPECT_EQ(r.out, "");
    // One request with one row: a second connection or an additional row would fail the
    // comparison.
    EXPECT_EQ(requests_of(s), Requests{{c.row}});
  }
}

// The number in the server's answer is not the exit status. The client translates it, for example
// 14 to 22, 15 to 21 and 10 to 29, while the text is passed on unchanged.
TEST_F(EditTest, RefusalsAndTheirCodes) {
  const struct {
    std::vector<std::string> args;
    int response;
    const char* text;
    int exit;
  } cases[] = {
      {{"-A", "device", "99", "x person"}, 14, "invalid table position 99", 22},
      {{"-A", "device", "1", "x"}, 15, "invalid table entry", 21},
      {{"-D", "alias", "1"}, 17, "tables not locked by requester", 30},
      {{"-L"}, 2, "tables already locked by ann@ws1", 6},
      {{"-q", "-U"}, 10, "unlock denied", 29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    use_server({answer_with(responses({{c.response, c.text}}))});
    QuorvRun r = quorv(c.args);
    EXPECT_EQ(r.status, c.exit);
    // Quiet mode drops the text but keeps the status, so the last case still ends with 29. The
    // check looks at the first argument only; a new quiet case must put -q there.
    EXPECT_EQ(r.err, c.args[0] == "-q" ? "" : std::string("***quorv error: ") + c.text + "\r\n");
  }
}

// One answer carries three rows, shown in the order received. Only the failing one gets the error
// prefix, and the success after it does not reset the exit status to 0.
TEST_F(EditTest, StatusShowsEveryTransmitter) {
  use_server({answer_with(responses({{0, "daemon 'quorvxmit1' is operational"},
                                     {16, "daemon 'quorvxmit2' is NOT operational"},
                                     {0, "daemon 'quorvxmit3' is operational"}}))});
  QuorvRun r = quorv({"-I", "daemon"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "daemon 'quorvxmit1' is operational\r\n"
            "***quorv error: daemon 'quorvxmit2' is NOT operational\r\n"
            "daemon 'quorvxmit3' is operational\r\n");
}

}  // namespace
