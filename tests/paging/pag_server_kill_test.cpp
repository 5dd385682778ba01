// Kills, escalation-group kills and message listings, answered row by row
// against a spool of message files.
#include <gmock/gmock.h>

#include "tests/paging/pag_server_fixture.h"

namespace pag_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Sends kill and listing requests through the daemon's own request handling and checks the
// response rows, the files left in the spool and, in some cases, the log. A test spools messages
// with message(), adds request rows with row(), and calls serve(), which fills the response and
// listing tables. outcomes() then renders each response as "code text", such as "0 7_<host>_4001
// killed". Request rows pile up in req until it is emptied, so a test that serves more than once
// must clear it between requests.
class Kill : public ServerTest {
 protected:
  // A message of user@host (ann@ws1 by default) with the given extra fields.
  void message(int id, const std::string& extra = "", const char* user = "ann",
               const char* host = "ws1") {
    spool_line("id=" + std::to_string(id) + " msg=hi driver=tapm pin=1 unixuname=" + user +
               " unixhost=" + host + " " + extra);
  }
};

// ---- kill rights ----

struct RightsCase {
  const char* name;
  const char* filters;
  const char* requester;  // unixuname and unixhost of the kill row
  // Code 0 also means that J7 must be gone afterwards; any other code means that it must still be
  // there.
  int code;
  // Must contain %s, since RightsTable replaces it without checking that it was found.
  const char* text;  // %s: the message name
};

// The target is ann@ws1's message 7 in every case. Ownership needs both user and host to match. A
// matching killmsg deny gives code 10 and outranks ownership and admin rights, while an admin deny
// only withholds the administrator's right, so bob ends with the ordinary code 2.
const RightsCase kRights[] = {
    {"own message, no filter", "", "unixuname=ann unixhost=ws1", 0, "%s killed"},
    {"same user, other host", "", "unixuname=ann unixhost=ws2", 2, "no right to kill %s"},
    {"someone else's, no filter", "", "unixuname=bob unixhost=ws1", 2, "no right to kill %s"},
    {"administrator", "admin permit unixuname=^root$\n", "unixuname=root unixhost=ws9", 0,
     "%s killed"},
    {"kill filter permits", "killmsg permit unixhost=^ws\n", "unixuname=bob unixhost=ws5", 0,
     "%s killed"},
    {"kill filter denies the sender", "killmsg deny unixuname=^ann$\n",
     "unixuname=ann unixhost=ws1", 10, "request to kill %s rejected, per filter (line 1)"},
    {"deny beats the administrator", "killmsg deny\nadmin permit\n", "unixuname=root unixhost=ws9",
     10, "request to kill %s rejected, per filter (line 1)"},
    {"admin filter denies: no right", "admin deny\n", "unixuname=bob unixhost=ws1", 2,
     "no right to kill %s"},
};

TEST_F(Kill, RightsTable) {
  for (const RightsCase& c : kRights) {
    configure(c.filters);
    message(7);
    // SetUp runs once for the whole table, so without this the rows of earlier cases would be
    // served again.
    df_empty(req);
    row(std::string("action=killmsg id=7 ") + c.requester);
    serve();
    std::string text = c.text;
    text.replace(text.find("%s"), 2, name(7));
    EXPECT_THAT(outcomes(), ElementsAre(std::to_string(c.code) + " " + text)) << c.name;
    EXPECT_EQ(has("J7"), c.code != 0) << c.name;
    // A refused kill leaves J7 behind; removing it lets the next case start from a newly queued
    // message.
    if (has("J7")) pag_msgkill(spool.c_str(), 7);
  }
}

TEST_F(Kill, UnknownIdNamesThisServer) {
  // The row's server and port differ from this server's on purpose: the answer must be built from
  // the local host name and port 4001.
  row("action=killmsg id=42 unixuname=ann unixhost=ws1 server=otherhost tcpport=9");
  serve();
  EXPECT_THAT(outcomes(), ElementsAre("1 invalid message " + name(42)));
}

