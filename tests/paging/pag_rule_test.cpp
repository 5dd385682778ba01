// Rules: rule rows read from a text table, rows checked against them, the
// order in which faults are reported, and the rule rows the reader refuses.
#include "tests/paging/pag_fixture.h"

namespace pag_test {
namespace {

// Runs pag_rule and pag_checkrule over message rows built from short text lines, with these five
// rules loaded into pag_table_rule before each test. pag_rule answers with a code and a field
// index, pag_checkrule with a truth value and a message, so the main cases put the same row
// through both. The tests of the reader empty the rule table and load rows of their own. Two of
// them set pag_client_mode during the read, which leaves a rule row without its parsed list.
constexpr char kRules[] =
    "# name            format         fields\r\n"
    "msg.action.kill   quorvalin.msg  required=action required=id optional=unixuname\r\n"
    "twice             quorvalin.msg  optional=id required=id required=action\r\n"
    "open              quorvalin.msg  optional=msg optional=id\r\n"
    "device.tapm       quorvalin.device required=deviceid required=display required=pin\r\n";

class RuleTest : public PagTest {
 protected:
  void SetUp() override {
    PagTest::SetUp();
    ASSERT_EQ(read_table(pag_table_rule, kRules, "rule.txt"), 0);
  }
  // A message row of the scratch message table, read from one text line.
  df_row* msg_row(const char* line) {
    // Emptying first makes the new line row 1, the row fetched below. A row pointer from an
    // earlier call no longer belongs to the table.
    df_empty(pag.table_msg_temp);
    std::string err;
    // EXPECT rather than ASSERT, because a gtest ASSERT needs a function that returns void. The
    // caller checks for a null row instead.
    EXPECT_EQ(read_line(pag.table_msg_temp, line, err), DF_OK) << line << ": " << err;
    df_row* prev = nullptr;
    return df_findrow(pag.table_msg_temp, 1, prev);
  }
};

struct RuleCase {
  const char* rule;
  const char* row;
  // 0 passes, 4 is a value the rule does not list, 5 is a required field that is missing.
  int result;
  const char* field;  // the field named by a failure
  const char* message;
};

const RuleCase kCases[] = {
    {"msg.action.kill", "action=killmsg id=3", 0, "", ""},
    {"msg.action.kill", "action=killmsg id=3 unixuname=ann", 0, "", ""},
    {"msg.action.kill", "action=killmsg id=3 msg=hi", 4, "msg", "unexpected 'msg' value"},
    {"msg.action.kill", "unixuname=ann", 5, "action", "missing 'action' value"},
    {"msg.action.kill", "action=killmsg", 5, "id", "missing 'id' value"},
    // Unlisted values are found before missing fields, the last one first.
    {"msg.action.kill", "msg=hi action=killmsg entry=x", 4, "entry", "unexpected 'entry' value"},
    // A field listed optional and then required is marked through its
    // first entry, so it counts as missing even with a value.
    {"twice", "id=3 action=newmsg", 5, "id", "missing 'id' value"},
    {"open", "msg=hi id=1", 0, "", ""},
};

TEST_F(RuleTest, RowsAgainstRules) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.rule) + ": " + c.row);
    df_row* row = msg_row(c.row);
    ASSERT_NE(row, nullptr);
    // 99 is neither a field named here nor the -1 of success, so an index that pag_rule failed to
    // set would show.
    fieldindex field = 99;
    EXPECT_EQ(pag_rule(c.rule, pag.table_msg_temp, row, 0, field), c.result);
    EXPECT_STREQ(field < 0 ? "" : df_fieldname(pag.table_msg_temp, field), c.field);
    // The old text must be gone afterwards: a passing row has to leave err empty.
    std::string err = "stale";
    EXPECT_EQ(pag_checkrule(c.rule, pag.table_msg_temp, row, err), c.result == 0);
    EXPECT_EQ(err, c.message);
  }
}

TEST_F(RuleTest, DeleteFlagRemovesUnlistedValues) {
  // Unlisted values go from the last to the first. pos is dropped, then id moves into the place of
  // entry, giving msg, action, id. Dropping msg moves id to the front, hence id before action.
  df_row* row = msg_row("msg=hi action=killmsg entry=x id=4 pos=2");
  fieldindex field = 99;
  EXPECT_EQ(pag_rule("msg.action.kill", pag.table_msg_temp, row, 1, field), 0);
  EXPECT_EQ(field, -1);
  // A deleted value's place takes the row's last value.
  EXPECT_EQ(df_writerowvalue(pag.table_msg_temp, row, 0), "id=4 action=killmsg");
}

