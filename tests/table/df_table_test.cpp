// Tables and rows: linking and numbering, deletion, unique keys with and
// without key indexes, row checks, copying, value deletion, reclaiming.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/table/df_core_fixture.h"

namespace {

using quorv_test::DfTest;
using ::testing::ExitedWithCode;

// These tests drive the df table calls and then read df_tables directly to confirm row order,
// numbering and key lookups. Rows come from df_addrow, or are built by hand with df_newrow and
// handed to df_linkrowindex, which empties the caller's pointer on success and leaves the row with
// the caller on refusal. The callbacks below report through file-level counters, so a test has to
// zero the ones it reads; SetUp does this for reclaimed alone. Checks that end the process run
// inside EXPECT_EXIT, so the parent's tables stay as they were.
int reclaimed = 0;
// Returning 1 tells the engine that the reclaim succeeded; a return of 0 is logged as a failure.
int reclaim_count(tableindex, df_row*) {
  ++reclaimed;
  return 1;
}
int reclaim_fail(tableindex, df_row*) { return 0; }

// User data that counts its own end; the reclaim callback checks it is
// still attached when it runs.
int data_gone = 0;
// Counts reclaim calls that found a Tracked object on a row whose values were already gone.
int data_seen = 0;
struct Tracked : df_rowdata {
  ~Tracked() override { ++data_gone; }
};
// Pins the teardown order: values are released first, then this callback runs, and the user data
// dies after it. The cast gives null for a row without data, so such a row is not counted.
int reclaim_sees_data(tableindex, df_row* row) {
  if (dynamic_cast<Tracked*>(row->data.get()) != nullptr && row->values.empty()) ++data_seen;
  return 1;
}
// A row check that refuses: 0 means invalid, and df_rowcheck hands the text in msg on to its
// caller.
int refuse_all(tableindex, df_row*, std::string& msg) {
  msg = "refused";
  return 0;
}

class DfTableTest : public DfTest {
 protected:
  // The base set-up runs first, because the format is registered in the engine it prepares.
  void SetUp() override {
    DfTest::SetUp();
    reclaimed = 0;
    // name (unique, positional), then optional name=value fields.
    fmt = df_format("people", 6, nullptr, reclaim_count);
    // The flags after the layout are optional, repeat, onevalue and unique. Fields are numbered
    // from 0 in order of definition, so name is 0, a is 1, b is 2 and n is 3; the tests below use
    // these bare numbers.
    df_sfield(fmt, "name", COLUMN, 0, 0, 0, 1, nullptr, "");
    df_sfield(fmt, "a", NAMEVALUE, 1, 1, 0, 0, nullptr, "");
    df_sfield(fmt, "b", NAMEVALUE, 1, 0, 0, 0, nullptr, "");
    // n is not optional and has no position, so a row fresh from df_addrow lacks it and fails
    // df_checkrow until a test stores it.
    df_ifield(fmt, "n", NAMEVALUE, 0, 0, 1, 0, 0, nullptr, 0, 0, 0);
    df_formatcheck(fmt);
  }

  // Appends a linked row named name (with the unique check) to t.
  df_row* add(tableindex t, const char* name, int position = -1) {
    auto row = df_newrow(6);
    auto v = std::make_unique<df_value>();
    v->field = 0;
    v->v = std::string(name);
    row->values.push_back(std::move(v));
    // Taken before linking, because a successful link moves the row into the table and leaves the
    // local pointer empty.
    df_row* p = row.get();
    std::string msg;
    if (!df_linkrowindex(t, position, row, msg, 1)) {
      // A refused row still belongs to this function. It is given back through df_oldrow rather
      // than just dropped, so that the format's reclaim callback runs for it too.
      df_oldrow(t, std::move(row));
      return nullptr;
    }
    return p;
  }

  // Besides collecting the names, this checks that rownum runs 1, 2, 3 and so on in list order, so
  // each call also tests the renumbering after an insert or delete.
  static std::vector<std::string> names(tableindex t) {
    std::vector<std::string> out;
    int n = 1;
    for (const auto& r : df_tables[t].rows) {
      EXPECT_EQ(r->rownum, n++);
      out.push_back(r->values[0]->str());
    }
    return out;
  }

