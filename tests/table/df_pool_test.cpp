// Rows and values in the engine's slot pools: blocks are reused, never
// moved, and a reused block carries nothing of its earlier value; the row's
// room for values comes from the pools up to their largest size and from
// the heap beyond; a key index emptied for a reload answers for the new
// rows only.
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "table/df_io.h"
#include "table/df_pool.h"
#include "tests/table/df_core_fixture.h"

namespace {

using quorv_test::DfTest;

TEST(DfSlotPool, FreedBlocksAreReusedAndLiveOnesNeverOverlap) {
  // A pool never hands its chunks back: this one lives on, as the engine's do.
  static df_slotpool pool(40);
  EXPECT_EQ(pool.slot(), 48u);  // rounded up to the alignment of every object
  // Enough blocks for several chunks: all distinct, aligned, and writable.
  std::set<char*> live;
  for (int i = 0; i < 5000; ++i) {
    auto* p = static_cast<char*>(pool.take());
    ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
    std::memset(p, i & 0xff, pool.slot());
    ASSERT_TRUE(live.insert(p).second);
  }
  for (char* p : live) {
    auto above = live.upper_bound(p);
    if (above != live.end()) {
      ASSERT_GE(static_cast<size_t>(*above - p), pool.slot());
    }
  }
  // The block given back last is the next one taken.
  char* first = *live.begin();
  pool.give(first);
  EXPECT_EQ(pool.take(), first);
  // Blocks are never handed back to the heap: they stay the pool's.
  for (char* p : live) pool.give(p);
}

TEST(DfSlotPool, AllocatorServesEverySizeFromPoolOrHeap) {
  // A vector that grows through every pooled size and past the largest.
  std::vector<std::string, df_poolallocator<std::string>> v;
  for (int i = 0; i < 200; ++i) v.push_back("entry number " + std::to_string(i) + " of the list");
  ASSERT_GT(v.capacity() * sizeof(std::string), DF_POOLED_BYTES);
  for (int i = 0; i < 200; ++i)
    EXPECT_EQ(v[i], "entry number " + std::to_string(i) + " of the list");
  v.clear();
  v.shrink_to_fit();
  EXPECT_TRUE(v.empty());
}

class DfPoolTest : public DfTest {
 protected:
  void SetUp() override {
    DfTest::SetUp();
    fmt = df_format("pool", 8, nullptr, nullptr);
    id = df_sfield(fmt, "id", COLUMN, 0, 0, 0, 1, nullptr, "");
    text = df_sfield(fmt, "text", NAMEVALUE, 1, 0, 1, 0, nullptr, "");
    rep = df_sfield(fmt, "rep", NAMEVALUE, 1, 1, 0, 0, nullptr, "");
    num = df_ifield(fmt, "num", NAMEVALUE, 1, 0, 1, 0, 0, nullptr, 0, 0, 0);
    win = df_trfield(fmt, "win", NAMEVALUE, 1, 0, 1, nullptr, {});
    df_formatcheck(fmt);
  }
  df_row* row(tableindex t, const std::string& key) {
    df_row* r = df_addrow(t, -1);
    EXPECT_EQ(df_setsvalue(t, id, r, 0, key.c_str()), 0);
    return r;
  }

  formatindex fmt = -1;
  fieldindex id = -1, text = -1, rep = -1, num = -1, win = -1;
};

TEST_F(DfPoolTest, HandedOutTextsAndListsSurviveEveryChangeAroundThem) {
  tableindex t = df_table(fmt, "t", 101);
  df_row* r = row(t, "anchor");
  const std::string long_text = "a text too long to be kept inside its string object";
  ASSERT_EQ(df_setsvalue(t, text, r, -1, long_text.c_str()), 0);
  ASSERT_EQ(df_settrvalue(t, win, r, -1, df_rangelist{{8, 17}, {20, 22}}), 0);
  const char* view = nullptr;
  const df_rangelist* ranges = nullptr;
  ASSERT_EQ(df_getfirstsvalue(t, text, r, view), 1);
  ASSERT_EQ(df_getfirsttrvalue(t, win, r, ranges), 1);

  // Values inserted, replaced and deleted around them, in the same row.
  ASSERT_EQ(df_setsvalue(t, rep, r, -1, "first repeat, also long enough to be allocated"), 0);
  ASSERT_EQ(df_setivalue(t, num, r, -1, 7), 0);
  ASSERT_EQ(df_setsvalue(t, rep, r, -1, "second"), 0);
  ASSERT_EQ(df_setivalue(t, num, r, -1, 8), 0);  // replaces the one value
  ASSERT_EQ(df_setsvalue(t, id, r, 0, "anchor, renamed"), 0);
  df_deletefieldvalue(t, rep, r);
  // Other rows made and freed, so that blocks are given back and taken again.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 300; ++i) {
      df_row* o = row(t, "other" + std::to_string(i));
      ASSERT_EQ(df_setsvalue(t, text, o, -1, long_text.c_str()), 0);
      ASSERT_EQ(df_settrvalue(t, win, o, -1, df_rangelist{{1, 2}}), 0);
    }
    while (df_tablesize(t) > 1) ASSERT_EQ(df_deleterow(t, 2), 1);
  }

  EXPECT_EQ(view, long_text);
  EXPECT_EQ(*ranges, (df_rangelist{{8, 17}, {20, 22}}));
  const char* again = nullptr;
  ASSERT_EQ(df_getfirstsvalue(t, text, r, again), 1);
  EXPECT_EQ(again, view);
  EXPECT_EQ(df_keyrow(t, id, "anchor, renamed"), r);
  EXPECT_EQ(df_keyrow(t, id, "anchor"), nullptr);
}

