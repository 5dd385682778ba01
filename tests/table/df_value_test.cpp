// Typed values: readers, the writer's unique, range and placement rules.
#include <string>

#include "table/df_io.h"
#include "tests/table/df_core_fixture.h"

namespace {

using quorv_test::DfTest;
using ::testing::ExitedWithCode;

// Tests the typed setters and getters on one format that has a field of nearly every type. A test
// adds a row, which starts with the default id in slot 0, then stores values by field and slot,
// where slot -1 means append or, for a onevalue field, replace. Ordinary refusals, such as a
// duplicate or a value out of range, come back as codes and leave the row unchanged. Misuse, such
// as a wrong type, slot or field, ends the process and is tested in a child.
class DfValueTest : public DfTest {
 protected:
  void SetUp() override {
    DfTest::SetUp();
    // The codes leave gaps and do not start at 0, so the tests can tell a code that is listed from
    // one that merely lies within the bounds.
    df_enumnew("one", 1, &codes);
    df_enumnew("two", 2, &codes);
    df_enumnew("four", 4, &codes);
    df_enumnew("eight", 8, &codes);
    fmt = df_format("vals", 8, nullptr, nullptr);
    id = df_sfield(fmt, "id", COLUMN, 0, 0, 0, 1, nullptr, "");
    one = df_sfield(fmt, "one", NAMEVALUE, 1, 0, 1, 0, nullptr, "");
    rep = df_sfield(fmt, "rep", NAMEVALUE, 1, 1, 0, 0, nullptr, "");
    // The 1 before the callback turns range checking on, with 1 to 99999 allowed; days below is
    // checked in the same way against 1 to 31.
    num = df_ifield(fmt, "num", NAMEVALUE, 1, 0, 1, 0, 1, nullptr, 1, 1, 99999);
    code = df_efield(fmt, "code", NAMEVALUE, 1, 0, 0, 0, nullptr, 1, &codes);
    flag = df_bfield(fmt, "flag", NAMEVALUE, 1, 0, 0, nullptr, 0);
    win = df_trfield(fmt, "win", NAMEVALUE, 1, 0, 0, nullptr, {});
    days = df_irfield(fmt, "days", NAMEVALUE, 1, 0, 0, 1, nullptr, {}, 1, 31);
    df_formatcheck(fmt);
  }