  formatindex fmt = -1;
};

TEST_F(DfTableTest, LinkPositionsAndNumbers) {
  tableindex t = df_table(fmt, "t", 0);
  add(t, "A", 0);
  add(t, "B", 5);   // past the end: last
  add(t, "C", -7);  // any other negative: last
  EXPECT_EQ(names(t), (std::vector<std::string>{"A", "B", "C"}));
  // Positions count from 0, so 1 puts the row between A and B, and the rows behind it must be
  // renumbered.
  add(t, "new", 1);
  EXPECT_EQ(names(t), (std::vector<std::string>{"A", "new", "B", "C"}));
  add(t, "first", 0);
  EXPECT_EQ(names(t), (std::vector<std::string>{"first", "A", "new", "B", "C"}));
  EXPECT_EQ(df_tablesize(t), 5);
  EXPECT_EQ(df_tablerows(t), 5);
  df_row* prev = nullptr;
  // df_findrow counts from 1, unlike the link position, and also returns the row before the one
  // found.
  df_row* third = df_findrow(t, 3, prev);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->values[0]->str(), "new");
  EXPECT_EQ(prev->values[0]->str(), "A");
  EXPECT_EQ(df_findrow(t, 1, prev)->values[0]->str(), "first");
  // The first row has no predecessor, so prev must be reset to null and not keep the row from the
  // earlier call.
  EXPECT_EQ(prev, nullptr);
  EXPECT_EQ(df_findrow(t, 6, prev), nullptr);
}

TEST_F(DfTableTest, DeleteRows) {
  tableindex t = df_table(fmt, "t", 0);
  df_row* only = add(t, "A");
  // The second argument is the row before the one to delete, null for the first row. The return
  // value is the successor, which is null here because the table is now empty.
  EXPECT_EQ(df_deleterowptr(t, nullptr, only), nullptr);
  EXPECT_EQ(df_tablesize(t), 0);
  EXPECT_EQ(reclaimed, 1);

  add(t, "A");
  df_row* b = add(t, "B");
  df_row* c = add(t, "C");
  EXPECT_EQ(df_deleterowptr(t, b, c), nullptr);
  // With the last row gone, the list must end at its predecessor, or the next append would go
  // wrong.
  EXPECT_EQ(df_tables[t].rows.back().get(), b);
  add(t, "C");
  // Row numbers start at 1 and the table has three rows, so 0 and 4 are both outside it and delete
  // nothing.
  EXPECT_EQ(df_deleterow(t, 0), 0);
  EXPECT_EQ(df_deleterow(t, 4), 0);
  EXPECT_EQ(df_deleterow(t, 1), 1);
  EXPECT_EQ(names(t), (std::vector<std::string>{"B", "C"}));
  // Walking the table while deleting: the successor comes back.
  df_row* next = df_deleterowptr(t, nullptr, df_tables[t].rows[0].get());
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->values[0]->str(), "C");
  // The successor has already been renumbered from 2 to 1 when it comes back, so a loop can rely
  // on its number.
  EXPECT_EQ(next->rownum, 1);
}

TEST_F(DfTableTest, UniqueByIndexAndBySearch) {
  // The third argument of df_table sets up the key index, and 0 means none. The same steps run
  // both ways, since callers must get the same answers from either kind of table.
  for (int hash : {0, 100}) {
    SCOPED_TRACE(hash);
    tableindex t = df_table(fmt, hash ? "hashed" : "plain", hash);
    EXPECT_EQ(df_haskeyindex(t, 0), hash ? 1 : 0);
    ASSERT_NE(add(t, "A"), nullptr);
    auto dup = df_newrow(6);
    auto v = std::make_unique<df_value>();
    v->field = 0;
    v->v = std::string("A");
    dup->values.push_back(std::move(v));
    std::string msg;
    EXPECT_EQ(df_linkrowindex(t, -1, dup, msg, 1), 0);
    EXPECT_EQ(msg, "name duplicate value");
    ASSERT_NE(dup, nullptr);  // still the caller's
    df_oldrow(t, std::move(dup));
    EXPECT_EQ(df_tablesize(t), 1);
    // Deleting frees the key; emptying and reloading works.
    EXPECT_EQ(df_deleterow(t, 1), 1);
    EXPECT_NE(add(t, "A"), nullptr);
    // df_empty must drop the keys together with the rows; a key left behind would refuse the A
    // that is added next.
    df_empty(t);
    EXPECT_EQ(df_tablesize(t), 0);
    EXPECT_NE(add(t, "A"), nullptr);
    if (hash) {
      EXPECT_EQ(df_keyrow(t, 0, "A"), df_tables[t].rows[0].get());
    }
  }
}

