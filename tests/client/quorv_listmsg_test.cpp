// quorv -M and -m: the request, the listing's header and columns, and the
// message rows a listing cannot print.
#include <gtest/gtest.h>

#include "tests/client/quorv_fixture.h"

namespace {

using quorv_client_test::answer_with;
using quorv_client_test::QuorvRun;
using quorv_client_test::QuorvTest;

// The first three columns are 20 characters wide and the status column 19, each followed by one
// space. The status width just holds "queued (3 attempts)". Header lines end in \n, not in the
// \r\n of the error lines.
constexpr char HEADER[] =
    "msgid                from                 to                   status              "
    "submitted\n";

// Adds the two-part answer of a listing to the common fixture: a response stream first, then a
// stream with the message table. The client needs both parts.
class ListMsgTest : public QuorvTest {
 protected:
  // A listing answer: the summary, then the message rows.
  std::string listing(const std::string& rows, const std::string& summary = "total of 4 messages") {
    // The default summary is fixed text and is not counted from the rows. That does no harm in
    // these tests, as a successful listing does not show it.
    return responses({{0, summary}}) + stream_of(pag_format_msg, rows);
  }
};

// Every value the listing prints, with the status and time of the case.
std::string message(int id, const char* to, const std::string& tail) {
  return "id=" + std::to_string(id) + " server=127.0.0.1 tcpport=4001 unixuname=ann unixhost=ws1 " +
         "deviceid=" + to + " display=person " + tail + "\n";
}

// The retry count is shown for queued messages only: 0 adds nothing, 1 gives the singular "(1
// attempt)", 3 gives "(3 attempts)", and the delivered row hides its 2.
TEST_F(ListMsgTest, ColumnsAndStatusTexts) {
  const std::string rows = message(17, "bob", "status=queued retries=0 ts=0") +
                           message(18, "carol", "status=queued retries=3 ts=86400") +
                           message(19, "dave", "status=queued retries=1 ts=3600") +
                           message(20, "erin", "status=delivered retries=2 ts=60");
  // Times are seconds since the start of 1970, printed in UTC because the fixture sets TZ: 86400
  // is Jan 2 at midnight, 3600 is 01:00:00 and 60 is 00:01:00.
  const std::string body =
      "17_127.0.0.1_4001    ann@ws1              bob                  queued              Thu Jan  "
      "1 00:00:00 1970\n"
      "18_127.0.0.1_4001    ann@ws1              carol                queued (3 attempts) Fri Jan  "
      "2 00:00:00 1970\n"
      "19_127.0.0.1_4001    ann@ws1              dave                 queued (1 attempt)  Thu Jan  "
      "1 01:00:00 1970\n"
      "20_127.0.0.1_4001    ann@ws1              erin                 delivered           Thu Jan  "
      "1 00:01:00 1970\n";

  // Two replies, since each of the two runs below makes its own connection.
  auto& s = use_server({answer_with(listing(rows)), answer_with(listing(rows))});
  QuorvRun all = quorv({"-M"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out, HEADER + body);
  EXPECT_EQ(all.err, "");  // the summary of a listing is not shown

  // With -m only the requested action changes. The client prints all rows it is given, so choosing
  // the user's own messages is left to the server.
  QuorvRun bare = quorv({"-s", "-m"});
  EXPECT_EQ(bare.status, 0);
  EXPECT_EQ(bare.out, body);
  EXPECT_EQ(requests_of(s),
            (std::vector<std::vector<std::string>>{{"action=listmsgall " + requester()},
                                                   {"action=listmsgown " + requester()}}));
}

// Values wider than their column are not cut; a single space still separates them from the next
// one. Here this happens to the identifier, the sender and the status, since "queued (12
// attempts)" has 20 characters for a column of 19.
TEST_F(ListMsgTest, LongValuesPushTheRestOfTheLineRight) {
  const std::string rows =
      "id=99999 server=a-rather-long-server-name tcpport=4001 unixuname=somebody "
      "unixhost=somewhere.example deviceid=bob display=person status=queued retries=12 ts=0\n";
  use_server({answer_with(listing(rows))});
  QuorvRun r = quorv({"-s", "-M"});
  EXPECT_EQ(r.out,
            "99999_a-rather-long-server-name_4001 somebody@somewhere.example bob                  "
            "queued (12 attempts) Thu Jan  1 00:00:00 1970\n");
}

// Without rows the header is left out as well, even though -s is not given, and the summary "no
// messages" is not shown either.
TEST_F(ListMsgTest, AnEmptySpoolPrintsNothing) {
  use_server({answer_with(listing("", "no messages"))});
  QuorvRun r = quorv({"-M"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// Unlike the summary of a successful listing, the text of a refusal is shown. The empty table
// after it must not bring out the header, and answer 10 becomes exit 29.
TEST_F(ListMsgTest, ARefusedListingPrintsTheServersText) {
  use_server({answer_with(responses({{10, "request denied, per filter (line 3)"}}) +
                          stream_of(pag_format_msg, ""))});
  QuorvRun r = quorv({"-m"});
  EXPECT_EQ(r.status, 29);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "***quorv error: request denied, per filter (line 3)\r\n");
}

// Whatever is wrong with the answer, the status is 19 and standard output stays empty, so neither
// the header nor a row may be printed before the whole answer has been read and accepted.
TEST_F(ListMsgTest, UnreadableAnswersAreCommunicationsErrors) {
  const std::string good = listing(message(17, "bob", "status=queued retries=0 ts=0"));
  std::string flipped = good;
  flipped[flipped.size() - 3] ^= 0x55;  // the checksum no longer matches
  const struct {
    const char* label;
    quorv_client_test::Reply reply;
  } cases[] = {
      {"nothing", pag_test::close_at_once()},
      {"a cut answer", answer_with(good, good.size() - 5)},
      {"no data table", answer_with(responses({{0, "total of 1 messages"}}))},
      {"a corrupted data table", answer_with(flipped)},
      {"a data table of another format",
       answer_with(responses({{0, "total"}}) + stream_of(pag_format_device, "bob person\n"))},
      {"bytes that are no stream", answer_with(std::string(200, '\xff'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    use_server({c.reply});
    QuorvRun r = quorv({"-M"});
    EXPECT_EQ(r.status, 19);
    EXPECT_EQ(r.out, "");
    const std::string last = "***quorv error: communications error with (quorvd) server\r\n";
    // Other lines may come before the final one, so only the end of the output is compared. This
    // check must come first and stop the test: with shorter output the subtraction below would
    // wrap around and substr would throw.
    ASSERT_GE(r.err.size(), last.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
  }
}

// All but the last case leave out one needed field, and the error names that field. The last row
// has a status that can be read but not listed, which gives 20 instead of 1. No row carries a user
// or host name, and the errors expected here do not mention it.
TEST_F(ListMsgTest, RowsTheListingCannotPrint) {
  struct Case {
    const char* label;
    std::string row;
    int status;
    // A printf format, not the finished text: %d stands for the table index, which is filled in
    // below.
    const char* error;
  } const cases[] = {
      {"no id", "server=h tcpport=1 status=queued retries=0 ts=0", 1,
       "df_getfirstivalue(pag.table_msg_new(%d),id(11)) failed"},
      {"no server", "id=1 tcpport=1 status=queued retries=0 ts=0", 1,
       "df_getfirstsvalue(pag.table_msg_new(%d),server(6)) failed"},
      {"no status", "id=1 server=h tcpport=1 retries=0 ts=0", 1,
       "df_getfirstevalue(pag.table_msg_new(%d),status(13)) failed"},
      {"queued without retries", "id=1 server=h tcpport=1 status=queued ts=0", 1,
       "df_getfirstivalue(pag.table_msg_new(%d),retries(14)) failed"},
      {"no time", "id=1 server=h tcpport=1 status=delivered retries=0", 1,
       "df_getfirstivalue(pag.table_msg_new(%d),ts(15)) failed"},
      {"status ignore", "id=1 server=h tcpport=1 status=ignore retries=0 ts=0", 20,
       "unexpected field_msg_status code 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    use_server({answer_with(listing("deviceid=bob display=person " + c.row + "\n"))});
    QuorvRun r = quorv({"-s", "-M"});
    EXPECT_EQ(r.status, c.status);
    // The table index is the paging library's, the same in every program.
    char error[200];
    // The last case has no %d in its format; printf functions ignore surplus arguments, so the
    // same call serves every case.
    std::snprintf(error, sizeof error, c.error, pag.table_msg_new);
    EXPECT_EQ(r.err, std::string("***quorv error: ") + error + "\r\n");
  }
}

}  // namespace