TEST_F(RuleTest, WholeTableStopsAtTheFirstFailingRow) {
  ASSERT_EQ(read_table(pag.table_msg_temp,
                       "action=killmsg id=1\r\naction=killmsg\r\naction=killmsg msg=x\r\n"),
            0);
  fieldindex field = 99;
  // A null row means every row of the table in turn. Row 1 passes and row 2 lacks id, giving 5.
  // Row 3 would give 4 for msg but is not reached.
  EXPECT_EQ(pag_rule("msg.action.kill", pag.table_msg_temp, nullptr, 0, field), 5);
  EXPECT_STREQ(df_fieldname(pag.table_msg_temp, field), "id");
  std::string err;
  EXPECT_EQ(pag_checkrule("msg.action.kill", pag.table_msg_temp, nullptr, err), 0);
  EXPECT_EQ(err, "missing 'id' value");

  df_empty(pag.table_msg_temp);
  // With no rows there is nothing to fail, so both calls report success.
  EXPECT_EQ(pag_rule("msg.action.kill", pag.table_msg_temp, nullptr, 0, field), 0);
  EXPECT_EQ(pag_checkrule("msg.action.kill", pag.table_msg_temp, nullptr, err), 1);
}

TEST_F(RuleTest, RuleRowsResolveTheirFieldNames) {
  df_row* prev = nullptr;
  const df_row* row = df_findrow(pag_table_rule, 1, prev);
  // The parsed rule hangs on the row as a base pointer. The cast gives null for a missing or
  // different object, and the assert stops before it is used.
  const auto* list = dynamic_cast<const pag_rulelist*>(row->data.get());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->format, pag_format_msg);
  // Entries keep the order of the rule line: action, id, unixuname.
  ASSERT_EQ(list->entries.size(), 3u);
  EXPECT_EQ(list->entries[0].field, pag_field_msg_action);
  EXPECT_TRUE(list->entries[0].required);
  EXPECT_EQ(list->entries[2].field, pag_field_msg_unixuname);
  EXPECT_FALSE(list->entries[2].required);
}

TEST_F(RuleTest, ReaderRefusesBadRuleRows) {
  df_empty(pag_table_rule);
  quorv_test::LogCapture log;
  // The result counts the refused rows. The good row is kept even though two others fail.
  EXPECT_EQ(read_table(pag_table_rule,
                       "good quorvalin.msg optional=id\r\n"
                       "nofmt quorvalin.nothing required=id\r\n"
                       "nofield quorvalin.msg required=id optional=colour\r\n",
                       "rules.txt"),
            2);
  EXPECT_EQ(df_tablerows(pag_table_rule), 1);
  std::string text = log.text();
  EXPECT_NE(text.find("undefined format 'quorvalin.nothing'"), std::string::npos) << text;
  EXPECT_NE(text.find("invalid field name 'colour'"), std::string::npos) << text;
  EXPECT_NE(text.find("line 2"), std::string::npos) << text;
  EXPECT_NE(text.find("line 3"), std::string::npos) << text;
}

// Tables arrive checked in client mode: the rule row gets no list.
TEST_F(RuleTest, ClientModeAttachesNothing) {
  df_empty(pag_table_rule);
  pag_client_mode = 1;
  // An unknown format and an unknown field, both refused by the reader in normal mode, load here
  // without an error.
  ASSERT_EQ(read_table(pag_table_rule, "r quorvalin.nothing required=colour\r\n"), 0);
  pag_client_mode = 0;
  df_row* prev = nullptr;
  EXPECT_EQ(df_findrow(pag_table_rule, 1, prev)->data, nullptr);
}

using RuleDeathTest = RuleTest;

TEST_F(RuleDeathTest, AnAbsentRuleEndsTheProgram) {
  df_row* row = msg_row("action=killmsg id=1");
  fieldindex field = -1;
  // The exit happens in a child process, so the test program carries on and its tables are
  // untouched.
  EXPECT_EXIT(pag_rule("msg.action.nothere", pag.table_msg_temp, row, 0, field),
              testing::ExitedWithCode(1), "invalid ruleid 'msg.action.nothere'");
  std::string err;
  EXPECT_EXIT(pag_checkrule(nullptr, pag.table_msg_temp, row, err), testing::ExitedWithCode(1),
              "NULL 'ruleid' parameter");
}

TEST_F(RuleDeathTest, ARuleRowWithoutDataEndsTheProgram) {
  df_empty(pag_table_rule);
  // Client mode is only a way to get a row whose data is null. It is off again before pag_rule
  // looks the rule up, so the row is found and the missing data is what ends the program.
  pag_client_mode = 1;
  ASSERT_EQ(read_table(pag_table_rule, "r quorvalin.msg optional=id\r\n"), 0);
  pag_client_mode = 0;
  df_row* row = msg_row("id=1");
  fieldindex field = -1;
  EXPECT_EXIT(pag_rule("r", pag.table_msg_temp, row, 0, field), testing::ExitedWithCode(1),
              "NULL rulerow->data");
}

}  // namespace
}  // namespace pag_test