// Whether a linked row other than (skiprow, skippos) holds the text as a
// value of the field, found by walking every row: what the unique test of
// a table without key index must answer.
bool walk_finds(tableindex t, fieldindex fld, const std::string& text, const df_row* skiprow,
                int skippos) {
  // A positional field is compared at its own slot alone, while a name=value field may sit in any
  // slot of the row.
  bool atposition = df_formats[df_tables[t].format].fields[fld].layout != NAMEVALUE;
  for (const auto& r : df_tables[t].rows) {
    for (int i = 0; i < r->valcnt(); ++i) {
      if (atposition && i != fld) continue;
      // Skips a single slot and not the whole row, so a second equal value in the same row still
      // counts. A skippos of -1 matches no slot and turns the skipping off.
      if (r.get() == skiprow && i == skippos) continue;
      if (r->values[i]->field == fld && r->values[i]->str() == text) return true;
    }
  }
  return false;
}

// Without key index the unique test counts values; every change to a linked
// row must keep the counts, or the test would drift from the walk.
TEST_F(DfTableTest, UniqueWithoutIndexAgreesWithAWalk) {
  // At most 8 values fit in a row. Both id and tag are unique, one positional and one repeatable,
  // so the counts are tested for both layouts.
  formatindex f = checked("tags", 8, [](formatindex f) {
    df_sfield(f, "id", COLUMN, 0, 0, 0, 1, nullptr, "");
    df_sfield(f, "tag", NAMEVALUE, 1, 1, 0, 1, nullptr, "");
    df_sfield(f, "note", NAMEVALUE, 1, 0, 1, 0, nullptr, "");
  });
  tableindex t = df_table(f, "tags", 0);
  const char* keys[] = {"", "k0", "k1", "k2", "k3", "k4", "k5", "k6"};
  // A fixed seed makes a failing step repeatable, provided the order of the draws below stays the
  // same.
  uint32_t x = 12345;
  auto next = [&](uint32_t n) {
    // The product wraps modulo 2^32, and the shift drops the low bits, which repeat with short
    // periods in such a generator. The first draw turns 12345 into 3554416254; shifted by 8 that
    // is 13884438, and modulo 8 it is 6, so the first key is k5.
    x = x * 1103515245u + 12345u;
    return (x >> 8) % n;
  };
  auto pick = [&]() -> df_row* {
    auto& rows = df_tables[t].rows;
    // An empty table gives null without drawing a number, so the cases that use the row test for
    // null first.
    return rows.empty() ? nullptr : rows[next(static_cast<uint32_t>(rows.size()))].get();
  };
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE(step);
    std::string key = keys[next(8)];
    df_row* r = pick();
    switch (next(8)) {
      case 0:
        // The new row holds the default "" as its id even when other rows hold "" too, so the
        // count for one key can rise above 1.
        df_addrow(t, next(2) ? -1 : 0);
        break;
      case 1:  // the id; a default "" being replaced does not count
        if (r != nullptr) {
          // A row holding k3 that is given k3 again is a duplicate of itself, so nothing is
          // skipped. A row holding "" is about to lose that value, so its slot 0 is left out of
          // the walk.
          bool dup = walk_finds(t, 0, key, r, r->values[0]->str().empty() ? 0 : -1);
          ASSERT_EQ(df_setsvalue(t, 0, r, 0, key.c_str()), dup ? DF_NOTUNIQUE : DF_OK);
        }
        break;
      case 2:
        // Appending to a row that already has 8 values would end the process, so full rows are
        // passed over.
        if (r != nullptr && r->valcnt() < 8) {
          // Tags append instead of replacing, so no slot is skipped: a tag the row itself already
          // has is a duplicate as well.
          bool dup = walk_finds(t, 1, key, nullptr, -1);
          ASSERT_EQ(df_setsvalue(t, 1, r, -1, key.c_str()), dup ? DF_NOTUNIQUE : DF_OK);
        }
        break;
      case 3:  // a value moves into the hole a deletion leaves
        if (r != nullptr && r->valcnt() < 8) df_setsvalue(t, 2, r, -1, key.c_str());
        // Picks a slot from 1 to valcnt - 1; slot 0 holds the positional id, which cannot be
        // deleted.
        if (r != nullptr && r->valcnt() > 1) df_deletevalue(t, r, 1 + next(r->valcnt() - 1));
        break;
      case 4:
        if (r != nullptr) df_deletefieldvalue(t, 1, r);
        break;
      case 5:
        if (r != nullptr) df_deleterow(t, r->rownum);
        break;
      case 6: {
        auto row = df_newrow(8);
        auto v = std::make_unique<df_value>();
        v->field = 0;
        v->v = key;
        row->values.push_back(std::move(v));
        bool dup = walk_finds(t, 0, key, nullptr, -1);
        std::string msg;
        // The position is -1, 0 or 1, which covers appending, the front and the second place.
        ASSERT_EQ(df_linkrowindex(t, next(3) - 1, row, msg, 1), dup ? 0 : 1);
        // The pointer is still set just when the link was refused; then the row has to be freed
        // here.
        if (row) df_oldrow(t, std::move(row));
        break;
      }
      default:
        // Emptying happens in about one step of 320, which leaves the table time to grow in
        // between.
        if (next(40) == 0) df_empty(t);
    }
  }
  // Guards against a run that ends with nothing in the table.
  EXPECT_GT(df_tablesize(t), 0);
}

