// Value grammar and value checks: the text of each field type, its range
// and order tests and the field callbacks.
#include <string>

#include "tests/table/df_core_fixture.h"

namespace {

using quorv_test::DfTest;
using quorv_test::set_tz;

// Checks how the text of a field becomes a value or an error message. The fixture defines a format
// with seven fields, and read() sends a text through df_readcheck and gathers its outputs in a
// Result, which the tests compare with tables of expected values and messages. The field callbacks
// share one counter, reset before each test, that shows whether a callback ran. Expected time
// points are computed in the current zone, so a test must set the zone first.
int callbacks = 0;
int refuse_bad(const char* name, const char* text, std::string& msg) {
  ++callbacks;
  if (std::string(text) != "bad") return 1;
  msg = std::string(name) + " refuses " + text;
  return 0;
}
// Accepts every number and only counts the call, so a test can tell whether the check got as far
// as the callback.
int count_int(const char*, int, int32_t, int32_t, int32_t, std::string&) {
  ++callbacks;
  return 1;
}
// Refuses a range that covers code 6, even when 6 is not one of its ends: 4..8 is refused, while
// 1..4 and 8..8 pass.
int no_weekends(const char* name, const df_elist*, int low, int high, std::string& msg) {
  if (low <= 6 && high >= 6) {
    msg = std::string(name) + " no saturday";
    return 0;
  }
  return 1;
}

class DfGrammarTest : public DfTest {
 protected:
  void SetUp() override {
    DfTest::SetUp();
    callbacks = 0;
    // The codes have gaps, and "sat" (6) lies between "four" and "eight", so the text "four-eight"
    // covers it without naming it.
    for (auto [n, c] : {std::pair{"one", 1}, {"two", 2}, {"four", 4}, {"eight", 8}, {"sat", 6}})
      df_enumnew(n, c, &codes);
    // The order of these definitions fixes the field indexes from s = 0 to win = 6.
    // ChecksReportTheirStatus uses them as plain numbers, so a field inserted in between would
    // break it.
    formatindex f = df_format("g", 20, nullptr, nullptr);
    df_sfield(f, "s", NAMEVALUE, 1, 0, 0, 0, refuse_bad, "");
    df_ifield(f, "num", NAMEVALUE, 1, 0, 0, 0, 1, count_int, 1, 1, 99999);
    df_bfield(f, "flag", NAMEVALUE, 1, 0, 0, nullptr, 0);
    df_efield(f, "code", NAMEVALUE, 1, 0, 0, 0, nullptr, 1, &codes);
    df_irfield(f, "days", NAMEVALUE, 1, 0, 0, 1, nullptr, {}, 1, 31);
    df_erfield(f, "codes", NAMEVALUE, 1, 0, 0, no_weekends, {}, &codes);
    df_trfield(f, "win", NAMEVALUE, 1, 0, 0, nullptr, {});
    df_formatcheck(f);
    t = df_table(f, "g", 0);
  }

  // Only the member that belongs to the field's type says anything after a read. The boolean and
  // the code start at -1, so a value of 0 differs from one that was never set.
  struct Result {
    int ok = 0;
    std::string msg;
    int32_t i = 0;
    int b = -1, e = -1;
    df_rangelist tr, ir, er;
  };
  // Finds the field by name in the table's format and offers a place for each kind of result, so
  // one helper serves fields of every type.
  Result read(const char* field, const char* text) {
    Result r;
    r.ok = df_readcheck(t, df_findfield(df_tables[t].format, field), text, r.msg, r.i, r.b, r.tr,
                        r.ir, r.e, r.er);
    return r;
  }

