// Table edits: positions of every kind with the device table's sentinels,
// the lock and filter rights, entries that do not parse, edits that would
// break the next load (refused, live table restored, cache unchanged), and
// a replace that keeps a masked password.
#include <cstring>

#include "paging/pag_server_internal.h"
#include "tests/paging/pag_table_fixture.h"

namespace pag_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Edits are tied to the user and host that hold the lock, so this pair must match the one that
// lock_by() uses by default.
constexpr const char* ANN = "unixuname=ann unixhost=ws1";

class Edit : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    // Without the lock each edit would be refused with answer 17 before its position or entry
    // mattered.
    lock_by();
  }
  // One edit request by ann@ws1.
  std::vector<std::string> edit(const std::string& action, int pos, const std::string& entry = "") {
    // The entry goes between double quotes, so it may contain single quotes but no double ones;
    // tests that need those build the request line themselves. An empty entry leaves the option
    // out altogether.
    std::string line = "action=" + action + " " + ANN + " pos=" + std::to_string(pos);
    if (!entry.empty()) line += " entry=\"" + entry + "\"";
    return ask(line);
  }
  // A refused edit answers with one row for each problem the trial load found, followed by this
  // row, which says that the old tables are back.
  static std::string closing() { return "15 edit operation ignored, restoring previous settings"; }
};

// The fixture's device table, by row: 1 lastclass, 2 quorvd, 3 lastdaemon,
// 4 acme, 5 lastservice, 6 ann, 7 bob, 8 carl, 9 dora, 10 eve, 11 fred,
// 12 gus.
struct PositionCase {
  const char* action;
  int pos;
  const char* entry;
  const char* outcome;
  int row;  // where the cache then holds the entry's deviceid (0: unchanged)
  const char* deviceid;
};

// For an add, 0 is the head, a positive position puts the entry after that row, and -1 is the end.
// -2, -3 and -4 mean just before lastclass, lastdaemon and lastservice: -3 puts the entry at row 3
// and moves lastdaemon to 4. Deletes and replaces take only existing rows, and refuse sentinels
// even when the replacement has the same text.
const PositionCase kDevicePositions[] = {
    {"adddevice", -2, "cls2 class", "0 new table row added", 1, "cls2"},
    {"adddevice", -3, "quorvxmit9 daemon", "0 new table row added", 3, "quorvxmit9"},
    {"adddevice", -4, "svc2 service driver=tapm number=5551001", "0 new table row added", 5,
     "svc2"},
    {"adddevice", -1, "zed person driver=tapm number=5550009 pin=1009", "0 new table row added", 13,
     "zed"},
    {"adddevice", 0, "cls0 class", "0 new table row added", 1, "cls0"},
    {"adddevice", 12, "zed person driver=tapm number=5550009 pin=1009", "0 new table row added", 13,
     "zed"},
    {"adddevice", 6, "zed person driver=tapm number=5550009 pin=1009", "0 new table row added", 7,
     "zed"},
    {"adddevice", 5, "zed person driver=tapm number=5550009 pin=1009", "0 new table row added", 6,
     "zed"},
    {"adddevice", 13, "zed person", "14 invalid row index 13", 0, ""},
    {"adddevice", -5, "zed person", "14 invalid row index -5", 0, ""},
    {"deletedevice", 12, "", "0 row 12 deleted", 11, "fred"},
    {"deletedevice", 0, "", "14 invalid row index 0", 0, ""},
    {"deletedevice", 13, "", "14 invalid row index 13", 0, ""},
    {"deletedevice", -1, "", "14 invalid row index -1", 0, ""},
    {"deletedevice", 1, "", "14 invalid row index 1, attempt to delete sentinel", 0, ""},
    {"deletedevice", 3, "", "14 invalid row index 3, attempt to delete sentinel", 0, ""},
    {"deletedevice", 5, "", "14 invalid row index 5, attempt to delete sentinel", 0, ""},
    {"replacedevice", 5, "lastservice service",
     "14 invalid row index 5, attempt to delete sentinel", 0, ""},
    {"replacedevice", 9, "dorah person driver=touch number=5550014", "0 table row 9 replaced", 9,
     "dorah"},
    {"replacedevice", -2, "cls2 class", "14 invalid row index -2", 0, ""},
};