TEST_F(DfTableTest, RefusedRowLeavesNoKeys) {
  // Two unique fields: the first key is withdrawn when the second fails.
  formatindex f = checked("pair", 4, [](formatindex f) {
    df_sfield(f, "k1", COLUMN, 0, 0, 0, 1, nullptr, "");
    df_ifield(f, "k2", COLUMN, 0, 0, 0, 1, 0, nullptr, 0, 0, 0);
  });
  tableindex t = df_table(f, "pairs", 10);
  df_row* r = df_addrow(t, -1);
  ASSERT_EQ(df_setsvalue(t, 0, r, 0, "x"), 0);
  ASSERT_EQ(df_setivalue(t, 1, r, 1, 7), 0);
  auto row = df_newrow(4);
  for (int i = 0; i < 2; ++i) {
    auto v = std::make_unique<df_value>();
    v->field = i;
    if (i == 0)
      v->v = std::string("y");
    else
      v->v = int32_t{7};
    row->values.push_back(std::move(v));
  }
  std::string msg;
  // y is free, but r already holds 7 in k2, so the row is refused and the message names the second
  // field.
  EXPECT_EQ(df_linkrowindex(t, -1, row, msg, 1), 0);
  EXPECT_EQ(msg, "k2 duplicate value");
  df_oldrow(t, std::move(row));
  // An entry left for y would point at the row that was just freed.
  EXPECT_EQ(df_keyrow(t, 0, "y"), nullptr);
  df_row* r2 = df_addrow(t, -1);
  EXPECT_EQ(df_setsvalue(t, 0, r2, 0, "y"), 0);
}

