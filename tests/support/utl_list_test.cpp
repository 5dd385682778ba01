// Lists and static lookup tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/utl.h"
#include "tests/testlib/log_capture.h"

namespace {

// Runs the list functions and the static table lookup on a list that starts empty in each test.
// Tests build it with utl_listnew through the shared pair head and last, act on it, and compare
// the walk that names() or codes() makes along the next pointers. Logging goes to stderr before
// anything else because the tests of broken calls match the messages a dying child process prints
// there. Teardown frees what is left, so head must be null or own a whole chain when a test ends.
class UtlList : public ::testing::Test {
 protected:
  void SetUp() override {
    quorv_test::log_to_stderr();
    utl_init(0);
  }
  void TearDown() override { utl_listold(&head); }

  // An entry without a name shows up as the text "NULL", so a test can check its place among the
  // others.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const utl_listentry* e = head.get(); e; e = e->next.get())
      out.push_back(e->name ? *e->name : "NULL");
    return out;
  }
  std::vector<int> codes() const {
    std::vector<int> out;
    for (const utl_listentry* e = head.get(); e; e = e->next.get()) out.push_back(e->code);
    return out;
  }

  // Owns the first entry, and through each next pointer the rest of the chain.
  std::unique_ptr<utl_listentry> head;
  // Points into the chain without owning anything, so it dangles once head is freed.
  utl_listentry* last = nullptr;
};

TEST_F(UtlList, AppendAndPrependKeepHeadAndLastAsDocumented) {
  utl_listentry* a = utl_listnew(&head, &last, 0, "a", 1, nullptr);
  EXPECT_EQ(head.get(), a);
  EXPECT_EQ(last, a);
  EXPECT_FALSE(a->desc.has_value());
  utl_listnew(&head, &last, 0, "b", 2, "desc b");
  EXPECT_EQ(last->name, "b");
  utl_listentry* z = utl_listnew(&head, &last, 1, "z", 0, nullptr);
  EXPECT_EQ(head.get(), z);
  EXPECT_EQ(last->name, "b") << "prepending leaves last alone";
  EXPECT_EQ(names(), (std::vector<std::string>{"z", "a", "b"}));

  // A list built by prepending has no last entry: an append finds the tail
  // and never replaces the head.
  std::unique_ptr<utl_listentry> other;
  utl_listentry* none = nullptr;
  utl_listnew(&other, &none, 1, "p2", 0, nullptr);
  utl_listnew(&other, &none, 1, "p1", 0, nullptr);
  EXPECT_EQ(none, nullptr);
  utl_listentry* tail = utl_listnew(&other, &none, 0, "t", 0, nullptr);
  EXPECT_EQ(none, tail);
  EXPECT_EQ(other->name, "p1");
  // p2 was prepended first and p1 put before it, so the chain is p1, p2, t and the tail is two
  // steps from the head.
  EXPECT_EQ(other->next->next.get(), tail);
  utl_listold(&other);
  EXPECT_EQ(other, nullptr);
}

// Key 0 sorts by name, 1 by code, 2 by desc. The contents move between entries while the entries
// stay linked as they were, so a pointer held across a sort may show other data afterwards.
TEST_F(UtlList, SortExchangesContentsByKeyAndDirection) {
  const struct {
    int key, ascending;
    std::vector<std::string> want;
  } cases[] = {
      {1, 0, {"c3", "b2", "a1"}},  // codes descending
      {1, 1, {"a1", "b2", "c3"}}, {0, 1, {"a1", "b2", "c3"}},
      {0, 0, {"c3", "b2", "a1"}}, {2, 1, {"b2", "c3", "a1"}},  // descs "x", "y", "z"
      {7, 1, {"c3", "a1", "b2"}},                              // unknown key: unchanged
  };
  for (const auto& c : cases) {
    utl_listold(&head);
    // utl_listold is given head alone, so last would still point at a freed entry when the next
    // append uses it.
    last = nullptr;
    utl_listnew(&head, &last, 0, "c3", 3, "y");
    utl_listnew(&head, &last, 0, "a1", 1, "z");
    utl_listnew(&head, &last, 0, "b2", 2, "x");
    const utl_listentry* first = head.get();
    utl_listsort(head.get(), c.key, c.ascending);
    EXPECT_EQ(names(), c.want) << "key " << c.key << " ascending " << c.ascending;
    EXPECT_EQ(head.get(), first) << "entries keep their places";
  }
}

