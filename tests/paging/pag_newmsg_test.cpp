// The new-message pipeline: one request, its response rows compared with
// the server's texts, and the message files it queued decoded and checked.
#include <gmock/gmock.h>

#include <set>

#include "tests/paging/pag_server_fixture.h"

namespace pag_test {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Tests build request rows with to(), call serve(), and then judge two results: the answer rows in
// resp, through outcomes() and response_ids(), and the spool's files, through message_files() and
// queued(). The tests treat ids[i] and the i-th outcome as the same response row. queued() loads
// its message into the shared table other, so a row pointer taken from other must not be used
// after a later queued() call.
class NewMsg : public ServerTest {
 protected:
  // A new-message row from ann@ws1 with the recipient fields given.
  void to(const std::string& fields) { row("action=newmsg unixuname=ann unixhost=ws1 " + fields); }

  // The ids of the response rows, in order (0 for a row without one).
  std::vector<int> response_ids() const {
    std::vector<int> out;
    // A null row asks df_nextrow for the first row, and a null result ends the walk, so an empty
    // resp gives an empty vector.
    for (df_row* r = df_nextrow(resp, nullptr); r != nullptr; r = df_nextrow(resp, r)) {
      std::string id = text_of(resp, r, pag_field_msg_id);
      // A refusal without an id becomes 0 instead of being skipped, which keeps the positions in
      // step with the outcomes: one refusal ahead of one queued message n gives {0, n}, so the
      // queued id is ids[1]. The empty check is needed because std::stoi throws on an empty
      // string.
      out.push_back(id.empty() ? 0 : std::stoi(id));
    }
    return out;
  }
  // A field of the queued message J<id>.
  std::string queued(int id, fieldindex fld) {
    // A marker is returned instead of an empty string, so a test that expects an empty field still
    // fails when the message has no readable file.
    if (read_message(id) != 1) return "<no file>";
    return text_of(other, df_nextrow(other, nullptr), fld);
  }
  // The spool's message files.
  std::vector<std::string> message_files() const {
    std::vector<std::string> out;
    // The spool directory holds more than messages, such as the table caches that SampleConfig
    // writes there, so the leading J selects what counts.
    for (const std::string& n : names())
      if (n[0] == 'J') out.push_back(n);
    return out;
  }
  std::string queued_text(int id) { return "message " + name(id) + " queued (to %s)"; }
};

TEST_F(NewMsg, PersonIsQueuedWithItsSettings) {
  to("deviceid=ann display=person msg=hello");
  serve();
  ASSERT_THAT(response_ids(), ElementsAre(testing::Gt(0)));
  const int id = response_ids()[0];
  EXPECT_THAT(outcomes(), ElementsAre("0 message " + name(id) + " queued (to ann)"));
  EXPECT_THAT(message_files(), ElementsAre("J" + std::to_string(id)));

  ASSERT_EQ(read_message(id), 1);
  df_row* m = df_nextrow(other, nullptr);
  // The action belongs to the request and the answer, not to the spooled message: the file has
  // none, while the response row checked at the end of this test still says newmsg.
  EXPECT_EQ(text_of(other, m, pag_field_msg_action), "");
  EXPECT_EQ(text_of(other, m, pag_field_msg_msg), "hello");
  EXPECT_EQ(text_of(other, m, pag_field_msg_status), "queued");
  EXPECT_EQ(text_of(other, m, pag_field_msg_retries), "0");
  // The request gives no priority, so the server fills in 0 and also assigns an escalation group.
  // ProvidedPriorityKeepsTheRowOutOfTheGroup covers the opposite case.
  EXPECT_EQ(text_of(other, m, pag_field_msg_priority), "0");
  EXPECT_NE(text_of(other, m, pag_field_msg_egroup), "");
  // A message that has just been queued has had no later update, so its creation and update times
  // are equal.
  EXPECT_EQ(text_of(other, m, pag_field_msg_ts), text_of(other, m, pag_field_msg_uts));
  EXPECT_EQ(text_of(other, m, pag_field_msg_server), pag_myhost);
  EXPECT_EQ(text_of(other, m, pag_field_msg_tcpport), "4001");
  // The person's entry, then the daemon entry.
  EXPECT_EQ(text_of(other, m, pag_field_msg_driver), "tapm");
  EXPECT_EQ(text_of(other, m, pag_field_msg_number), "5550001");
  EXPECT_EQ(text_of(other, m, pag_field_msg_pin), "1001");
  EXPECT_EQ(text_of(other, m, pag_field_msg_password), "dflt1");
  EXPECT_EQ(text_of(other, m, pag_field_msg_email), "ops@example.org");
  EXPECT_EQ(text_of(other, m, pag_field_msg_okcmd), "echo ok");
  EXPECT_EQ(text_of(other, m, pag_field_msg_unixuname), "ann");

  // The answer carries the same settings but never the password.
  df_row* r = response(1);
  EXPECT_EQ(text_of(resp, r, pag_field_msg_number), "5550001");
  EXPECT_EQ(text_of(resp, r, pag_field_msg_password), "");
  EXPECT_EQ(text_of(resp, r, pag_field_msg_action), "newmsg");
}

// Settings are layered: the request comes first, then the person's entry, then the daemon's. The
// pin is in the request and must survive the merge, while the password is missing there and is
// taken from bob's entry before the daemon's is considered.
TEST_F(NewMsg, RequestValuesWinOverEntries) {
  to("deviceid=bob display=person msg=hi pin=2222");
  serve();
  const int id = response_ids()[0];
  EXPECT_EQ(queued(id, pag_field_msg_pin), "2222");
  EXPECT_EQ(queued(id, pag_field_msg_password), "bobpw");  // the person's, not the daemon's
}

TEST_F(NewMsg, ClientCommandsAndDeviceSettingsAreDropped) {
  to("deviceid=ann display=person msg=hi okcmd='touch /tmp/x' badcmd=rm modeminit=ATZ "
     "lockdir=/tmp tty=/dev/tty0");
  // The capture starts just before serve(), so the count below covers what this one request logs.
  quorv_test::LogCapture log;
  serve();
  const int id = response_ids()[0];
  EXPECT_EQ(queued(id, pag_field_msg_okcmd), "echo ok");
  // The request said badcmd=rm, but the queued command is the configured one. A client must not be
  // able to choose what the transmitter runs.
  EXPECT_THAT(queued(id, pag_field_msg_badcmd), StartsWith("echo %msgid%"));
  EXPECT_EQ(queued(id, pag_field_msg_modeminit), "");
  EXPECT_EQ(queued(id, pag_field_msg_lockdir), "");
  EXPECT_EQ(queued(id, pag_field_msg_tty), "");
  // One line is logged for each dropped field: okcmd, badcmd, modeminit, lockdir and tty make 5.
  EXPECT_EQ(log.lines_after("value from client ignored").size(), 5u);
  EXPECT_THAT(log.text(), HasSubstr("newmsg: 'okcmd' value from client ignored (to ann)"));
}

TEST_F(NewMsg, AliasExpandsToItsMembers) {
  to("deviceid=ops display=person msg=hi");
  serve();
  std::vector<int> ids = response_ids();
  ASSERT_EQ(ids.size(), 3u);
  // The members get consecutive numbers in alias order, so the expansion of one request is not
  // interleaved with other ids.
  EXPECT_EQ(ids[1], ids[0] + 1);
  EXPECT_EQ(ids[2], ids[0] + 2);
  EXPECT_THAT(outcomes(), ElementsAre("0 message " + name(ids[0]) + " queued (to ann)",
                                      "0 message " + name(ids[1]) + " queued (to bob)",
                                      "0 message " + name(ids[2]) + " queued (to carl)"));
  // All members of one expanded request share an escalation group, although each has a message
  // file of its own.
  std::string group = queued(ids[0], pag_field_msg_egroup);
  EXPECT_EQ(queued(ids[1], pag_field_msg_egroup), group);
  EXPECT_EQ(queued(ids[2], pag_field_msg_egroup), group);
  // Settings are merged per member and not once per request: carl is reached by tapd, while ann in
  // the first test is reached by tapm.
  EXPECT_EQ(queued(ids[2], pag_field_msg_driver), "tapd");
}

TEST_F(NewMsg, AliasMemberInAnotherRegionIsForwarded) {
  to("deviceid=far display=person msg=hi");
  serve();
  std::vector<int> ids = response_ids();
  ASSERT_EQ(ids.size(), 2u);
  // The alias member is written as zed@east. The answer shows the full address, while the message
  // stores its two halves in deviceid and region, as the next checks show.
  EXPECT_THAT(outcomes()[1], HasSubstr("queued (to zed@east)"));
  EXPECT_EQ(queued(ids[1], pag_field_msg_region), "east");
  EXPECT_EQ(queued(ids[1], pag_field_msg_deviceid), "zed");
}

// An alias that expands to nothing removes its row without even a refusal, so a client can get
// fewer answers than it sent rows. The second row shows that the rest of the request is still
// served.
TEST_F(NewMsg, EmptyAliasGetsNoAnswer) {
  to("deviceid=nobody display=person msg=hi");
  to("deviceid=ann display=person msg=hi");
  serve();
  EXPECT_EQ(outcomes().size(), 1u);
  EXPECT_THAT(outcomes()[0], HasSubstr("(to ann)"));
}

TEST_F(NewMsg, RemoteAddresses) {
  to("deviceid=ops1@east display=person msg=hi");
  to("deviceid=ops1@west display=person msg=hi");
  serve();
  // Each step answers its refusals as it goes: the rule step's come first.
  std::vector<int> ids = response_ids();
  // The refused row was sent second but is answered first. It has no id, so ids[0] is 0 and the
  // queued message is ids[1].
  EXPECT_THAT(outcomes(), ElementsAre("3 invalid region (west)",
                                      "0 message " + name(ids[1]) + " queued (to ops1@east)"));
  EXPECT_EQ(queued(ids[1], pag_field_msg_deviceid), "ops1");
  EXPECT_EQ(queued(ids[1], pag_field_msg_region), "east");
  EXPECT_EQ(queued(ids[1], pag_field_msg_driver), "");  // no driver check, no merge
}

TEST_F(NewMsg, RefusalsOfTheRuleStep) {
  struct Case {
    const char* name;
    const char* fields;
    const char* outcome;
  };
  // Each outcome starts with the numeric result code, followed by the text. Where no recipient can
  // be named, the text says <unknown>.
  const Case cases[] = {
      {"unknown person", "deviceid=zed display=person msg=hi", "4 invalid person (zed)"},
      {"unknown service", "deviceid=zed display=service pin=1 msg=hi", "5 invalid service (zed)"},
      {"person as service", "deviceid=ann display=service pin=1 msg=hi", "5 invalid service (ann)"},
      {"daemon display", "deviceid=quorvd display=daemon msg=hi",
       "16 newmsg: unexpected display value 2"},
      {"no driver", "pin=1234 msg=hi",
       "6 message to <unknown> rejected, invalid configuration: missing driver value"},
      {"rule: missing pin", "driver=tapd msg=hi",
       "6 message to <unknown> rejected, invalid configuration: missing 'pin' value"},
      {"rule: missing msg", "deviceid=ann display=person",
       "6 message to ann rejected, invalid configuration: missing 'msg' value"},
      {"numeric pager, letters", "deviceid=eve display=person msg=hello",
       "7 only numeric messages allowed (to eve)"},
      {"touch, letters", "deviceid=dora display=person msg=hello",
       "7 only numeric messages allowed (to dora)"},
      {"bad dial string", "deviceid=ann display=person msg=hi number=555x",
       "8 invalid dial string '555x'"},
      {"bad pin", "deviceid=ann display=person msg=hi pin=12a", "9 invalid pager id number '12a'"},
  };
  for (const Case& c : cases) {
    // Without this the rows of earlier cases would be served again, and the match on a single
    // outcome would fail.
    df_empty(req);
    to(c.fields);
    serve();
    EXPECT_THAT(outcomes(), ElementsAre(c.outcome)) << c.name;
  }
  // Checked once after the loop, since a file left behind by any of the cases would still be in
  // the spool.
  EXPECT_THAT(message_files(), IsEmpty());
}

TEST_F(NewMsg, ServiceAndDirectAddresses) {
  to("deviceid=acme display=service pin=4711 msg=hi");
  to("driver=tapd pin=4712 msg=hi");
  to("driver=touch number=5559999 msg=911");
  to("driver=snpp snpphost=snpp.example.org snppport=444 pin=4713 msg=hi");
  serve();
  std::vector<int> ids = response_ids();
  // The recipient label depends on how the message is addressed: pin@service for a service, the
  // bare pin for tapd, the number for touch, and pin@host for snpp.
  EXPECT_THAT(outcomes(),
              ElementsAre("0 message " + name(ids[0]) + " queued (to 4711@acme)",
                          "0 message " + name(ids[1]) + " queued (to 4712)",
                          "0 message " + name(ids[2]) + " queued (to 5559999)",
                          "0 message " + name(ids[3]) + " queued (to 4713@snpp.example.org)"));
  // The request has no number, so this one was merged in from the entry of the service acme.
  EXPECT_EQ(queued(ids[0], pag_field_msg_number), "5551000");
}

TEST_F(NewMsg, FilterDenies) {
  // The line number in the refusal counts lines of this filter text, so adding a line above the
  // rule would change the expected outcome.
  configure("newmsg deny deviceid=^bob$\n");
  to("deviceid=ann display=person msg=hi");
  to("deviceid=bob display=person msg=hi");
  to("deviceid=bob@east display=person msg=hi");  // judged by the other region
  serve();
  std::vector<int> ids = response_ids();
  // The denial comes ahead of both queued rows although bob was sent second, so the ids to use are
  // ids[1] and ids[2]. The rule names bob, yet bob@east passes.
  EXPECT_THAT(outcomes(), ElementsAre("10 message to bob rejected, per filter (line 1)",
                                      "0 message " + name(ids[1]) + " queued (to ann)",
                                      "0 message " + name(ids[2]) + " queued (to bob@east)"));
}

TEST_F(NewMsg, DuplicateWithinDuptimeIsDenied) {
  configure("newmsg deny duptime=300\n");
  to("deviceid=ann display=person msg=hi");
  serve();
  // The second half relies on this message being in the spool, because that is where the duplicate
  // test finds the earlier text.
  ASSERT_THAT(outcomes(), ElementsAre(HasSubstr("queued")));
  df_empty(req);
  to("deviceid=ann display=person msg=hi");
  to("deviceid=ann display=person msg=other");
  to("deviceid=bob display=person msg=hi");
  serve();
  std::vector<int> ids = response_ids();
  // Recipient and text must both match to count as a duplicate: the same text to ann is denied,
  // while another text to ann or the same text to bob passes.
  EXPECT_THAT(outcomes(), ElementsAre("10 message to ann rejected, per filter (line 1)",
                                      "0 message " + name(ids[1]) + " queued (to ann)",
                                      "0 message " + name(ids[2]) + " queued (to bob)"));
  // One file from the first request and two from the second make 3.
  EXPECT_EQ(message_files().size(), 3u);
}

TEST_F(NewMsg, SplitPartsAreNeverMixedWithTheDuplicateScan) {
  // A duptime rule makes the server read the spool while it works on the request. One second is
  // short enough that the messages stamped ts=1 are far too old to deny anything.
  configure("newmsg deny duptime=1\n");
  // Old messages in the spool, read by the duplicate test.
  spool_line("id=90 msg=old driver=tapm pin=1 ts=1");
  spool_line("id=91 msg=old driver=tapm pin=1 ts=1");
  to("deviceid=fred display=person msg=" + std::string(200, 'a'));
  serve();
  EXPECT_EQ(outcomes().size(), 3u);
  // The 200 characters become 3 parts, and with the 2 old messages that makes 5 files. If rows
  // read by the duplicate scan leaked into the request, these counts or the old text below would
  // change.
  EXPECT_EQ(message_files().size(), 5u);
  EXPECT_EQ(queued(90, pag_field_msg_msg), "old");
}

TEST_F(NewMsg, FailedQueueRuleAnswersUnableToQueue) {
  // The rule demands a receipt value for tapm messages, which ann's row lacks. carl goes through
  // tapd and is not affected.
  configure("", msg_rule("msg.queue.tapm", {"id", "msg", "driver", "receipt"}));
  to("deviceid=ann display=person msg=hi");
  to("deviceid=carl display=person msg=hi");
  serve();
  std::vector<int> ids = response_ids();
  // The failed message had already been given its number, and the refusal carries it, so ids[0] is
  // a real id here and not 0.
  EXPECT_THAT(outcomes(), ElementsAre("16 unable to queue message " + name(ids[0]),
                                      "0 message " + name(ids[1]) + " queued (to carl)"));
  EXPECT_THAT(message_files(), ElementsAre("J" + std::to_string(ids[1])));
}

TEST_F(NewMsg, ResponseBreakingItsRuleIsLeftOutButQueued) {
  // This time the required value is missing from the answer, not from the message, so queueing
  // carl's message succeeds.
  configure("", msg_rule("msg.response.newmsgtapd", {"receipt"}));
  to("deviceid=ann display=person msg=hi");
  to("deviceid=carl display=person msg=hi");
  quorv_test::LogCapture log;
  serve();
  EXPECT_EQ(outcomes().size(), 1u);
  EXPECT_THAT(outcomes()[0], HasSubstr("(to ann)"));
  // Two files against one answer: the missing response row does not mean that the message was
  // dropped. The reason is found in the log.
  EXPECT_EQ(message_files().size(), 2u);
  EXPECT_THAT(log.text(), HasSubstr("rule msg.response.newmsgtapd: missing 'receipt' value"));
}

TEST_F(NewMsg, ProvidedPriorityKeepsTheRowOutOfTheGroup) {
  to("deviceid=ann display=person msg=hi priority=3");
  serve();
  const int id = response_ids()[0];
  EXPECT_EQ(queued(id, pag_field_msg_priority), "3");
  // A priority chosen by the client replaces the server's own, and the message then gets no
  // escalation group. Compare the first test, where priority 0 comes with a group.
  EXPECT_EQ(queued(id, pag_field_msg_egroup), "");
}

TEST_F(NewMsg, AllRowsShareOneTime) {
  // The numbered texts hi0 to hi19 keep the rows distinct.
  for (int i = 0; i < 20; ++i) to("deviceid=ann display=person msg=hi" + std::to_string(i));
  serve();
  std::set<std::string> stamps;
  // The set collapses equal stamps, so a size of 1 means that the 20 messages share one ts even if
  // the clock ticks while they are served.
  for (int id : response_ids()) stamps.insert(queued(id, pag_field_msg_ts));
  EXPECT_EQ(stamps.size(), 1u);
}

TEST_F(NewMsg, NumbersOfSpooledMessagesAreSkipped) {
  // A fresh counter would hand out 1 and 2 next; both are still spooled.
  spool_line("id=1 msg=old driver=tapm pin=1");
  spool_line("id=2 msg=old driver=tapm pin=1");
  to("deviceid=ann display=person msg=new");
  serve();
  ASSERT_THAT(response_ids(), ElementsAre(testing::Gt(2)));
  // Handing out a number still in use would overwrite the old file, so the old texts are checked
  // as well as the new id.
  EXPECT_EQ(queued(1, pag_field_msg_msg), "old");
  EXPECT_EQ(queued(2, pag_field_msg_msg), "old");
}

TEST_F(NewMsg, PersonWithoutDeviceidEndsTheChild) {
  to("display=person msg=hi");
  // EXPECT_EXIT runs serve() in a child process, so the exit with code 1 does not end the test
  // program. The last argument is matched against what the child writes to stderr.
  EXPECT_EXIT(serve(), ::testing::ExitedWithCode(1), "df_getfirstsvalue");
}

TEST_F(NewMsg, HostileRows) {
  // A text far beyond every limit is cut to the default length.
  to("deviceid=ann display=person msg=" + std::string(100000, 'x'));
  // A row filled to the limit with repeated values.
  std::string full = "deviceid=carl display=person msg=hi";
  // to() supplies 3 values and the text above 3 more, so PAG_MSG_MAXVALUE - 7 history values bring
  // the request row to one below the limit. It can still be read, and the refusal comes while it
  // is served.
  for (int i = 0; i < PAG_MSG_MAXVALUE - 7; ++i) full += " history=h" + std::to_string(i);
  to(full);
  // A numeric pager asking for a split into more parts than numbers exist.
  to("deviceid=gus display=person maxlen=1 splitmax=200000 msg=" + std::string(150000, '1'));
  serve();
  std::vector<int> ids = response_ids();
  // With maxlen=1 the 150000 digits need 150000 parts. That is below the requested splitmax of
  // 200000, so the refusal comes from the server's own bound and not from the client's.
  EXPECT_THAT(outcomes(), ElementsAre("16 message to carl rejected, too many values",
                                      "13 message to gus rejected, message too long (150000 parts)",
                                      "0 message " + name(ids[2]) + " queued (to ann)"));
  // The 100000 characters are cut to 250 and queued, not refused.
  EXPECT_EQ(queued(ids[2], pag_field_msg_msg), std::string(250, 'x'));
}

// ---- the shipped sample configuration ----

time_t wednesday_noon() { return 1767787200; }  // 2026-01-07 12:00 UTC

// Replaces the fixture's tables with the shipped sample files and fixes time and zone, so the
// results do not depend on when or where the test runs.
class SampleConfig : public NewMsg {
 protected:
  void SetUp() override {
    NewMsg::SetUp();
    // tzset() makes the C library take up the new TZ value, so that local time agrees with the UTC
    // noon of the fixed clock.
    setenv("TZ", "UTC", 1);
    tzset();
    pag_filtersetclock(wednesday_noon);
    // A relative QUORV_SOURCE_DIR is resolved against the current directory, so the change has to
    // come before the reads below.
    ASSERT_EQ(chdir(cwd_), 0);
    // Compiled in the order the installation notes give.
    const std::string sample = std::string(QUORV_SOURCE_DIR) + "/sample/";
    const std::pair<const char*, tableindex> tables[] = {{"rule", pag_table_rule},
                                                         {"region", pag_table_region},
                                                         {"device", pag_table_device},
                                                         {"alias", pag_table_alias},
                                                         {"filter", pag_table_filter}};
    for (auto [table, t] : tables) {
      // The base SetUp may have filled the table already, and its rows must not mix with the
      // sample's.
      df_empty(t);
      ASSERT_EQ(df_read(t, (sample + table + ".txt").c_str()), 0) << table;
      // The device and alias tables are checked straight after reading and before they are written
      // as caches, so a sample file that fails its check stops the setup.
      if (t == pag_table_device) {
        ASSERT_EQ(pag_checkdevice("device.txt", t), 1);
      }
      if (t == pag_table_alias) {
        ASSERT_EQ(pag_checkalias("alias.txt"), 1);
      }
      ASSERT_EQ(pag_write(spool.c_str(), (std::string(table) + ".cache").c_str(), t, nullptr), 1);
    }
    // Runs last, when the caches of all five tables are in the spool.
    pag_daemoninit("quorvd", 1);
  }
  void TearDown() override {
    // The clock hook is global, so it is cleared before later tests run.
    pag_filtersetclock(nullptr);
    NewMsg::TearDown();
  }
};

TEST_F(SampleConfig, EveryoneIsQueuedOnceAndAnsweredByTheSampleRules) {
  to("deviceid=all display=person msg=911");
  serve();
  std::vector<int> ids = response_ids();
  // Stops before ids[4] is read if fewer rows came back, and prints the outcomes to show which
  // member is missing.
  ASSERT_EQ(ids.size(), 5u) << testing::PrintToString(outcomes());
  EXPECT_THAT(outcomes(), ElementsAre("0 message " + name(ids[0]) + " queued (to ann)",
                                      "0 message " + name(ids[1]) + " queued (to bob)",
                                      "0 message " + name(ids[2]) + " queued (to carl)",
                                      "0 message " + name(ids[3]) + " queued (to dora)",
                                      "0 message " + name(ids[4]) + " queued (to erin@west)"));
  EXPECT_EQ(queued(ids[1], pag_field_msg_msg), "ann@ws1: 911");  // bob's prefix
  EXPECT_EQ(queued(ids[0], pag_field_msg_password), "000000");   // from ann's class
  EXPECT_EQ(message_files().size(), 5u);

  // The same text again within the duplicate time.  The test compares the
  // new text as sent with the spooled texts, which carry their prefixes, so
  // bob's passes; the other region's server judges the forwarded one.
  df_empty(req);
  to("deviceid=all display=person msg=911");
  serve();
  ids = response_ids();
  // The three denials come first and have no ids, so the queued messages for bob and erin are at
  // positions 3 and 4.
  EXPECT_THAT(outcomes(), ElementsAre(HasSubstr("10 message to ann rejected, per filter (line"),
                                      HasSubstr("10 message to carl rejected"),
                                      HasSubstr("10 message to dora rejected"),
                                      "0 message " + name(ids[3]) + " queued (to bob)",
                                      "0 message " + name(ids[4]) + " queued (to erin@west)"));
}

}  // namespace
}  // namespace pag_test