TEST_F(DfTableTest, AddRowGivesPositionalDefaults) {
  formatindex f = checked("defs", 5, [](formatindex f) {
    df_sfield(f, "s", COLUMN, 0, 0, 0, 0, nullptr, "dflt");
    df_irfield(f, "r", COLUMN, 0, 0, 0, 0, nullptr, {{1, 3}}, 0, 9);
    df_sfield(f, "opt", COLUMN, 1, 0, 0, 0, nullptr, "none");
  });
  tableindex t = df_table(f, "defs", 0);
  df_row* r = df_addrow(t, -1);
  // Two values and not three: an optional positional field gets no default when the row is added.
  ASSERT_EQ(r->valcnt(), 2);
  EXPECT_EQ(r->values[0]->str(), "dflt");
  EXPECT_EQ(r->values[1]->ranges(), (df_rangelist{{1, 3}}));
  EXPECT_EQ(r->rownum, 1);
  EXPECT_EQ(r->linenum, 0);

  // The format allows one value but has two required positional fields. The format check accepts
  // it, and the process ends when df_addrow tries to store the second default.
  formatindex small = checked("small", 1, [](formatindex f) {
    df_sfield(f, "a", COLUMN, 0, 0, 0, 0, nullptr, "");
    df_sfield(f, "b", COLUMN, 0, 0, 0, 0, nullptr, "");
  });
  tableindex ts = df_table(small, "small", 0);
  EXPECT_EXIT(df_addrow(ts, -1), ExitedWithCode(1),
              "unexpected NULL return from df_newfield: too many values, maximum allowed is 1");
}

TEST_F(DfTableTest, CheckRow) {
  tableindex t = df_table(fmt, "t", 0);
  auto row = df_newrow(6);
  // A row without any value has its own result code, separate from DF_INVALID for a missing
  // required field.
  EXPECT_EQ(df_checkrow(t, row.get()), DF_EMPTY);
  df_oldrow(t, std::move(row));
  df_row* r = df_addrow(t, -1);
  EXPECT_EQ(df_checkrow(t, r), DF_INVALID);  // required n missing
  ASSERT_EQ(df_setivalue(t, 3, r, -1, 4), 0);
  EXPECT_EQ(df_checkrow(t, r), DF_OK);

  formatindex rf = df_format("refusing", 2, refuse_all, nullptr);
  df_sfield(rf, "a", COLUMN, 0, 0, 0, 0, nullptr, "");
  df_formatcheck(rf);
  tableindex tr = df_table(rf, "tr", 0);
  df_row* rr = df_addrow(tr, -1);
  // The callback's refusal shows up as DF_ROWREFUSED from df_checkrow, but as DF_INVALID with the
  // message from df_rowcheck.
  EXPECT_EQ(df_checkrow(tr, rr), DF_ROWREFUSED);
  std::string msg;
  EXPECT_EQ(df_rowcheck(tr, rr, msg), DF_INVALID);
  EXPECT_EQ(msg, "refused");
}

TEST_F(DfTableTest, DeleteValuesMovesTheLast) {
  formatindex f = checked("opts", 6, [](formatindex f) {
    for (const char* n : {"o0", "o1", "o2", "o3"})
      df_sfield(f, n, NAMEVALUE, 1, 0, 0, 0, nullptr, "");
  });
  tableindex t = df_table(f, "opts", 0);
  df_row* r = df_addrow(t, -1);
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(df_setsvalue(t, i, r, -1, ("v" + std::to_string(i)).c_str()), 0);
  // Slot 1 holds v1. The last value, v3, moves into the hole, giving v0, v3, v2, so the order of
  // values is not kept and a caller's slot numbers may go stale.
  EXPECT_EQ(df_deletevalue(t, r, 1), DF_OK);
  EXPECT_EQ(strings(r), (std::vector<std::string>{"v0", "v3", "v2"}));
  // Slot 2 is now the last one, so nothing has to move.
  EXPECT_EQ(df_deletevalue(t, r, 2), DF_OK);
  EXPECT_EQ(strings(r), (std::vector<std::string>{"v0", "v3"}));
  // Two values remain, in slots 0 and 1; a slot outside them is reported and does not end the
  // process.
  EXPECT_EQ(df_deletevalue(t, r, 2), DF_NOTFOUND);
  EXPECT_EQ(df_deletevalue(t, r, -1), DF_NOTFOUND);

  tableindex tp = df_table(fmt, "p", 0);
  df_row* rp = df_addrow(tp, -1);
  ASSERT_EQ(df_setivalue(tp, 3, rp, -1, 1), 0);
  EXPECT_EQ(df_deletevalue(tp, rp, 0), DF_INVALID);  // positional
  EXPECT_EQ(df_deletevalue(tp, rp, 1), DF_INVALID);  // required name=value
  EXPECT_EQ(rp->valcnt(), 2);
}