TEST_F(Edit, DevicePositionsTable) {
  for (const PositionCase& c : kDevicePositions) {
    // Every case starts again from the twelve rows listed above, because an earlier case may have
    // shifted them. The lock taken in SetUp survives this.
    configure();
    const std::vector<std::string> before = cache_rows(pag_tablekind::device);
    EXPECT_THAT(edit(c.action, c.pos, c.entry), ElementsAre(c.outcome)) << c.action << " " << c.pos;
    const std::vector<std::string> after = cache_rows(pag_tablekind::device);
    // Row 0 marks a refused edit, after which the cache must read exactly as before.
    if (c.row == 0) {
      EXPECT_EQ(after, before) << c.action << " " << c.pos;
      continue;
    }
    ASSERT_GE(after.size(), static_cast<size_t>(c.row)) << c.action << " " << c.pos;
    // The comparison takes in the blank after the deviceid, so "cls2" would not match a row that
    // starts with "cls22". For the delete of row 12 it checks that fred is still at row 11.
    EXPECT_EQ(after[static_cast<size_t>(c.row) - 1].substr(0, std::strlen(c.deviceid) + 1),
              std::string(c.deviceid) + " ")
        << c.action << " " << c.pos;
    // The live table took the same edit.
    df_row* previous = nullptr;
    // The same row number must lead to the same device in the live table, since later edits in the
    // request rely on both counting alike.
    const df_row* live = df_findrow(pag_table_device, c.row, previous);
    ASSERT_NE(live, nullptr);
    EXPECT_STREQ(pag_rowstr(pag_table_device, pag_field_device_deviceid, live), c.deviceid);
  }
}

struct OtherPositionCase {
  const char* action;
  int pos;
  const char* entry;
  const char* outcome;
};

// The fixture starts with an empty filter table, so even row 1 cannot be deleted there and
// position 2 lies past its end.
const OtherPositionCase kOtherPositions[] = {
    {"addrule", -2, "x.rule quorvalin.msg", "14 invalid row index -2"},
    {"addalias", -3, "team expand=ann", "14 invalid row index -3"},
    {"addregion", -4, "west host2 4001 10", "14 invalid row index -4"},
    {"addfilter", 2, "listrule permit", "14 invalid row index 2"},
    {"deletefilter", 1, "", "14 invalid row index 1"},
    {"deleteregion", 0, "", "14 invalid row index 0"},
};

TEST_F(Edit, OtherTablesKnowNoSentinelPositions) {
  // No configure() is needed between these cases, as each one is refused and changes nothing.
  for (const OtherPositionCase& c : kOtherPositions)
    EXPECT_THAT(edit(c.action, c.pos, c.entry), ElementsAre(c.outcome)) << c.action;
}

TEST_F(Edit, AddAtTheHeadOfTheRuleTable) {
  EXPECT_THAT(edit("addrule", 0, "x.rule quorvalin.msg optional=msg"),
              ElementsAre("0 new table row added"));
  // Position 0 puts the entry ahead of every other rule, so it must be the first cache row.
  EXPECT_EQ(cache_rows(pag_tablekind::rule).front(), "x.rule quorvalin.msg optional=msg");
}

TEST_F(Edit, EditsOfEachTableReachTheCache) {
  EXPECT_THAT(edit("addregion", -1, "west host2 4002 5"), ElementsAre("0 new table row added"));
  EXPECT_THAT(cache_rows(pag_tablekind::region),
              ElementsAre("east host1 4001 10", "west host2 4002 5"));
  // This filter takes effect at once but denies eve only, so the alias edit by ann that follows
  // still goes through.
  EXPECT_THAT(edit("addfilter", 0, "listrule deny unixuname=^eve$"),
              ElementsAre("0 new table row added"));
  EXPECT_THAT(cache_rows(pag_tablekind::filter), ElementsAre("listrule deny unixuname=^eve$"));
  EXPECT_THAT(edit("replacealias", 1, "ops expand=ann expand=dora"),
              ElementsAre("0 table row 1 replaced"));
  EXPECT_EQ(cache_rows(pag_tablekind::alias).front(), "ops expand=ann expand=dora");
}