TEST_F(Kill, EachRowReadsItsOwnMessage) {
  message(7);
  row("action=killmsg id=7 unixuname=ann unixhost=ws1");
  row("action=killmsg id=8 unixuname=ann unixhost=ws1");
  // The first row has already removed J7, so the same request now finds no message.
  row("action=killmsg id=7 unixuname=ann unixhost=ws1");
  serve();
  EXPECT_THAT(outcomes(), ElementsAre("0 " + name(7) + " killed", "1 invalid message " + name(8),
                                      "1 invalid message " + name(7)));
}

TEST_F(Kill, UnreadableMessageIsInvalid) {
  // A file that cannot be decoded gets the same answer as a missing one.
  ASSERT_TRUE(quorv_test::write_file(file("J9"), "garbage"));
  row("action=killmsg id=9 unixuname=ann unixhost=ws1");
  serve();
  EXPECT_THAT(outcomes(), ElementsAre("1 invalid message " + name(9)));
}

TEST_F(Kill, OtherKindBehindAKillIsNotKilled) {
  message(7);
  message(8);
  row("action=killmsg id=7 unixuname=ann unixhost=ws1");
  // ann owns message 8, so this row passes the rights check and is stopped by its action, with
  // code 16. bob's row below gets code 2 instead, which shows that rights are checked first.
  row("action=listmsgall id=8 unixuname=ann unixhost=ws1");
  row("action=listmsgall id=8 unixuname=bob unixhost=ws1");
  quorv_test::LogCapture log;
  serve();
  EXPECT_THAT(outcomes(), ElementsAre("0 " + name(7) + " killed",
                                      "16 " + name(8) + " not killed (internal server error)",
                                      "2 no right to kill " + name(8)));
  EXPECT_THAT(log.text(), HasSubstr("unexpected field_msg_action 2"));
  EXPECT_FALSE(has("J7"));
  EXPECT_TRUE(has("J8"));
}

TEST_F(Kill, FailedActionRuleAnswersEveryRow) {
  message(7);
  row("action=killmsg id=7 unixuname=ann unixhost=ws1");
  // Only this row lacks an id, yet the valid row before it is refused too and J7 survives: the
  // rule check covers the whole request before anything is killed.
  row("action=killmsg unixuname=ann unixhost=ws1");
  serve();
  EXPECT_THAT(outcomes(), ElementsAre("16 rule msg.action.killmsg: missing 'id' value",
                                      "16 rule msg.action.killmsg: missing 'id' value"));
  EXPECT_TRUE(has("J7"));
}

TEST_F(Kill, FailedResponseRuleStillAnswers) {
  // Makes the response rule demand a receipt that the answer lacks. The message is already killed
  // by then, so the failure is only logged and the client still gets code 0.
  configure("", msg_rule("msg.response.killmsg", {"receipt"}));
  message(7);
  row("action=killmsg id=7 unixuname=ann unixhost=ws1");
  quorv_test::LogCapture log;
  serve();
  EXPECT_THAT(outcomes(), ElementsAre("0 " + name(7) + " killed"));
  EXPECT_THAT(log.text(), HasSubstr("rule msg.response.killmsg: missing 'receipt' value"));
}

TEST_F(Kill, RunsTheMessagesBadcmdWithItsName) {
  message(7, "badcmd='echo %msgid% >> " + dir_.file("bad.log") + "' server=" + pag_myhost +
                 " tcpport=4001");
  // This message has no badcmd. The quorvd entry in the device table has one that appends to the
  // same bad.log, so a single line there shows that the kill did not fall back on it.
  message(8);
  row("action=killmsg id=7 unixuname=ann unixhost=ws1");
  row("action=killmsg id=8 unixuname=ann unixhost=ws1");
  serve();
  EXPECT_EQ(quorv_test::read_file(dir_.file("bad.log")), name(7) + "\n");
}