TEST_F(DfTableTest, DeleteFieldValueRemovesEveryValue) {
  tableindex t = df_table(fmt, "t", 0);
  df_row* r = df_addrow(t, -1);
  ASSERT_EQ(df_setsvalue(t, 1, r, -1, "a1"), 0);
  ASSERT_EQ(df_setsvalue(t, 2, r, -1, "b"), 0);
  ASSERT_EQ(df_setsvalue(t, 1, r, -1, "a2"), 0);
  ASSERT_EQ(df_setivalue(t, 3, r, -1, 9), 0);
  ASSERT_EQ(df_setsvalue(t, 1, r, -1, "a3"), 0);
  // The six slots hold name, a1, b, a2, n, a3. If a1 goes first, a3 moves into its place and is
  // itself a value to remove, so a filled hole has to be looked at again. What remains is name, n,
  // b.
  df_deletefieldvalue(t, 1, r);
  ASSERT_EQ(r->valcnt(), 3);
  EXPECT_EQ(df_findfieldindex(t, 1, r), -1);
  // Each deletion moved the row's last value into the hole.
  EXPECT_EQ(df_findfieldindex(t, 3, r), 1);
  EXPECT_EQ(df_findfieldindex(t, 2, r), 2);
  EXPECT_EXIT(df_deletefieldvalue(t, 0, r), ExitedWithCode(1), "name cannot be deleted");
}

TEST_F(DfTableTest, ReclaimFailureIsLoggedOnly) {
  formatindex f = df_format("rf", 2, nullptr, reclaim_fail);
  df_sfield(f, "a", COLUMN, 0, 0, 0, 0, nullptr, "");
  df_formatcheck(f);
  tableindex t = df_table(f, "rt", 0);
  df_addrow(t, -1);
  df_addrow(t, -1);
  // Capturing has to start before df_empty, since the messages are written while the rows are
  // being freed.
  testing::internal::CaptureStderr();
  df_empty(t);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("memory reclaim callback failure, table: rt row: 1"), std::string::npos)
      << err;
  // The second row is still reported as row 2, so emptying does not renumber the rows as it goes.
  EXPECT_NE(err.find("memory reclaim callback failure, table: rt row: 2"), std::string::npos)
      << err;
  // A failing callback does not keep its row alive.
  EXPECT_EQ(df_tablesize(t), 0);
}

TEST_F(DfTableTest, ReclaimSeesUserDataOncePerRow) {
  // SetUp does not clear these two counters, so they are zeroed here.
  data_gone = data_seen = 0;
  formatindex f = df_format("ud", 2, nullptr, reclaim_sees_data);
  df_sfield(f, "a", COLUMN, 0, 0, 0, 0, nullptr, "");
  df_formatcheck(f);
  tableindex t = df_table(f, "ud", 0);
  for (int i = 0; i < 3; ++i) df_addrow(t, -1)->data = std::make_unique<Tracked>();
  auto loose = df_newrow(2);
  loose->data = std::make_unique<Tracked>();
  // This row was never linked to the table, yet freeing it must run the callback too.
  df_oldrow(t, std::move(loose));
  EXPECT_EQ(df_deleterow(t, 2), 1);
  df_empty(t);
  // One loose row, one deleted row and the two rows left for df_empty make four.
  EXPECT_EQ(data_seen, 4);
  EXPECT_EQ(data_gone, 4);
  // The rows that the end of the package frees go the same way.
  df_addrow(t, -1)->data = std::make_unique<Tracked>();
  df_cleanup();
  // The package is started again so that what follows in the fixture does not meet a stopped one.
  df_init(0, 2);
  EXPECT_EQ(data_seen, 5);
  EXPECT_EQ(data_gone, 5);
}