TEST_F(Edit, LaterRowsSeeEarlierRows) {
  // The three rows run in order on one table. The add makes team row 1 and pushes ops to row 2,
  // the replace changes team, and the delete then removes ops. Four rows remain, as at the start,
  // with far now in second place.
  EXPECT_THAT(ask({std::string("action=addalias ") + ANN + " pos=0 entry='team expand=ann'",
                   std::string("action=replacealias ") + ANN + " pos=1 entry='team expand=bob'",
                   std::string("action=deletealias ") + ANN + " pos=2"}),
              ElementsAre("0 new table row added", "0 table row 1 replaced", "0 row 2 deleted"));
  std::vector<std::string> rows = cache_rows(pag_tablekind::alias);
  ASSERT_THAT(rows, SizeIs(4));
  EXPECT_EQ(rows[0], "team expand=bob");
  EXPECT_EQ(rows[1], "far expand=ann expand=zed@east");
}

// ---- rights ----

TEST_F(Edit, OnlyTheLockHolderEdits) {
  // While somebody holds the lock the answer is 2 and names the holder; once it is released the
  // answer changes to 17.
  EXPECT_THAT(ask("action=adddevice unixuname=bob unixhost=ws2 pos=-1 entry='zed person'"),
              ElementsAre("2 request rejected, tables locked by another user (ann@ws1)"));
  ASSERT_THAT(ask(std::string("action=unlock ") + ANN), ElementsAre("0 tables unlocked"));
  EXPECT_THAT(edit("adddevice", -1, "zed person"),
              ElementsAre("17 request rejected, tables not locked"));
}

TEST_F(Edit, AnAdministratorWithoutTheLockMayNotEdit) {
  configure("admin permit unixuname=^root$\n");
  // The admin right does not stand in for the lock: root is refused while ann holds it. The lock
  // has to be released and taken anew, as the password echo tests do.
  EXPECT_THAT(ask("action=deletedevice unixuname=root unixhost=ws9 pos=12"),
              ElementsAre("2 request rejected, tables locked by another user (ann@ws1)"));
}

TEST_F(Edit, FilterDenialIsAFailure) {
  // Ann holds the lock here, so the answer shows that the filter is checked in addition to it. The
  // line number in the answer is that of the denying filter entry.
  configure("adddevice deny unixuname=^ann$\n");
  EXPECT_THAT(edit("adddevice", -1, "zed person driver=tapm number=5550009 pin=1009"),
              ElementsAre("16 request rejected, per filter (line 1)"));
}

TEST_F(Edit, ActionRuleFailureAnswersThisRowAndEveryLaterRow) {
  // The second argument swaps in a delete rule that demands an id, which edit requests do not
  // carry.
  configure("",
            "msg.action.delete quorvalin.msg required=id optional=action optional=unixuname "
            "optional=unixhost optional=pos");
  // The second row is an add, which the changed delete rule does not cover. It still gets the
  // first row's failure, so a later edit cannot run after an earlier one was turned down.
  EXPECT_THAT(ask({std::string("action=deletedevice ") + ANN + " pos=12",
                   std::string("action=adddevice ") + ANN + " pos=-1 entry='zed person'"}),
              ElementsAre("16 rule msg.action.delete: missing 'id' value",
                          "16 rule msg.action.delete: missing 'id' value"));
}

TEST_F(Edit, ARowOfAnotherKindEndsTheEdits) {
  // The lock row in the middle stops the processing. The first delete keeps its answer, while the
  // lock row and the delete after it get none.
  EXPECT_THAT(
      ask({std::string("action=deletedevice ") + ANN + " pos=12", std::string("action=lock ") + ANN,
           std::string("action=deletedevice ") + ANN + " pos=11"}),
      ElementsAre("0 row 12 deleted"));
}

// ---- entries ----

struct EntryCase {
  const char* entry;
  const char* outcome;
};

// The last entry is refused because an add has no stored password that the mask could stand for;
// only a replace has one to keep.
const EntryCase kEntries[] = {
    {"", "15 empty entry"},
    {"   ", "15 empty entry"},
    {"zed person \\\\", "15 continuation character not allowed"},
    {"zed person bogus=1", "15 invalid option 'bogus'"},
    {"zed person password=********", "15 invalid password '********'"},
};