TEST_F(DfPoolTest, ReusedBlocksCarryNothingOfTheirEarlierRowsAndValues) {
  tableindex t = df_table(fmt, "t", 0);
  for (int i = 0; i < 50; ++i) {
    df_row* r = row(t, "old" + std::to_string(i));
    ASSERT_EQ(df_setsvalue(t, text, r, -1, "an earlier row's text, long and still allocated"), 0);
    ASSERT_EQ(df_setivalue(t, num, r, -1, 99), 0);
    ASSERT_EQ(df_settrvalue(t, win, r, -1, df_rangelist{{1, 2}, {3, 4}}), 0);
    r->linenum = 1000 + i;
  }
  df_empty(t);
  // The new rows take the blocks just freed: they hold only what they get.
  for (int i = 0; i < 50; ++i) {
    df_row* r = row(t, "new" + std::to_string(i));
    EXPECT_EQ(r->linenum, 0);
    EXPECT_EQ(r->rownum, i + 1);
    EXPECT_EQ(r->data, nullptr);
    ASSERT_EQ(r->valcnt(), 1);
    EXPECT_EQ(r->values[0]->field, id);
    EXPECT_EQ(r->values[0]->str(), "new" + std::to_string(i));
    ASSERT_EQ(df_setivalue(t, num, r, -1, 5), 0);
    ASSERT_EQ(df_settrvalue(t, win, r, -1, df_norange), 0);
    int32_t n = 0;
    EXPECT_EQ(df_getfirstivalue(t, num, r, n), 1);
    EXPECT_EQ(n, 5);
    const df_rangelist* w = nullptr;
    ASSERT_EQ(df_getfirsttrvalue(t, win, r, w), 1);
    EXPECT_TRUE(w->empty());
    const char* s = nullptr;
    EXPECT_EQ(df_getfirstsvalue(t, text, r, s), 0);
  }
  // A value made on its own in a reused block starts as a fresh one.
  df_row* previous = nullptr;
  df_row* last = df_findrow(t, 50, previous);
  ASSERT_NE(last, nullptr);
  ASSERT_EQ(df_deletevalue(t, last, 2), 0);  // the range list goes back to its pool
  auto fresh = std::make_unique<df_value>();
  EXPECT_EQ(fresh->field, -1);
  EXPECT_EQ(fresh->num(), 0);
}

TEST_F(DfPoolTest, RowsOfManyValuesKeepThemAllPastThePooledRoom) {
  // Room for 300 values is more than the largest pooled block.
  formatindex wide = df_format("wide", 300, nullptr, nullptr);
  df_sfield(wide, "key", COLUMN, 0, 0, 0, 0, nullptr, "");
  fieldindex many = df_sfield(wide, "many", NAMEVALUE, 1, 1, 0, 0, nullptr, "");
  df_formatcheck(wide);
  ASSERT_GT(300 * sizeof(std::unique_ptr<df_value>), DF_POOLED_BYTES);
  tableindex t = df_table(wide, "w", 0);
  for (int k = 0; k < 3; ++k) {
    df_row* r = df_addrow(t, -1);
    for (int i = 1; i < 300; ++i)
      ASSERT_EQ(df_setsvalue(t, many, r, -1, ("value " + std::to_string(i)).c_str()), 0);
    ASSERT_EQ(r->valcnt(), 300);
    for (int i = 1; i < 300; ++i) ASSERT_EQ(r->values[i]->str(), "value " + std::to_string(i));
  }
  df_empty(t);
  EXPECT_EQ(df_tablesize(t), 0);
}

TEST_F(DfPoolTest, KeyIndexEmptiedForAReloadKnowsOnlyTheNewRows) {
  tableindex t = df_table(fmt, "t", 11);
  for (int i = 0; i < 200; ++i) row(t, "key" + std::to_string(i));
  df_empty(t);
  EXPECT_EQ(df_keyrow(t, id, "key5"), nullptr);
  for (int i = 100; i < 300; ++i) row(t, "key" + std::to_string(i));
  EXPECT_EQ(df_keyrow(t, id, "key5"), nullptr);
  for (int i = 100; i < 300; ++i) {
    df_row* r = df_keyrow(t, id, ("key" + std::to_string(i)).c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->rownum, i - 99);
  }
  df_row* extra = df_addrow(t, -1);
  EXPECT_EQ(df_setsvalue(t, id, extra, 0, "key150"), DF_NOTUNIQUE);
  EXPECT_EQ(df_setsvalue(t, id, extra, 0, "key50"), 0);
}

}  // namespace