TEST_F(Kill, KilledMessageIsNotWrittenBackByItsTransmitter) {
  message(7);
  df_empty(other);
  // The transmitter holds the message while the kill arrives.
  ASSERT_EQ(pag_lock(spool.c_str(), 7, 1), 1);
  // The copy stays in other until the write-back below. Calling message() in between would empty
  // that table.
  ASSERT_EQ(read_message(7), 1);
  row("action=killmsg id=7 unixuname=ann unixhost=ws1");
  serve();
  EXPECT_THAT(outcomes(), ElementsAre("0 " + name(7) + " killed"));
  // The final 1 marks a message that was queued before, where new ones pass 0. With J7 gone the
  // call must report PAG_QUEUE_GONE and not create the file again.
  EXPECT_EQ(pag_msgqueuerow(spool.c_str(), other, df_nextrow(other, nullptr), 1), PAG_QUEUE_GONE);
  EXPECT_FALSE(has("J7"));
  pag_unlock(spool.c_str(), 7);
}

// ---- escalation groups ----

TEST_F(Kill, GroupKillAnswersEachMember) {
  message(3, "egroup=12");
  message(5, "egroup=12", "bob");
  message(6, "egroup=13");
  message(8, "egroup=12");
  message(9);  // no group
  // bob owns only message 5, but naming it also kills ann's 3 and 8, which share group 12.
  row("action=killegroup id=5 unixuname=bob unixhost=ws1");
  serve();
  std::vector<std::string> got = outcomes();
  std::sort(got.begin(), got.end());
  EXPECT_THAT(got, ElementsAre("0 " + name(3) + " killed (escalation group 12)",
                               "0 " + name(5) + " killed (escalation group 12)",
                               "0 " + name(8) + " killed (escalation group 12)"));
  // Each response must carry the id of the member it reports, not the requested id 5 three times.
  std::vector<int> answered;
  for (df_row* r = df_nextrow(resp, nullptr); r != nullptr; r = df_nextrow(resp, r))
    answered.push_back(std::stoi(text_of(resp, r, pag_field_msg_id)));
  std::sort(answered.begin(), answered.end());
  EXPECT_THAT(answered, ElementsAre(3, 5, 8));
  // Lists the whole spool, so a leftover lock or temporary file would fail here as well.
  EXPECT_THAT(names(), ElementsAre("J6", "J9", "alias.cache", "device.cache", "filter.cache",
                                   "region.cache", "rule.cache"));
}

TEST_F(Kill, GroupKillOfAMessageWithoutGroup) {
  message(9);
  row("action=killegroup id=9 unixuname=ann unixhost=ws1");
  serve();
  // The file exists and its owner asks, but without an egroup there is nothing to match, so the
  // answer is code 1 and J9 stays.
  EXPECT_THAT(outcomes(), ElementsAre("1 invalid message " + name(9)));
  EXPECT_TRUE(has("J9"));
}

TEST_F(Kill, GroupKillRightsAreThoseOfTheNamedMessage) {
  message(3, "egroup=12");
  message(5, "egroup=12", "bob");
  // The reverse of the group kill above: bob owns member 5 but names ann's 3, so nothing is
  // killed.
  row("action=killegroup id=3 unixuname=bob unixhost=ws1");
  serve();
  EXPECT_THAT(outcomes(), ElementsAre("2 no right to kill " + name(3)));
  EXPECT_TRUE(has("J3"));
  EXPECT_TRUE(has("J5"));
}

TEST_F(Kill, GroupContractCheck) {
  row("action=killegroup id=3 unixuname=bob unixhost=ws1");
  // Calls the handler directly with group 0, which must end the process. EXPECT_EXIT runs it in a
  // child, so the test program survives.
  EXPECT_EXIT(pag_daemonesckill(req, rt, df_nextrow(req, nullptr), 0), ::testing::ExitedWithCode(1),
              "invalid 'egroup' parameter value 0");
}

// ---- message listings ----

class ListMsg : public Kill {};

TEST_F(ListMsg, AllMessagesWithoutPasswords) {
  message(3, "password=tap123");
  message(4, "", "bob");
  message(5);
  row("action=listmsgall unixuname=zoe unixhost=ws7");
  serve();
  EXPECT_THAT(outcomes(), ElementsAre("0 total of 3 messages"));
  ASSERT_EQ(listing.rows.size(), 3u);
  for (const std::string& r : listing.rows) EXPECT_THAT(r, Not(HasSubstr("password"))) << r;
  // The password is dropped from the listing only; the spooled file must keep it.
  EXPECT_THAT(quorv_test::read_file(file("J3")), HasSubstr("tap123"));
}