TEST_F(Edit, EntriesThatDoNotParse) {
  const std::string before = cache_bytes(pag_tablekind::device);
  for (const EntryCase& c : kEntries) {
    EXPECT_THAT(ask(std::string("action=adddevice ") + ANN + " pos=-1 entry='" + c.entry + "'"),
                ElementsAre(c.outcome))
        << c.entry;
    // The live table must keep its 12 rows after each refusal, not just at the end, so that one
    // case cannot affect the next.
    EXPECT_EQ(df_tablerows(pag_table_device), 12) << c.entry;
  }
  // This entry parses, but ann is already defined, so it is the load of the changed table that
  // refuses it.
  EXPECT_THAT(edit("adddevice", -1, "ann person driver=tapm number=5550001 pin=1001"),
              ElementsAre(HasSubstr("15 ")));
  EXPECT_EQ(cache_bytes(pag_tablekind::device), before);
}

TEST_F(Edit, AReplaceThatSendsTheMaskKeepsThePassword) {
  // The mask has to be recognised both bare and in quotes.
  for (const char* password : {"********", "'********'"}) {
    configure();
    EXPECT_THAT(
        edit("replacedevice", 7,
             std::string("bob person driver=tapm number=5550022 pin=1002 password=") + password),
        ElementsAre("0 table row 7 replaced"));
    // Index 6 is table row 7. The new number is taken over while the password is still the stored
    // one, and the mask itself must never reach the cache.
    EXPECT_EQ(cache_rows(pag_tablekind::device)[6],
              "bob person driver=tapm number=5550022 pin=1002 password=bobpw");
    df_row* previous = nullptr;
    // The live table is checked as well, since the mask must not end up there as bob's real
    // password.
    EXPECT_STREQ(pag_rowstr(pag_table_device, pag_field_device_password,
                            df_findrow(pag_table_device, 7, previous)),
                 "bobpw");
  }
  // Any other password is an ordinary change and replaces the stored one.
  EXPECT_THAT(
      edit("replacedevice", 7, "bob person driver=tapm number=5550022 pin=1002 password=new9"),
      ElementsAre("0 table row 7 replaced"));
  EXPECT_EQ(cache_rows(pag_tablekind::device)[6],
            "bob person driver=tapm number=5550022 pin=1002 password=new9");
}

TEST_F(Edit, TheAnswerEchoesTheEntryWithItsPasswordMasked) {
  configure("admin permit unixuname=^root$\n");
  EXPECT_THAT(edit("replacedevice", 7, "bob person driver=tapm pin=1002 password=new9"),
              ElementsAre("0 table row 7 replaced"));
  // Ann may edit but has no admin right, so the password she just sent comes back masked.
  EXPECT_EQ(text_of(resp, response(1), pag_field_msg_entry),
            "bob person driver=tapm pin=1002 password=********");
  // The admin right lets root release a lock that ann holds. Root then takes it and gets the
  // password echoed as sent.
  ASSERT_THAT(ask("action=unlock unixuname=root unixhost=ws9"), ElementsAre("0 tables unlocked"));
  lock_by("root", "ws9");
  EXPECT_THAT(ask("action=replacedevice unixuname=root unixhost=ws9 pos=7 "
                  "entry='bob person driver=tapm pin=1002 password=new8'"),
              ElementsAre("0 table row 7 replaced"));
  EXPECT_EQ(text_of(resp, response(1), pag_field_msg_entry),
            "bob person driver=tapm pin=1002 password=new8");
}