TEST_F(DfTableTest, CopyTables) {
  tableindex a = df_table(fmt, "a", 10);
  tableindex b = df_table(fmt, "b", 10);
  df_row* r = add(a, "x");
  ASSERT_EQ(df_setivalue(a, 3, r, -1, 5), 0);
  ASSERT_EQ(df_setsvalue(a, 1, r, -1, "p"), 0);
  ASSERT_EQ(df_setsvalue(a, 1, r, -1, "q"), 0);
  r->linenum = 12;
  add(a, "y");
  // This row and its key must both disappear when b is overwritten by the copy.
  add(b, "old");
  df_copy(b, a);
  ASSERT_EQ(df_tablesize(b), 2);
  const df_row* c = df_tables[b].rows[0].get();
  // The source row has line number 12, but the copy starts again at 0.
  EXPECT_EQ(c->linenum, 0);
  ASSERT_EQ(c->valcnt(), 4);
  EXPECT_EQ(c->values[0]->str(), "x");
  EXPECT_EQ(c->values[1]->num(), 5);
  EXPECT_EQ(c->values[3]->str(), "q");
  EXPECT_EQ(df_keyrow(b, 0, "old"), nullptr);
  // The key index of b must name the new rows of b, not the rows of a they were copied from.
  EXPECT_EQ(df_keyrow(b, 0, "y"), df_tables[b].rows[1].get());
  // Copying a table onto itself keeps it.
  df_copy(a, a);
  EXPECT_EQ(df_tablesize(a), 2);

  formatindex other = checked(
      "other", 2, [](formatindex f) { df_sfield(f, "z", COLUMN, 0, 0, 0, 0, nullptr, ""); });
  tableindex o = df_table(other, "o", 0);
  EXPECT_EXIT(df_copy(o, a), ExitedWithCode(1), "source and target tables have differing formats");
}

TEST_F(DfTableTest, TableContracts) {
  formatindex raw = df_format("raw", 2, nullptr, nullptr);
  EXPECT_EXIT(df_table(raw, "r", 0), ExitedWithCode(1), "format raw not checked");
  df_table(fmt, "t", 0);
  EXPECT_EXIT(df_table(fmt, "t", 0), ExitedWithCode(1), "table 't' already defined");
  EXPECT_EXIT(
      {
        for (int i = 0; i < 50; ++i) df_table(fmt, ("t" + std::to_string(i)).c_str(), 0);
      },
      ExitedWithCode(1), "too many tables defined, max is 50");
  EXPECT_EQ(df_tableindex("t"), 0);
  EXPECT_EQ(df_tableindex("nope"), -1);
  // Asking for the name of an unknown table gives an empty string, while df_addrow ends the
  // process for a bad index.
  EXPECT_STREQ(df_tablename(7), "");
  EXPECT_EXIT(df_addrow(3, -1), ExitedWithCode(1), "invalid 'tableindex' parameter value 3");
}

// User data that writes one byte to a pipe when it is destroyed.
struct Announced : df_rowdata {
  // The descriptor is borrowed: the test closes it, after the rows are gone.
  int fd;
  explicit Announced(int fd) : fd(fd) {}
  // A destructor has no way to report a failed write, so the result is discarded on purpose.
  ~Announced() override { (void)!write(fd, "x", 1); }
};

// A child that ends with exit, as a request child of the server does, runs
// the exit callbacks but never frees the tables it inherited: freeing them
// would touch every row and so copy the parent's heap into the child.
TEST_F(DfTableTest, ExitLeavesTheTablesAlone) {
  tableindex t = df_table(fmt, "held", 10);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  for (int i = 0; i < 3; ++i) df_addrow(t, -1)->data = std::make_unique<Announced>(fds[1]);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // std::exit runs the exit handlers and static destructors, which is what is being tested; _exit
  // would skip them.
  if (pid == 0) std::exit(0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  pollfd p{fds[0], POLLIN, 0};
  // A zero timeout is enough, because the child has ended and anything it wrote would already be
  // in the pipe. The parent still holds the write end, so no hang-up is reported either.
  EXPECT_EQ(poll(&p, 1, 0), 0) << "a row was destroyed at exit";
  // Emptying the table still ends each row's data.
  df_empty(t);
  // One byte larger than the three expected, so a row destroyed twice would show up as a fourth
  // byte.
  char got[4];
  EXPECT_EQ(read(fds[0], got, sizeof got), 3);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
