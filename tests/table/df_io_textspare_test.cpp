// A table read again from a text table file after rows were freed: the
// reader builds its long texts and range lists in the room the freed ones
// left, and every row holds exactly the file's values, whatever the sizes
// of what was freed before it and whatever a refused value left behind.
#include <string>
#include <vector>

#include "tests/table/df_io_fixture.h"

namespace {

using dfio_test::DfIoTest;
using dfio_test::text_of;

// Sizes about the short-text limit of std::string (15 here) and well past it.
const size_t kInline = std::string().capacity();
const std::vector<size_t> kTextSizes = {0, 1, kInline - 1, kInline, kInline + 1, 40, 200};

// The range list of n ranges of a seed, as "nums" takes it (0..100).
std::string nums_of(int n, int seed) {
  std::string out;
  for (int k = 0; k < n; ++k)
    out += (k ? "," : "") + std::to_string((seed + k * 7) % 50) + "-" +
           std::to_string((seed + k * 7) % 50 + 50);
  return out;
}

// Rows of t.all: every text size in the name-less string options, range
// lists of 1..5 ranges (a few texts repeat, so the reader's memo serves
// them), time ranges of one or two, enumeration lists, now and then empty.
std::string rows_text(int count, int seed) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    size_t len = kTextSizes[static_cast<size_t>(i + seed) % kTextSizes.size()];
    std::string str = text_of(len, i * 3 + seed);
    out += "row" + std::to_string(seed) + "_" + std::to_string(i) + " " + std::to_string(i % 1000);
    out += " str=" + (str.empty() ? std::string("''") : str);
    out += " nums=" + nums_of(1 + (i * 7 + seed) % 5, (i % 4 == 0) ? 0 : i + seed);
    out +=
        (i + seed) % 2 ? " time=8:00-12:00,13:00-17:00" : " time=2000/1/15+08:30-2000/1/15+09:00";
    out += (i + seed) % 3 ? " colors=red-blue,green" : " colors=";
    for (int k = 0; k < (i + seed) % 3; ++k)
      out += " many=" + text_of(kTextSizes[static_cast<size_t>(i + k) % kTextSizes.size()], k);
    out += "\n";
  }
  return out;
}

class DfIoTextSpareTest : public DfIoTest {
 protected:
  // Frees rows of other sizes: by emptying a table, or row by row.
  void free_rows(int seed, bool one_by_one) {
    ASSERT_EQ(text(all2, rows_text(200 + 30 * seed, seed)), 1);
    if (one_by_one) {
      while (df_tablesize(all2) > 0) ASSERT_EQ(df_deleterow(all2, 1), 1);
    } else {
      df_empty(all2);
    }
  }
};

TEST_F(DfIoTextSpareTest, ReloadedRowsHoldTheFilesValuesWhateverWasFreedBefore) {
  const std::string file = rows_text(300, 1);
  // The first read meets no freed rows.
  ASSERT_EQ(text(all, file), 1);
  const std::vector<std::string> want = rows(all);
  ASSERT_EQ(want.size(), 300u);

  for (int seed : {2, 3, 4, 5}) {
    SCOPED_TRACE(seed);
    free_rows(seed, seed == 3);
    ASSERT_EQ(text(all2, file), 1);
    EXPECT_EQ(rows(all2), want);
    df_empty(all2);
  }
  // A table read behind a reload takes what the reload left.
  ASSERT_EQ(text(all2, file), 1);
  df_empty(all2);
  ASSERT_EQ(text(allkeyed, rows_text(150, 6)), 1);
  ASSERT_EQ(text(all2, file), 1);
  EXPECT_EQ(rows(all2), want);
  // The rows that stayed were never lent out.
  EXPECT_EQ(rows(all), want);
}

// A refused value drops what it had read: a text the check refuses, a range
// list refused after some of its ranges were read, or refused by the row's
// own rules.  The next rows see nothing of it.
TEST_F(DfIoTextSpareTest, RefusedValuesLeaveNothingToTheNextRows) {
  std::string good;
  good += "g1 1 str=" + text_of(60, 1) + " nums=1-2,3-4,5-6,7-8\n";
  good += "g2 2 str=" + text_of(kInline, 2) + " nums=9\n";
  good += "g3 3 colors=blue time=1:00-2:00,3:00-4:00,5:00-6:00\n";
  ASSERT_EQ(text(all, good), 1);
  const std::vector<std::string> want = rows(all);

  free_rows(7, false);
  std::string mixed;
  mixed += "b1 1 str=bad nums=1-2\n";                        // a refused text
  mixed += "b2 2 nums=1-2,3-4,5-6,7-8,9-10,11-12,13-200\n";  // refused at the last range
  mixed += "b3 3 time=1:00-2:00,3:00-4:00,5:00-25:00\n";     // refused at the last point
  mixed += "b4 4 colors=red,green,blue,purple\n";            // refused at the last entry
  mixed += "b5 5 str=" + text_of(80, 9) + " str=" + text_of(80, 10) + "\n";  // twice
  mixed += good;
  EXPECT_EQ(text(all2, mixed), 0);
  EXPECT_EQ(rows(all2), want);
  for (const char* line : {"line 1: ", "line 2: ", "line 3: ", "line 4: ", "line 5: "})
    EXPECT_NE(logged().find(line), std::string::npos) << line;
}

// df_readcheck hands a whole new list over or, when it refuses, leaves the
// caller's lists as they were.
TEST_F(DfIoTextSpareTest, ReadCheckReplacesOrKeepsTheCallersLists) {
  struct Case {
    const char* field;
    const char* text;
    int rc;
    std::vector<df_range> ranges;  // the list handed back for that field
  };
  const df_rangelist kept{{70, 71}, {72, 73}, {74, 75}};
  const Case cases[] = {
      {"nums", "1-2", 1, {{1, 2}}},
      {"nums", "1,2,3,4", 1, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
      {"nums", "1,2,300", 0, kept},
      {"colors", "", 1, {}},
      {"colors", "green", 1, {{2, 2}}},
      {"colors", "green,pink", 0, kept},
      {"time", "", 1, {}},
      {"time", "1:00-2:00", 1, {{3600, 7200}}},
      {"time", "1:00-2:00,3:00", 1, {{3600, 7200}, {10800, 10800}}},
      {"time", "1:00-2:00,9:99", 0, kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string msg;
    int32_t iv = 0;
    int bv = 0, ev = 0;
    df_rangelist tr = kept, ir = kept, er = kept;
    fieldindex fld = df_findfield(fall_, c.field);
    EXPECT_EQ(df_readcheck(all, fld, c.text, msg, iv, bv, tr, ir, ev, er), c.rc);
    const df_rangelist& got = fld == f_nums ? ir : fld == f_colors ? er : tr;
    EXPECT_EQ(got, df_rangelist(c.ranges.begin(), c.ranges.end()));
    for (const df_rangelist* other : {&tr, &ir, &er})
      if (other != &got) {
        EXPECT_EQ(*other, kept);
      }
  }
}

}  // namespace