  df_elist codes;
  tableindex t = -1;
};

// Takes the month as 1 to 12, as the texts write it, and passes it on counted from 0: January goes
// to utl_enctime as 0.
time_t local(int y, int mo, int d, int h, int mi, int s) {
  return utl_enctime(y, mo - 1, d, h, mi, s);
}

TEST_F(DfGrammarTest, ScalarTypes) {
  struct Case {
    const char* field;
    const char* text;
    int ok;
    int value;  // the integer, boolean or code read
    const char* msg;
  } cases[] = {
      {"flag", "on", 1, 1, ""},
      {"flag", "Off", 1, 0, ""},
      {"flag", "TRUE", 1, 1, ""},
      {"flag", "0", 1, 0, ""},
      {"flag", "yes", 0, 0, "invalid flag value 'yes'"},
      {"num", "12", 1, 12, ""},
      {"num", " -0", 0, 0, "num value 0 out of range 1..99999"},
      {"num", "12 x", 1, 12, ""},
      {"num", "x", 0, 0, "invalid num value 'x'"},
      {"num", "", 0, 0, "invalid num value ''"},
      {"num", "99999", 1, 99999, ""},
      {"num", "100000", 0, 0, "num value 100000 out of range 1..99999"},
      {"code", "two", 1, 2, ""},
      {"code", "Two", 0, 0, "code value 'Two' invalid"},
      {"s", "fine", 1, 0, ""},
      {"s", "bad", 0, 0, "s refuses bad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " '" + c.text + "'");
    Result r = read(c.field, c.text);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.msg, c.msg);
    // A refused text has no value to compare; its result and message have been checked by now.
    if (!c.ok) continue;
    std::string f = c.field;
    // Result has no member for a string, so an "s" case compares c.value with itself and rests on
    // the result and the message alone.
    int got = f == "flag" ? r.b : f == "num" ? r.i : f == "code" ? r.e : c.value;
    EXPECT_EQ(got, c.value);
  }
}

TEST_F(DfGrammarTest, RangeCheckComesBeforeTheCallback) {
  // 0 lies outside 1..99999 and is refused before count_int runs, so the counter stays 0; 5 is in
  // range and raises it to 1.
  EXPECT_EQ(read("num", "0").ok, 0);
  EXPECT_EQ(callbacks, 0);
  EXPECT_EQ(read("num", "5").ok, 1);
  EXPECT_EQ(callbacks, 1);
}

TEST_F(DfGrammarTest, IntegerAndEnumerationRanges) {
  // The two range types treat missing values differently: "days" refuses an empty text and a
  // trailing comma, while "codes" reads "" as no ranges and "one," as 1..1. In both, a blank after
  // a complete range ends the value, so "3 trailing" gives 3..3.
  struct Case {
    const char* field;
    const char* text;
    int ok;
    df_rangelist ranges;
    const char* msg;
  } cases[] = {
      {"days", "1,5-7", 1, {{1, 1}, {5, 7}}, ""},
      {"days", "3 trailing", 1, {{3, 3}}, ""},
      {"days", "7-5", 0, {}, "days range 7..5 not ascending"},
      {"days", "0-3", 0, {}, "days values 0..3 out of range 1..31"},
      {"days", "1,", 0, {}, "days missing or invalid range"},
      {"days", "", 0, {}, "days missing or invalid range"},
      {"days", "1;2", 0, {}, "invalid days value '1;2', expected integer"},
      {"days", "5-", 0, {}, "days invalid range, missing end value"},
      {"days", "5-x", 0, {}, "invalid days value 'x', expected integer"},
      {"codes", "one-four,eight", 1, {{1, 4}, {8, 8}}, ""},
      {"codes", "", 1, {}, ""},
      {"codes", "one,", 1, {{1, 1}}, ""},
      {"codes", "two junk", 1, {{2, 2}}, ""},
      {"codes", "four-one", 0, {}, "codes range four..one not ascending"},
      {"codes", "five", 0, {}, "codes value 'five' invalid"},
      {"codes", "One", 0, {}, "codes value 'One' invalid"},
      {"codes", "one-", 0, {}, "codes invalid range, missing end value"},
      {"codes", "one,four-eight", 0, {}, "codes no saturday"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " '" + c.text + "'");
    Result r = read(c.field, c.text);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.msg, c.msg);
    // Refused texts must leave the list empty, even "one,four-eight", whose first range is valid
    // by itself.
    EXPECT_EQ(std::string(c.field) == "days" ? r.ir : r.er, c.ranges);
  }
}

