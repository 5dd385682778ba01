// A table reloaded from a stream after its rows were freed: the decoder
// fills its values into the room the freed texts and range lists left, and
// the new rows hold exactly the stream's values, whatever the sizes of what
// was freed before them.
#include <string>
#include <vector>

#include "tests/table/df_io_fixture.h"

namespace {

using dfio_test::Bytes;
using dfio_test::DfIoTest;
using dfio_test::text_of;

// Rows of t.all with long and short texts and range lists of 1..4 ranges,
// their sizes set by the seed.
std::string rows_text(int count, int seed) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    size_t len = static_cast<size_t>((i * 13 + seed * 5) % 90);
    out += "r" + std::to_string(seed) + "_" + std::to_string(i) + " " + std::to_string(i % 1000);
    out += " str=" + (len == 0 ? std::string("''") : text_of(len, i + seed));
    out += " nums=";
    for (int k = 0; k <= (i + seed) % 4; ++k) out += (k ? "," : "") + std::to_string(k * 10 + 1);
    if ((i + seed) % 3 == 0) out += " time=8:00-12:00,13:00-17:00";
    for (int k = 0; k < (i + seed) % 3; ++k) out += " many=" + text_of(20 + 17 * k, i - k);
    out += "\n";
  }
  return out;
}

TEST_F(DfIoTest, ReloadedRowsHoldTheStreamsValuesWhateverWasFreedBefore) {
  ASSERT_EQ(text(all, rows_text(300, 1)), 1);
  const Bytes stream = encode(all);
  const std::vector<std::string> want = rows(all);

  // Payloads of other sizes freed before each reload, by emptying the
  // table and by deleting rows one at a time.
  for (int seed : {2, 3, 4}) {
    SCOPED_TRACE(seed);
    ASSERT_EQ(text(all2, rows_text(250 + 40 * seed, seed)), 1);
    if (seed == 3) {
      while (df_tablesize(all2) > 0) ASSERT_EQ(df_deleterow(all2, 1), 1);
    } else {
      df_empty(all2);
    }
    ASSERT_EQ(decode(all2, stream), DF_OK);
    EXPECT_EQ(rows(all2), want);
  }

  // A second stream decoded behind the first takes what the first left.
  ASSERT_EQ(text(allkeyed, rows_text(120, 5)), 1);
  const std::vector<std::string> more = rows(allkeyed);
  ASSERT_EQ(text(all2, rows_text(100, 6)), 1);
  df_empty(all2);
  ASSERT_EQ(decode(all2, stream), DF_OK);
  ASSERT_EQ(decode(all2, encode(allkeyed)), DF_OK);
  std::vector<std::string> both = want;
  both.insert(both.end(), more.begin(), more.end());
  EXPECT_EQ(rows(all2), both);

  // The source table's own texts were never lent out.
  EXPECT_EQ(rows(all), want);
}

// The decoder hands each row's replaced defaults back to the values that
// follow: a default's long text or range list must never show through the
// shorter text or list decoded into its object next.
TEST_F(DfIoTest, ValuesDecodedAfterReplacedDefaultsCarryNothingOfThem) {
  const std::string longdefault = text_of(40, 9);
  const df_rangelist hours = {{480, 720}, {780, 1020}, {1080, 1200}};
  formatindex f = df_format("t.defaults", 10, nullptr, nullptr);
  // Each default is taken back by the value that follows it: a text by a
  // text, a list by a list.
  df_sfield(f, "id", COLUMN, 0, 0, 0, 1, nullptr, longdefault.c_str());
  df_sfield(f, "alias", COLUMN, 0, 0, 0, 0, nullptr, longdefault.c_str());
  df_trfield(f, "hours", COLUMN, 0, 0, 0, nullptr, hours);
  df_irfield(f, "days", NAMEVALUE, 1, 0, 1, 0, nullptr, {}, 0, 0);
  df_sfield(f, "note", NAMEVALUE, 1, 0, 1, 0, nullptr, "");
  df_ifield(f, "count", NAMEVALUE, 1, 0, 1, 0, 0, nullptr, 0, 0, 0);
  df_formatcheck(f);
  tableindex source = df_table(f, "defaults", 10);
  tableindex target = df_table(f, "defaults2", 10);
  ASSERT_EQ(text(source,
                 "a x 9:00-9:30 days=1 note=x count=7\n"
                 "b yz 10:00-11:00 days=2-3 count=-3 note=yz\n"
                 "c " +
                     longdefault + " 0:00-1:00 days=4 note=q\n"),
            1);
  const std::vector<std::string> want = rows(source);
  ASSERT_EQ(decode(target, encode(source)), DF_OK);
  EXPECT_EQ(rows(target), want);
  EXPECT_EQ(df_keyrow(target, 0, "b"), nth(target, 2));
  EXPECT_EQ(df_keyrow(target, 0, longdefault.c_str()), nullptr);
}

}  // namespace