TEST_F(Edit, TheDebugDumpsOfAnEditShowItsPasswordMasked) {
  configure("admin permit unixuname=^root$\n");
  ASSERT_THAT(ask("action=unlock unixuname=ann unixhost=ws1"), ElementsAre("0 tables unlocked"));
  lock_by("root", "ws9");
  quorv_test::LogCapture log;
  // Level 3 switches on the dumps of requests and responses. The level is a global, so it is set
  // back to 0 below before the log is examined.
  pag_debug = 3;
  // The request, the response and a refused edit's action row are dumped;
  // the administrator's echo still carries the password as sent.
  EXPECT_THAT(ask("action=replacedevice unixuname=root unixhost=ws9 pos=7 "
                  "entry='bob person driver=tapm pin=1002 password=sesame77'"),
              ElementsAre("0 table row 7 replaced"));
  EXPECT_EQ(text_of(resp, response(1), pag_field_msg_entry),
            "bob person driver=tapm pin=1002 password=sesame77");
  // The value pin=x gets the entry refused, which brings the refused action row into the log. The
  // quoted password with a blank checks that masking covers the whole value and not just its first
  // word.
  EXPECT_THAT(ask("action=adddevice unixuname=root unixhost=ws9 pos=-1 "
                  "entry='zed person password=\"open 55\" pin=x'"),
              ElementsAre(::testing::StartsWith("15 ")));
  pag_debug = 0;
  const std::string logged = log.text();
  EXPECT_THAT(logged, HasSubstr("action FROM client:"));
  EXPECT_THAT(logged, HasSubstr("response TO client:"));
  EXPECT_THAT(logged, HasSubstr("password=********"));
  // The search covers the whole log, so neither password may appear in any line, not only in the
  // two dumps named above.
  EXPECT_EQ(logged.find("sesame77"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("open 55"), std::string::npos) << logged;
  df_row* previous = nullptr;
  // Masking may only touch the copy that is printed. If it altered the row itself, bob's live
  // password would now be the mask.
  EXPECT_STREQ(pag_rowstr(pag_table_device, pag_field_device_password,
                          df_findrow(pag_table_device, 7, previous)),
               "sesame77");
}

TEST_F(Edit, RowsWithoutTheirRequiredValuesEndTheRequestChild) {
  // In this style the death test child starts the program afresh and runs up to the statement,
  // instead of continuing from a fork in the middle of the test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string bytes = cache_bytes(pag_tablekind::device);
  // row() adds to the request table, so it is emptied first to leave a single row in the request.
  df_empty(req);
  row(std::string("action=deletedevice ") + ANN);
  // A delete without pos ends in the integer getter. The add below has its pos but no entry, so it
  // gets further and ends in the string getter.
  EXPECT_EXIT(exchange(-1), ::testing::ExitedWithCode(1), "df_getfirstivalue");
  df_empty(req);
  row(std::string("action=adddevice ") + ANN + " pos=-1");
  EXPECT_EXIT(exchange(-1), ::testing::ExitedWithCode(1), "df_getfirstsvalue");
  EXPECT_EQ(cache_bytes(pag_tablekind::device), bytes);
}

// ---- edits that would break the next load ----

struct BreakCase {
  const char* name;
  const char* action;
  int pos;
  const char* entry;
  pag_tablekind kind;
  // The answers are compared as a whole list, so their number and order count too. A person with
  // two uses, such as ann in the aliases ops and far, yields two rows.
  std::vector<std::string> refusals;  // before the closing row
};

// These entries parse and their positions are valid. It is only the check of all tables together
// that finds the fault, often in another table than the one edited: deleting region east fails
// because of the alias member zed@east. In the last case zed at the head leaves one class, two
// daemon and two service rows behind a person, hence five refusals.
const BreakCase kBreaking[] = {
    {"alias member unknown",
     "replacealias",
     1,
     "ops expand=ann expand=nobodyhere",
     pag_tablekind::alias,
     {"15 alias 'ops' references undefined deviceid/aliasid 'nobodyhere'"}},
    {"person an alias names",
     "deletedevice",
     6,
     "",
     pag_tablekind::device,
     {"15 alias 'ops' references undefined deviceid/aliasid 'ann'",
      "15 alias 'far' references undefined deviceid/aliasid 'ann'"}},
    {"deviceid of an alias",
     "adddevice",
     -1,
     "ops person driver=tapm number=5550009 pin=1009",
     pag_tablekind::device,
     {"15 alias ops already defined as device"}},
    {"the server's own entry",
     "deletedevice",
     2,
     "",
     pag_tablekind::device,
     {"15 configuration 'quorvd' not found in device table"}},
    {"the server's region",
     "replacedevice",
     2,
     "quorvd daemon region=west",
     pag_tablekind::device,
     {"15 configuration 'quorvd': 'regionid' option value 'west' is invalid"}},
    {"a region an alias names",
     "deleteregion",
     1,
     "",
     pag_tablekind::region,
     {"15 invalid region 'east' in 'zed@east'"}},
    {"a rule the system looks up",
     "deleterule",
     0,
     "",
     pag_tablekind::rule,
     {"15 invalid ruleid 'device.tapm'"}},
    // Every tapm person carries fields the narrowed rule does not list.
    {"a rule persons fail",
     "replacerule",
     0,
     "device.tapm quorvalin.device required=deviceid required=display optional=driver",
     pag_tablekind::rule,
     {"15 unexpected 'pin' value", "15 unexpected 'password' value",
      "15 unexpected 'splitlong' value", "15 unexpected 'splitlong' value"}},
    // A person first closes the class section: every later section entry fails.
    {"a person out of its section",
     "adddevice",
     0,
     "zed person driver=tapm number=5550009 pin=1009",
     pag_tablekind::device,
     {"15 'class' entry must be in class section of device table",
      "15 'daemon' entry must be in daemon section of device table",
      "15 'daemon' entry must be in daemon section of device table",
      "15 'service' entry must be in service section of device table",
      "15 'service' entry must be in service section of device table"}},
};

TEST_F(Edit, EditsThatWouldBreakLoadingAreRefused) {
  for (const BreakCase& c : kBreaking) {
    // Starting afresh keeps the positions valid and makes sure that a case does not depend on the
    // restore done by the one before it.
    configure();
    const pag_tableref table = pag_tableof(c.kind);
    int pos = c.pos;
    if (c.kind == pag_tablekind::rule) {
      // The rule of tapm persons, found by its place in the cache.
      std::vector<std::string> rules = cache_rows(pag_tablekind::rule);
      // Rule cases carry position 0 as a placeholder. rfind with start 0 tests for a prefix, and
      // the blank in it rules out longer names. Positions count from 1, so index 4 would become
      // position 5.
      for (size_t i = 0; i < rules.size(); ++i)
        if (rules[i].rfind("device.tapm ", 0) == 0) pos = static_cast<int>(i) + 1;
    }
    // Taken after configure() and just before the edit, so a difference afterwards can only come
    // from the edit. The cache is compared byte for byte, the live table line by line.
    const std::string bytes = cache_bytes(c.kind);
    const std::vector<std::string> live_before = lines(table.live);
    std::vector<std::string> expected = c.refusals;
    expected.push_back(closing());
    EXPECT_EQ(edit(c.action, pos, c.entry), expected) << c.name;
    EXPECT_EQ(cache_bytes(c.kind), bytes) << c.name;
    EXPECT_EQ(lines(table.live), live_before) << c.name;
  }
}

TEST_F(Edit, TheRestoredLiveTablesStillServe) {
  // Two answers mean one refusal and the closing row, so the tables have been through a trial load
  // and a restore.
  EXPECT_THAT(edit("replacedevice", 2, "quorvd daemon region=west"), SizeIs(2));
  ASSERT_NE(pag_daemon_devicerow, nullptr);
  EXPECT_STREQ(pag_rowstr(pag_table_device, pag_field_device_deviceid, pag_daemon_devicerow),
               "quorvd");
  // Comparing the pointers, and not just the names, shows that the global refers to a row of the
  // restored table and not to one left from the trial.
  EXPECT_EQ(df_keyrow(pag_table_device, pag_field_device_deviceid, "quorvd"), pag_daemon_devicerow);
  EXPECT_NE(pag_finddevice("ann", 0), nullptr);
  const pag_expandlist* ops = pag_alias("ops");
  ASSERT_NE(ops, nullptr);
  // The alias expansion is derived from the tables, so it must have been rebuilt along with them.
  EXPECT_THAT(*ops, ElementsAre("ann", "bob", "carl"));

  EXPECT_THAT(edit("deleteregion", 1), SizeIs(2));
  ASSERT_NE(pag_sort_region, nullptr);
  // The sorted region index holds row pointers too. Its first entry must be the first row now in
  // the table, or lookups would go to rows that no longer exist.
  EXPECT_EQ(pag_sort_region->rows.front(), df_nextrow(pag_table_region, nullptr));
  // A later edit of the same request child still works.
  EXPECT_THAT(edit("deletedevice", 12), ElementsAre("0 row 12 deleted"));
}

// ---- the table the edit starts from ----

TEST_F(Edit, MissingSentinelRefusesEveryDeviceEdit) {
  std::string text = device_text();
  // Only the sentinel's own line is cut out, so the remaining eleven entries are unchanged.
  text.erase(text.find("lastservice service\n"), std::strlen("lastservice service\n"));
  configure_devices(text);
  EXPECT_THAT(edit("deletedevice", 11), ElementsAre("6 device table missing 'lastservice'"));
  // An add at the end does not need lastservice to find its place, yet it is refused as well: the
  // sentinels are checked for every device edit.
  EXPECT_THAT(edit("adddevice", -1, "zed person driver=tapm number=5550009 pin=1009"),
              ElementsAre("6 device table missing 'lastservice'"));
}

TEST_F(Edit, DroppedBadEntriesRefuseDeviceEdits) {
  // Class nope does not exist, so hal is dropped on loading and the live table has 12 rows while
  // the cache file has 13.
  configure_devices(device_text() + "hal person class=nope driver=tapm number=5550008 pin=1008\n");
  // Row 12 exists in both tables, but with different row counts a position need not mean the same
  // entry in each, so the edit is refused rather than applied to the wrong one.
  EXPECT_THAT(edit("deletedevice", 12),
              ElementsAre("16 trial table (" + std::string(df_tablename(pag_table_device)) +
                          ") rows 12 <> unexpanded table (" + df_tablename(pag.table_device_temp) +
                          ") rows 13"));
}

TEST_F(Edit, UnreadableCacheIsAnswered) {
  // The live region table is still loaded. The refusal shows that an edit starts from the cache
  // file and does not rebuild it from memory.
  ASSERT_EQ(unlink(file("region.cache").c_str()), 0);
  EXPECT_THAT(edit("addregion", -1, "west host2 4002 5"),
              ElementsAre("16 unable to open '" + spool + "/region.cache'"));
}

}  // namespace
}  // namespace pag_test