TEST_F(DfGrammarTest, TimeRanges) {
  for (const char* zone : {"UTC", "Europe/Berlin"}) {
    set_tz(zone);
    SCOPED_TRACE(zone);
    // Must be called after set_tz, since the same local time is a different number of seconds in
    // each zone. That is why the table of cases is built inside the loop.
    auto at = [](int y, int mo, int d, int h, int mi, int s) {
      return static_cast<int32_t>(local(y, mo, d, h, mi, s));
    };
    // A time without a date falls on 1970/1/1, and the end of a range does not take over the date
    // of its start, so "2000/1/1+08:00-17:00" is refused as not ascending. A day from 1 to 31 that
    // the month lacks carries over: 2000/2/30 becomes March 1, as that February had 29 days.
    struct Case {
      const char* text;
      int ok;
      df_rangelist ranges;
      const char* msg;
    } cases[] = {
        {"2000/1/15+8:30", 1, {{at(2000, 1, 15, 8, 30, 0), at(2000, 1, 15, 8, 30, 0)}}, ""},
        {"2000/12/31", 1, {{at(2000, 12, 31, 0, 0, 0), at(2000, 12, 31, 0, 0, 0)}}, ""},
        {"8:00-17:00", 1, {{at(1970, 1, 1, 8, 0, 0), at(1970, 1, 1, 17, 0, 0)}}, ""},
        {"0:00-0:59:59,23:00-23:59:59 rest",
         1,
         {{at(1970, 1, 1, 0, 0, 0), at(1970, 1, 1, 0, 59, 59)},
          {at(1970, 1, 1, 23, 0, 0), at(1970, 1, 1, 23, 59, 59)}},
         ""},
        {"1999/12/24+08:00-1999/12/26+17:00",
         1,
         {{at(1999, 12, 24, 8, 0, 0), at(1999, 12, 26, 17, 0, 0)}},
         ""},
        {"2000/2/30", 1, {{at(2000, 3, 1, 0, 0, 0), at(2000, 3, 1, 0, 0, 0)}}, ""},
        {"8:00:30-9:00", 1, {{at(1970, 1, 1, 8, 0, 30), at(1970, 1, 1, 9, 0, 0)}}, ""},
        {"2000/1/1+08:00-17:00",
         0,
         {},
         "win range 2000/1/1+08:00:00-1970/1/1+17:00:00 not ascending"},
        {"", 1, {}, ""},
        {"17:00-8:00", 0, {}, "win range 1970/1/1+17:00:00-1970/1/1+08:00:00 not ascending"},
        {"1969/1/1", 0, {}, "invalid win value '1969', expected year (1970+)"},
        {"2000/13/1", 0, {}, "invalid win value '13', expected 1..12"},
        {"2000/1/32", 0, {}, "invalid win value '32', expected 1..31"},
        {"2000/1", 0, {}, "invalid win value, missing '/' in date"},
        {"2000/1/1+8", 0, {}, "invalid win value, missing ':' in date"},
        {"24:00", 0, {}, "invalid win value '24', expected hour (0-23)"},
        {"8:60", 0, {}, "invalid win value '60', expected 0..59"},
        {"8:x", 0, {}, "missing or invalid win value"},
        {"8", 0, {}, "invalid time-range, unexpected character after '8'"},
        {"8+00", 0, {}, "invalid time-range, unexpected character after '8'"},
        {"8:00-", 0, {}, "invalid time-range, missing end range value"},
        {"2039/1/1", 0, {}, "invalid win value '2039/1/1', expected -2147483648..2147483647"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      Result r = read("win", c.text);
      EXPECT_EQ(r.ok, c.ok);
      EXPECT_EQ(r.msg, c.msg);
      EXPECT_EQ(r.tr, c.ranges);
    }
  }
}

TEST_F(DfGrammarTest, TimePointsAtTheThirtyTwoBitEdge) {
  set_tz("UTC");
  // 03:14:07 is second 2147483647, the largest signed 32-bit value; one second more must be
  // refused, not wrap around to a negative time.
  Result last = read("win", "2038/1/19+03:14:07");
  EXPECT_EQ(last.ok, 1) << last.msg;
  EXPECT_EQ(last.tr, (df_rangelist{{INT32_MAX, INT32_MAX}}));
  Result past = read("win", "2038/1/19+03:14:08");
  EXPECT_EQ(past.ok, 0);
  EXPECT_EQ(past.msg, "invalid win value '2038/1/19+03:14:08', expected -2147483648..2147483647");
  set_tz("Europe/Berlin");
  // Berlin was one hour ahead of UTC, so this is 3599 - 3600 = -1. It is a valid time point,
  // although mktime also returns -1 for a failure.
  Result early = read("win", "1970/1/1+00:59:59");
  EXPECT_EQ(early.ok, 1) << early.msg;
  EXPECT_EQ(early.tr, (df_rangelist{{-1, -1}}));
}

TEST_F(DfGrammarTest, ChecksReportTheirStatus) {
  std::string msg;
  // These indexes follow the order of definition in SetUp; below, 5 stands for "codes" and 0 for
  // "s".
  fieldindex days = 4, win = 6, num = 1;
  EXPECT_EQ(df_ircheck(t, days, 0, 3, msg), DF_OUTOFRANGE);
  EXPECT_EQ(df_ircheck(t, days, 5, 3, msg), DF_NOTASCENDING);
  EXPECT_EQ(df_ircheck(t, days, 3, 5, msg), DF_OK);
  EXPECT_EQ(df_icheck(t, num, 0, msg), DF_OUTOFRANGE);
  EXPECT_EQ(df_trcheck(t, win, 10, 5, msg), DF_NOTASCENDING);
  EXPECT_EQ(msg, "win range 1970/1/1+00:00:10-1970/1/1+00:00:05 not ascending");
  EXPECT_EQ(df_ercheck(t, 5, 4, 1, msg), DF_NOTASCENDING);
  // 4..8 ascends, so the check goes on to no_weekends, whose refusal is reported as DF_INVALID;
  // 4..1 above fails on its order.
  EXPECT_EQ(df_ercheck(t, 5, 4, 8, msg), DF_INVALID);
  EXPECT_EQ(msg, "codes no saturday");
  EXPECT_EQ(df_scheck(t, 0, "bad", msg), DF_INVALID);
}

}  // namespace