TEST_F(ListMsg, EmptySpool) {
  row("action=listmsgall unixuname=zoe unixhost=ws7");
  serve();
  EXPECT_THAT(outcomes(), ElementsAre("0 no messages"));
  // An empty data table still follows the response, so the client can tell "no rows" from a
  // missing table.
  EXPECT_TRUE(listing.received);
  EXPECT_THAT(listing.rows, IsEmpty());
}

TEST_F(ListMsg, OwnMessagesOnly) {
  message(3);
  message(4, "", "ann", "ws2");
  spool_line("id=5 msg=hi driver=tapm pin=1");  // no sender: nobody's
  message(6);
  message(7, "", "bob");  // the last one is someone else's
  row("action=listmsgown unixuname=ann unixhost=ws1");
  serve();
  // Of five messages only 3 and 6 match both user and host, and the total counts those left after
  // filtering.
  EXPECT_THAT(outcomes(), ElementsAre("0 total of 2 messages"));
  ASSERT_EQ(listing.rows.size(), 2u);
  std::vector<int> ids;
  for (df_row* r = df_nextrow(data, nullptr); r != nullptr; r = df_nextrow(data, r))
    ids.push_back(std::stoi(text_of(data, r, pag_field_msg_id)));
  std::sort(ids.begin(), ids.end());
  EXPECT_THAT(ids, ElementsAre(3, 6));
}

TEST_F(ListMsg, NoOwnMessages) {
  message(3, "", "bob");
  row("action=listmsgown unixuname=ann unixhost=ws1");
  serve();
  EXPECT_THAT(outcomes(), ElementsAre("0 no messages"));
  EXPECT_THAT(listing.rows, IsEmpty());
}

TEST_F(ListMsg, FilterDenies) {
  configure("listmsgown permit\nlistmsgall deny unixuname=^zoe$\n");
  message(3);
  row("action=listmsgall unixuname=zoe unixhost=ws7");
  serve();
  EXPECT_THAT(outcomes(), ElementsAre("10 request rejected, per filter (line 2)"));
  EXPECT_TRUE(listing.received);
  EXPECT_THAT(listing.rows, IsEmpty());
}

TEST_F(ListMsg, FailedActionRuleAnswersWithAnError) {
  configure("", msg_rule("msg.action.listmsg", {"receipt"}));
  message(3);
  row("action=listmsgall unixuname=zoe unixhost=ws7");
  serve();
  EXPECT_THAT(outcomes(), ElementsAre("16 rule msg.action.listmsg: missing 'receipt' value"));
  EXPECT_THAT(listing.rows, IsEmpty());
}

TEST_F(ListMsg, FailedResponseRuleSendsAnEmptyListing) {
  configure("", msg_rule("msg.response.listmsg", {"receipt"}));
  message(3);
  row("action=listmsgall unixuname=zoe unixhost=ws7");
  serve();
  // The total still says 1 although the listing arrives empty: the failed rule costs the client
  // the rows, not the response.
  EXPECT_THAT(outcomes(), ElementsAre("0 total of 1 messages"));
  EXPECT_TRUE(listing.received);
  EXPECT_THAT(listing.rows, IsEmpty());
}

TEST_F(ListMsg, OwnListingNeedsTheRequestersNames) {
  row("action=listmsgown unixhost=ws1");
  // A missing unixuname ends the process inside the field accessor instead of producing an error
  // row, so serve() itself must run in the child.
  EXPECT_EXIT(serve(), ::testing::ExitedWithCode(1), "df_getfirstsvalue");
}

TEST_F(ListMsg, SeveralRowsUseTheFirst) {
  message(3);
  row("action=listmsgall unixuname=zoe unixhost=ws7");
  row("action=listmsgall unixuname=zed unixhost=ws7");
  quorv_test::LogCapture log;
  serve();
  // Two request rows give one response, and the surplus is only logged.
  EXPECT_THAT(outcomes(), ElementsAre("0 total of 1 messages"));
  EXPECT_THAT(log.text(), HasSubstr("unexpected number of actions: 2"));
}

}  // namespace
}  // namespace pag_test