// The order m, NULL, b must become b, NULL, m. Comparing only neighbours would change nothing, as
// both pairs contain the missing name; the first and third entries have to be compared directly.
TEST_F(UtlList, SortNeverExchangesAgainstAMissingText) {
  utl_listnew(&head, &last, 0, "m", 1, nullptr);
  utl_listnew(&head, &last, 0, nullptr, 2, nullptr);
  utl_listnew(&head, &last, 0, "b", 3, nullptr);
  utl_listsort(head.get(), 0, 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "NULL", "m"}));
  EXPECT_EQ(codes(), (std::vector<int>{3, 2, 1}));
  utl_listsort(head.get(), 2, 1);  // every desc missing
  EXPECT_EQ(codes(), (std::vector<int>{3, 2, 1}));
}

TEST_F(UtlList, FindSkipsNamelessEntriesAndDumpWritesEveryEntry) {
  utl_listnew(&head, &last, 0, nullptr, 1, "no name");
  utl_listnew(&head, &last, 0, "x", 2, nullptr);
  utl_listnew(&head, &last, 0, "x", 3, "second x");
  ASSERT_NE(utl_listfind(head.get(), "x"), nullptr);
  // Two entries are named x; the one nearer the head, with code 2, is the answer.
  EXPECT_EQ(utl_listfind(head.get(), "x")->code, 2);
  EXPECT_EQ(utl_listfind(head.get(), "y"), nullptr);
  quorv_test::LogCapture log;
  utl_listdump(head.get());
  EXPECT_EQ(log.lines_after("utl_listdump"),
            (std::vector<std::string>{"(0: name:NULL code:1 desc:no name)",
                                      "(1: name:x code:2 desc:NULL)",
                                      "(2: name:x code:3 desc:second x)"}));
}

// Each entry owns the next one, so plain nested destructors would go one call deeper per entry and
// could use up the stack at 300000 entries. Both ways of freeing have to work in a loop.
TEST_F(UtlList, ALongListIsFreedWithoutRecursion) {
  for (int i = 0; i < 300000; ++i) utl_listnew(&head, &last, 1, "n", i, nullptr);
  utl_listold(&head);
  EXPECT_EQ(head, nullptr);
  for (int i = 0; i < 300000; ++i) utl_listnew(&head, &last, 1, "n", i, nullptr);
  head.reset();  // the destructor too
}

// The result is the row index, not the code: "second" gives 1, although rows 1 and 2 both carry
// that name. The nameless last row ends the table.
TEST_F(UtlList, TableLookupFindsTheFirstRowWithTheName) {
  static const utl_listentry table[] = {
      {"first", 10, std::nullopt, nullptr},
      {"second", 20, "two", nullptr},
      {"second", 30, std::nullopt, nullptr},
      {std::nullopt, 0, std::nullopt, nullptr},
  };
  EXPECT_EQ(utl_tablelookup(table, "second"), 1);
  EXPECT_EQ(utl_tablelookup(table, "first"), 0);
  EXPECT_EQ(utl_tablelookup(table, "third"), -1);
  EXPECT_EQ(utl_tablelookup(table, ""), -1);
}

TEST_F(UtlList, BrokenCallsAreInternalErrors) {
  static const utl_listentry table[] = {{std::nullopt, 0, std::nullopt, nullptr}};
  EXPECT_EXIT(utl_tablelookup(table, nullptr), ::testing::ExitedWithCode(1),
              "NULL 'entry' parameter");
  EXPECT_EXIT(utl_listnew(nullptr, &last, 0, "a", 0, nullptr), ::testing::ExitedWithCode(1),
              "NULL 'head' parameter");
  EXPECT_EXIT(utl_listnew(&head, nullptr, 0, "a", 0, nullptr), ::testing::ExitedWithCode(1),
              "NULL 'last' parameter");
  // This call runs in the test process itself, not in a child, so its entry stays in the list
  // until teardown.
  EXPECT_NE(utl_listnew(&head, nullptr, 1, "a", 0, nullptr), nullptr) << "prepend needs no last";
  EXPECT_EXIT(utl_listfind(head.get(), nullptr), ::testing::ExitedWithCode(1),
              "NULL 'name' parameter");
  EXPECT_EXIT(utl_listold(nullptr), ::testing::ExitedWithCode(1), "NULL 'head' parameter");
}

}  // namespace