namespace {

// Texts built from the grammar's own characters never end the program:
// every one is either read or refused with a message.
TEST_F(DfGrammarTest, ArbitraryTextIsReadOrRefused) {
  const std::string alphabet = "0123456789/:+-, \t\rone-four";
  // The fixed seed produces the same texts on every run, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // The low bits of this kind of generator repeat after short periods, so the upper 16 are used.
    return seed >> 16;
  };
  for (const char* field : {"win", "days", "codes", "num", "flag", "code"}) {
    SCOPED_TRACE(field);
    for (int i = 0; i < 5000; ++i) {
      std::string text;
      // Lengths run from 0 to 23, so the empty text is tried as well.
      for (unsigned n = next() % 24; n > 0; --n) text += alphabet[next() % alphabet.size()];
      Result r = read(field, text.c_str());
      EXPECT_TRUE(r.ok || !r.msg.empty()) << "'" << text << "'";
    }
  }
  // Large numbers in every place of a time point.
  for (const char* text : {"99999999999/1/1", "2038/99999999999/1", "2000/1/1+99999999999:00",
                           "4000000000:00", "2038/12/31+23:59:59", "1970/1/1-2147483647/1/1"}) {
    // Each text must be refused with a message; "2038/12/31+23:59:59" is a proper date but lies
    // past the last 32-bit second.
    Result r = read("win", text);
    EXPECT_EQ(r.ok, 0) << text;
    EXPECT_FALSE(r.msg.empty()) << text;
  }
}

}  // namespace