  // The format is given the address of this list, so it is a member that lives as long as the test
  // and not a local of SetUp.
  df_elist codes;
  formatindex fmt = -1;
  fieldindex id = -1, one = -1, rep = -1, num = -1, code = -1, flag = -1, win = -1, days = -1;
};

TEST_F(DfValueTest, OneValueReplacesAndRepeatAppends) {
  tableindex t = df_table(fmt, "t", 0);
  df_row* r = df_addrow(t, -1);
  ASSERT_EQ(df_setsvalue(t, one, r, -1, "a"), 0);
  ASSERT_EQ(df_setsvalue(t, one, r, -1, "b"), 0);
  ASSERT_EQ(df_setsvalue(t, rep, r, -1, "x"), 0);
  ASSERT_EQ(df_setsvalue(t, rep, r, -1, "y"), 0);
  // The first string is the default id. Field one kept just its second value, while rep kept both.
  EXPECT_EQ(strings(r), (std::vector<std::string>{"", "b", "x", "y"}));
  const char* s = nullptr;
  EXPECT_EQ(df_getfirstsvalue(t, rep, r, s), 1);
  EXPECT_STREQ(s, "x");
  // Starting at -1 asks for the first value. The cursor is back at -1 when the walk ends, so it
  // can be used for another walk.
  int cursor = -1;
  std::vector<std::string> walked;
  while (df_getfieldsvalue(t, rep, r, cursor, s)) walked.push_back(s);
  EXPECT_EQ(walked, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(cursor, -1);
  int32_t n = 7;
  EXPECT_EQ(df_getfirstivalue(t, num, r, n), 0);
  EXPECT_EQ(n, 7);  // untouched when absent
  // Needs a variable because the reader updates the cursor through a reference; -1 is the lowest
  // value it accepts.
  int bad = -2;
  EXPECT_EXIT(df_getfieldsvalue(t, rep, r, bad, s), ExitedWithCode(1),
              "invalid '\\*index' parameter value -2");
}

TEST_F(DfValueTest, PositionalValuesAreReplacedByPosition) {
  tableindex t = df_table(fmt, "t", 0);
  df_row* r = df_addrow(t, -1);
  EXPECT_EQ(df_setsvalue(t, id, r, 0, "abc"), 0);
  EXPECT_EQ(r->values[0]->str(), "abc");
  // A positional value has a fixed slot, so asking to append it is misuse and not an ordinary
  // refusal.
  EXPECT_EXIT(df_setsvalue(t, id, r, -1, "x"), ExitedWithCode(1),
              "field id cannot be allocated dynamically");
  // The row has a single value so far, so slot 1 does not exist yet.
  EXPECT_EXIT(df_setsvalue(t, id, r, 1, "x"), ExitedWithCode(1),
              "invalid 'index' parameter value 1");
  // Now slot 1 exists but holds num, field 3, so a write to that slot for field 1 is rejected as a
  // mismatch.
  ASSERT_EQ(df_setivalue(t, num, r, -1, 5), 0);
  EXPECT_EXIT(df_setsvalue(t, one, r, 1, "x"), ExitedWithCode(1),
              "'fieldindex' parameter 1 doesn't match actual fieldindex 3");
}

TEST_F(DfValueTest, RangeChecksGiveEightAndLeaveTheRow) {
  tableindex t = df_table(fmt, "t", 0);
  df_row* r = df_addrow(t, -1);
  EXPECT_EQ(df_setivalue(t, num, r, -1, 0), DF_OUTOFRANGE);
  // The refused value must not leave an empty slot behind: just the default id is there.
  EXPECT_EQ(r->valcnt(), 1);
  // The upper bound itself is allowed.
  EXPECT_EQ(df_setivalue(t, num, r, -1, 99999), 0);
  EXPECT_EQ(df_setirvalue(t, days, r, -1, {{0, 3}}), DF_OUTOFRANGE);
  // Both ends lie within 1 to 31, but the range runs backwards, which is refused as well.
  EXPECT_EQ(df_setirvalue(t, days, r, -1, {{5, 3}}), DF_OUTOFRANGE);
  EXPECT_EQ(df_setirvalue(t, days, r, -1, {{1, 1}, {5, 31}}), 0);
  // The id, num and days; the three refused stores added nothing.
  EXPECT_EQ(r->valcnt(), 3);
  EXPECT_EXIT(df_setbvalue(t, flag, r, -1, 2), ExitedWithCode(1),
              "invalid 'bvalue' parameter value 2");
}

TEST_F(DfValueTest, EnumerationCodesWithinTheListBounds) {
  tableindex t = df_table(fmt, "t", 0);
  df_row* r = df_addrow(t, -1);
  // Code 3 has no name in the list but lies below the highest code, 8, and that is all the setter
  // asks for.
  EXPECT_EQ(df_setevalue(t, code, r, -1, 3), 0);  // between codes: stored
  int e = 0;
  EXPECT_EQ(df_getfirstevalue(t, code, r, e), 1);
  EXPECT_EQ(e, 3);
  // The lower bound in the message is 0 even though the smallest code defined is 1.
  EXPECT_EXIT(df_setevalue(t, code, r, -1, 9), ExitedWithCode(1),
              "invalid 'evalue' parameter value 9, out of range 0..8");
}

TEST_F(DfValueTest, GeneralReaderAndTypeMismatch) {
  tableindex t = df_table(fmt, "t", 0);
  df_row* r = df_addrow(t, -1);
  ASSERT_EQ(df_setivalue(t, num, r, -1, 42), 0);
  fieldindex f = -1;
  int32_t i = -1;
  const char* s = "unset";
  int b = -1, e = -1;
  const df_rangelist *tr = nullptr, *ir = nullptr, *er = nullptr;
  // The row has slots 0 and 1, so slot 2 gives 0 and leaves the outputs as they were.
  EXPECT_EQ(df_getvalue(t, r, 2, f, i, s, b, tr, ir, e, er), 0);
  EXPECT_STREQ(s, "unset");
  EXPECT_EQ(df_getvalue(t, r, 1, f, i, s, b, tr, ir, e, er), 1);
  EXPECT_EQ(f, num);
  EXPECT_EQ(i, 42);
  // On success the outputs of the other types are reset: the string becomes null, but a range list
  // points at an empty list, so it can be read without a null test.
  EXPECT_EQ(s, nullptr);
  ASSERT_NE(tr, nullptr);
  EXPECT_TRUE(tr->empty());
  EXPECT_EXIT(df_getsvalue(t, r, 1, s), ExitedWithCode(1), "field num not of type DF_FIELD_STR");
  // The readers by slot and by field both check the type, with slightly different messages.
  EXPECT_EXIT(df_getfirstsvalue(t, num, r, s), ExitedWithCode(1),
              "field num is not of type DF_FIELD_STR");
}

TEST_F(DfValueTest, WritersCopyAndReadersShareStableViews) {
  tableindex t = df_table(fmt, "t", 0);
  df_row* r = df_addrow(t, -1);
  {
    df_rangelist mine{{1, 2}, {3, 4}};
    ASSERT_EQ(df_settrvalue(t, win, r, -1, mine), 0);
    // Clearing the caller's list shows that the setter stored a copy of it.
    mine.clear();
  }
  const df_rangelist* got = nullptr;
  ASSERT_EQ(df_gettrvalue(t, r, 1, got), 1);
  EXPECT_EQ(*got, (df_rangelist{{1, 2}, {3, 4}}));
  ASSERT_EQ(df_setsvalue(t, rep, r, -1, "kept"), 0);
  const char* view = nullptr;
  ASSERT_EQ(df_getsvalue(t, r, 2, view), 1);
  // This append may make the row's vector grow. The values are held by pointer, so growth moves
  // the pointers and not the text that view refers to.
  ASSERT_EQ(df_setsvalue(t, rep, r, -1, "last"), 0);
  // Deleting another value moves the last one; the view stays good.
  ASSERT_EQ(df_deletevalue(t, r, 1), 0);
  EXPECT_STREQ(view, "kept");
}

TEST_F(DfValueTest, FullRowTakesNoMoreButUpdatesOneValue) {
  formatindex f = checked("four", 4, [](formatindex f) {
    df_sfield(f, "s", NAMEVALUE, 1, 1, 0, 0, nullptr, "");
    df_sfield(f, "status", NAMEVALUE, 1, 0, 1, 0, nullptr, "");
  });
  tableindex t = df_table(f, "four", 0);
  df_row* r = df_addrow(t, -1);
  ASSERT_EQ(df_setsvalue(t, 1, r, -1, "queued"), 0);
  // Together with status this fills all four slots; the format has no positional field, so the new
  // row started empty.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(df_setsvalue(t, 0, r, -1, "v"), 0);
  // A full row still takes an update of its onevalue field.
  EXPECT_EQ(df_setsvalue(t, 1, r, -1, "sent"), 0);
  // The update went into the existing slot 0, which is why it needed no free place.
  EXPECT_EQ(r->values[0]->str(), "sent");
  EXPECT_EXIT(df_setsvalue(t, 0, r, -1, "x"), ExitedWithCode(1),
              "too many fields defined, max is 4");
}

TEST_F(DfValueTest, UniqueValuesWithAndWithoutIndex) {
  for (int hash : {0, 50}) {
    SCOPED_TRACE(hash);
    tableindex t = df_table(fmt, hash ? "h" : "p", hash);
    df_row* a = df_addrow(t, -1);
    df_row* b = df_addrow(t, -1);
    ASSERT_EQ(df_setsvalue(t, id, a, 0, "A"), 0);
    EXPECT_EQ(df_setsvalue(t, id, b, 0, "A"), DF_NOTUNIQUE);
    // A refused store leaves the old value, here the default, in place.
    EXPECT_EQ(b->values[0]->str(), "");
    ASSERT_EQ(df_setsvalue(t, id, b, 0, "B"), 0);
    // The replaced value's key is withdrawn: another row may take it now.
    ASSERT_EQ(df_setsvalue(t, id, a, 0, "A2"), 0);
    df_row* c = df_addrow(t, -1);
    // A now belongs to c, and in the indexed table the lookups below must follow both changes.
    EXPECT_EQ(df_setsvalue(t, id, c, 0, "A"), 0);
    if (hash) {
      EXPECT_EQ(df_keyrow(t, id, "A"), c);
      EXPECT_EQ(df_keyrow(t, id, "A2"), a);
    }
    // A row's own value stored again counts as present, with the index or
    // without; only a new row's default gives way to its successor.
    EXPECT_EQ(df_setsvalue(t, id, c, 0, "A"), DF_NOTUNIQUE);
    EXPECT_EQ(c->values[0]->str(), "A");
  }
}

TEST_F(DfValueTest, RowReadFromTextHoldsItsUniqueValue) {
  for (int hash : {0, 50}) {
    SCOPED_TRACE(hash);
    tableindex t = df_table(fmt, hash ? "h" : "p", hash);
    int state = -1;
    std::unique_ptr<df_row> building;
    std::string msg;
    ASSERT_EQ(df_readrow(t, 1, state, building, "A one=x", -1, msg), 0) << msg;
    df_row* r = df_tables[t].rows.at(0).get();
    // A row built from text must register its key just as a setter does, or storing A again would
    // wrongly be accepted.
    EXPECT_EQ(df_setsvalue(t, id, r, 0, "A"), DF_NOTUNIQUE);
    EXPECT_EQ(df_setsvalue(t, id, r, 0, "B"), 0);
    // Replacing A by B released the key, so a new row can take it.
    EXPECT_EQ(df_setsvalue(t, id, df_addrow(t, -1), 0, "A"), 0);
  }
}

TEST_F(DfValueTest, RefusedStoreLeavesNoKey) {
  formatindex f = checked(
      "uk", 3, [](formatindex f) { df_ifield(f, "k", COLUMN, 0, 0, 0, 1, 1, nullptr, 1, 1, 10); });
  tableindex t = df_table(f, "uk", 10);
  df_row* r = df_addrow(t, -1);
  // The limit is 10. If the key were entered before the range check failed, the lookup below would
  // find a value that no row holds.
  EXPECT_EQ(df_setivalue(t, 0, r, 0, 11), DF_OUTOFRANGE);
  EXPECT_EQ(df_keyrow(t, 0, "11"), nullptr);
  EXPECT_EQ(df_setivalue(t, 0, r, 0, 5), 0);
  EXPECT_EQ(df_keyrow(t, 0, "5"), r);
  EXPECT_EQ(df_deleterow(t, 1), 1);
  EXPECT_EQ(df_keyrow(t, 0, "5"), nullptr);
  // A store into a row that is never linked enters its key too; freeing the
  // row takes the key with it, so the index never names a freed row.
  auto loose = df_newrow(3);
  // A hand-made value for field 0 holding 1, so that the positional store has a slot to replace.
  loose->values.push_back(std::make_unique<df_value>(df_value{0, int32_t{1}}));
  ASSERT_EQ(df_setivalue(t, 0, loose.get(), 0, 6), 0);
  EXPECT_EQ(df_keyrow(t, 0, "6"), loose.get());
  df_oldrow(t, std::move(loose));
  EXPECT_EQ(df_keyrow(t, 0, "6"), nullptr);
  // The key 6 must be free again once the loose row is gone.
  EXPECT_EQ(df_setivalue(t, 0, df_addrow(t, -1), 0, 6), 0);
}

TEST_F(DfValueTest, DefaultBeingReplacedDoesNotCollide) {
  // A table without key index, as the stream decoder fills it: every new
  // row holds the default "" until its own value replaces it.
  tableindex t = df_table(fmt, "t", 0);
  df_row* a = df_addrow(t, -1);
  // Replacing the default by the same text is allowed, because the row's own default is left out
  // of the test.
  EXPECT_EQ(df_setsvalue(t, id, a, 0, ""), 0);
  df_row* b = df_addrow(t, -1);
  EXPECT_EQ(df_setsvalue(t, id, b, 0, "x"), 0);
  df_row* c = df_addrow(t, -1);
  EXPECT_EQ(df_setsvalue(t, id, c, 0, ""), DF_NOTUNIQUE);  // row a holds ""
}

TEST_F(DfValueTest, CanSetPredictsPlacement) {
  tableindex t = df_table(fmt, "t", 0);
  df_row* r = df_addrow(t, -1);
  // df_canset answers 0 or 1 where the setter itself would end the process, so a caller can ask
  // before storing.
  EXPECT_EQ(df_canset(t, id, r, 0), 1);
  EXPECT_EQ(df_canset(t, id, r, -1), 0);
  // Slot 0 holds the id, so field one cannot be written there.
  EXPECT_EQ(df_canset(t, one, r, 0), 0);
  EXPECT_EQ(df_canset(t, one, r, -1), 1);
  // An unknown field number is simply answered with 0.
  EXPECT_EQ(df_canset(t, 99, r, -1), 0);
  // Slot 5 lies past the row's single value.
  EXPECT_EQ(df_canset(t, one, r, 5), 0);
}

}  // namespace

namespace {

TEST_F(DfValueTest, AsciiValueIsTheWritersText) {
  tableindex t = df_table(fmt, "t", 0);
  df_row* r = df_addrow(t, -1);
  ASSERT_EQ(df_setsvalue(t, id, r, 0, "a b"), 0);
  ASSERT_EQ(df_setivalue(t, num, r, -1, 42), 0);
  ASSERT_EQ(df_setbvalue(t, flag, r, -1, 1), 0);
  ASSERT_EQ(df_setevalue(t, code, r, -1, 4), 0);
  ASSERT_EQ(df_setirvalue(t, days, r, -1, {{1, 1}, {5, 7}}), 0);
  // Time ranges come out in hours and minutes here, so 28800 to 61200 seconds gives 08:00-17:00,
  // while the dump of the same range also prints seconds.
  ASSERT_EQ(df_settrvalue(t, win, r, -1, {{8 * 3600, 17 * 3600}}), 0);
  // The values were stored in this order, so want[i] belongs to slot i whatever the field number
  // is.
  const char* want[] = {"a b", "42", "TRUE", "four", "1,5-7", "08:00-17:00"};
  for (int i = 0; i < 6; ++i) {
    // Set to something wrong first, so that a reader which wrote nothing would be noticed.
    std::string text = "stale";
    EXPECT_EQ(df_getasciivalue(t, r, i, text), 1);
    EXPECT_EQ(text, want[i]) << i;
  }
  std::string text = "stale";
  EXPECT_EQ(df_getasciivalue(t, r, 6, text), 0);
  // For a slot past the end the text is cleared, unlike df_getvalue, which leaves its outputs
  // untouched.
  EXPECT_EQ(text, "");
}

}  // namespace