namespace pag_test {
namespace {

struct UnmaskCase {
  const char* entry;
  const char* result;  // the entry after the stored password "pw1" replaced the mask
};

// The stored password is put in single quotes whatever quoting the mask had. The mask counts only
// as the full value of a password option: nine asterisks are an ordinary password, and the same
// text inside a quoted name or a quoted first word is left alone.
const UnmaskCase kUnmask[] = {
    {"bob person password=********", "bob person password='pw1'"},
    {"bob person pin=1 password='********' pagertype=alpha",
     "bob person pin=1 password='pw1' pagertype=alpha"},
    {"bob person password=\"********\"", "bob person password='pw1'"},
    {"bob person name='x password=******** y'", "bob person name='x password=******** y'"},
    {"'password=********' person", "'password=********' person"},
    {"bob person password=*********", "bob person password=*********"},
    {"bob person password=secret", "bob person password=secret"},
    {"bob person", "bob person"},
};

TEST(UnmaskEntry, OnlyAMaskedPasswordOptionIsReplaced) {
  for (const UnmaskCase& c : kUnmask) {
    std::string entry = c.entry;
    // The function returns true just when it replaced something, so the expected value follows
    // from whether the two columns differ. The std::string makes this a comparison of text and not
    // of pointers.
    EXPECT_EQ(pag_unmaskentry(entry, "pw1"), std::string(c.result) != c.entry) << c.entry;
    EXPECT_EQ(entry, c.result) << c.entry;
  }
  std::string entry = "bob person password=********";
  // With no stored password there is nothing to put in place of the mask, so a null pointer gives
  // false.
  EXPECT_FALSE(pag_unmaskentry(entry, nullptr));
}

}  // namespace
}  // namespace pag_test

namespace pag_test {
namespace {

TEST(MaskEntry, EveryPasswordOptionIsMasked) {
  // Unlike the unmasking, this hides each password option in the entry, quoted or not, and writes
  // the mask without quotes. Text inside a quoted name value is not an option and stays.
  const std::pair<const char*, const char*> cases[] = {
      {"bob person password=secret", "bob person password=********"},
      {"bob person password='se cret' pin=1", "bob person password=******** pin=1"},
      {"bob person password=a password=b", "bob person password=******** password=********"},
      {"bob person password=********", "bob person password=********"},
      {"bob person name='password=x'", "bob person name='password=x'"},
  };
  for (const auto& [entry, result] : cases) {
    std::string text = entry;
    // The result tells whether the text changed, so an entry that already carries the mask gives
    // false.
    EXPECT_EQ(pag_maskentry(text), std::string(result) != entry) << entry;
    EXPECT_EQ(text, result) << entry;
  }
}

}  // namespace
}  // namespace pag_test
