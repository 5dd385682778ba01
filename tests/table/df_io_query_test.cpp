// Row templates, searches, the sort index, the filter, comparisons and dumps.
#include <csignal>

#include "tests/table/df_io_fixture.h"

namespace dfio_test {
namespace {

// Exercises what can be done with a filled table: expanding templates, finding rows by value or
// pattern, sorting, filtering, comparing and dumping. The tests load short texts into the
// fixture's tables, run an operation and check the resulting rows, the output or the captured log,
// which keeps growing during a test. The comparison functions here are handed to df_sort; the two
// that count share one counter, which a test resets before the sort it measures. Subtracting the
// numbers gives the order and cannot overflow for the small values used.
int by_num(tableindex t, const df_row* a, const df_row* b) {
  int32_t x = 0, y = 0;
  df_getivalue(t, a, 1, x);
  df_getivalue(t, b, 1, y);
  return x - y;
}

int comparisons = 0;
// Calls all rows equal, so its only effect is the count.
int counting_equal(tableindex, const df_row*, const df_row*) {
  ++comparisons;
  return 0;
}
int counting_by_num(tableindex t, const df_row* a, const df_row* b) {
  ++comparisons;
  return by_num(t, a, b);
}

// Lists the first column in the order of the index, not of the table; a null index gives an empty
// list.
std::vector<std::string> names(tableindex t, const df_sortindex* s) {
  std::vector<std::string> out;
  if (s == nullptr) return out;
  for (const df_row* r : s->rows) {
    const char* n = nullptr;
    df_getsvalue(t, r, 0, n);
    out.emplace_back(n);
  }
  return out;
}

TEST_F(DfIoTest, TemplatesExpandFieldsAndConditions) {
  ASSERT_EQ(text(all, "x 1 str=Abc\n\ny 2 str=xyz\nz 3\n"), 1);
  const char* tmpl = "%str%: %$if$str=^A?yes:no%";
  // The condition has three outcomes: "Abc" matches ^A and gives "yes", "xyz" gives "no", and the
  // third row, which has no str, gives neither text.
  EXPECT_EQ(df_prettyrow(all, nth(all, 1), tmpl), "Abc: yes");
  EXPECT_EQ(df_prettyrow(all, nth(all, 2), tmpl), "xyz: no");
  EXPECT_EQ(df_prettyrow(all, nth(all, 3), tmpl), ": ");
  EXPECT_EQ(df_prettyrow(all, nth(all, 2), "%$index%/%$linenum% %name% %nosuch% 100%%"),
            "2/3 y %nosuch% 100%");
  // An empty pattern takes the "else" text although this row has a str value.
  EXPECT_EQ(df_prettyrow(all, nth(all, 1), "[%$if$str=?then:else%]"), "[else]");
  EXPECT_EQ(df_prettyrow(all, nth(all, 1), "%flag%|%$if$num=^1$?one:other%"), "|one");
  EXPECT_EQ(logged().find("error"), std::string::npos) << logged();
}

TEST_F(DfIoTest, FaultyTemplateMacrosAreLoggedOncePerPassAndLeftEmpty) {
  ASSERT_EQ(line(all, "x 1 str=Abc"), DF_OK);
  struct Case {
    const char* macro;
    const char* message;
  };
  const Case cases[] = {
      {"$if$str^A?y:n", "invalid macro '$if$str^A?y:n', missing '='"},
      {"$if$str=^A y:n", "invalid macro '$if$str=^A y:n', missing '?'"},
      {"$if$str=^A?y n", "invalid macro '$if$str=^A?y n', missing ':'"},
      {"$if$str=(?y:n", "invalid macro '$if$str=(?y:n': "},
      {"$if$nosuch=a?y:n", "invalid macro name '$if$nosuch=a?y:n'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.macro);
    // The log also holds the messages of earlier cases, so only the part added by this macro is
    // searched.
    std::string before = logged();
    EXPECT_EQ(df_prettyrow(all, nth(all, 1), (std::string("<%") + c.macro + "%>").c_str()), "<>");
    std::string added = logged().substr(before.size());
    size_t first = added.find(c.message);
    ASSERT_NE(first, std::string::npos) << added;
    EXPECT_NE(added.find(c.message, first + 1), std::string::npos)
        << "once in each of the two passes";
  }
}

TEST_F(DfIoTest, TemplatedListingsAndSecretsInDumps) {
  ASSERT_EQ(text(all, "a 1 password=s3cret str=s\nb 2\n"), 1);
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  EXPECT_EQ(df_writef(all, out, 0, "%$index%:%name%=%$dump%;"), 1);
  // The buffer and its length are valid only once the stream is closed or flushed, and the caller
  // must free the buffer.
  std::fclose(out);
  // The template replaces the whole line layout: rows are separated only by its own ";", and $dump
  // still masks the password.
  EXPECT_EQ(std::string(buf, len), "1:a=a 1 password=******** str=s;2:b=b 2;");
  std::free(buf);

  df_dump(all);
  std::string log = logged();
  EXPECT_NE(log.find("---- table:all(0) format:t.all(0) ----"), std::string::npos) << log;
  EXPECT_NE(log.find("  row:1, line:1, data:NULL"), std::string::npos) << log;
  EXPECT_NE(log.find("    [2] password(STR)=********"), std::string::npos) << log;
  EXPECT_NE(log.find("    [1] num(INT)=1"), std::string::npos) << log;
  EXPECT_NE(log.find("table:0 LAST row:2 line:2"), std::string::npos) << log;
  // The plain password may not appear anywhere in the log, not just in its own field's line.
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
  df_empty(all2);
  df_dump(all2);
  EXPECT_NE(logged().find("table:1 last row:NULL"), std::string::npos);
}

TEST_F(DfIoTest, FindRowsByValueAndByPattern) {
  ASSERT_EQ(text(all,
                 "a 1 many=x many=y nums=1-5,10 color=red time=8:00-17:00\n"
                 "b 2 many=y colors=green-blue\n"
                 "c 3 str=hello flag=1\n"),
            1);
  df_row* cur = nullptr;
  // A null cursor starts at the first row, and a set one continues after its row. Row 1 is found
  // by its second "many" value, so repeated values are searched too. When nothing more is found
  // the cursor becomes null, and the next search would start over.
  EXPECT_EQ(df_findrowcol(all, f_many, cur, 0, "y", 0, 0, 0, 0, 0), DF_OK);
  EXPECT_EQ(cur, nth(all, 1));
  EXPECT_EQ(df_findrowcol(all, f_many, cur, 0, "y", 0, 0, 0, 0, 0), DF_OK);
  EXPECT_EQ(cur, nth(all, 2));
  EXPECT_EQ(df_findrowcol(all, f_many, cur, 0, "y", 0, 0, 0, 0, 0), DF_NOTFOUND);
  EXPECT_EQ(cur, nullptr);

  struct Case {
    fieldindex fld;
    int32_t ivalue;
    const char* svalue;
    int32_t value;  // the one for the field's type
    int row;        // 0: none
  };
  // A range matches any value inside it: 3 lies in 1-5, while 7 lies in neither 1-5 nor 10, and
  // green-blue covers 2 and 3. The dateless range 8:00-17:00 applies to each day, so noon of day
  // 9000 matches, while 17:00:01 is one second too late.
  const Case cases[] = {
      {f_name, 0, "b", 0, 2},
      {f_name, 0, "B", 0, 0},
      {f_num, 3, "", 0, 3},
      {f_nums, 0, "", 3, 1},
      {f_nums, 0, "", 10, 1},
      {f_nums, 0, "", 7, 0},
      {f_colors, 0, "", 3, 2},
      {f_colors, 0, "", 1, 0},
      {f_color, 0, "", 1, 1},
      {f_flag, 0, "", 1, 3},
      {f_time, 0, "", 12 * 3600 + 86400 * 9000, 1},
      {f_time, 0, "", 17 * 3600 + 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(df_fieldname(all, c.fld)) + " " + std::to_string(c.value));
    df_row* hit = nullptr;
    // The same number goes into all the trailing arguments, and the type of the field decides
    // which of them is used.
    int rc = df_findrowcol(all, c.fld, hit, c.ivalue, c.svalue, c.value, c.value, c.value, c.value,
                           c.value);
    EXPECT_EQ(rc, c.row ? DF_OK : DF_NOTFOUND);
    EXPECT_EQ(hit, c.row ? nth(all, c.row) : nullptr);
  }

  cur = nullptr;
  // Patterns are matched against the written form of a value: the list reads "1-5,10", and a flag
  // given as 1 is found as "TRUE".
  EXPECT_EQ(df_regexrowcol(all, f_nums, cur, "^1-5,"), DF_OK);
  EXPECT_EQ(cur, nth(all, 1));
  cur = nullptr;
  EXPECT_EQ(df_regexrowcol(all, f_flag, cur, "TRUE"), DF_OK);
  EXPECT_EQ(cur, nth(all, 3));
  EXPECT_EQ(df_regexrowcol(all, f_flag, cur, "TRUE"), DF_NOTFOUND);
  cur = nth(all, 1);
  // An empty pattern is refused like one that does not compile, and the cursor is cleared as after
  // a failed search.
  EXPECT_EQ(df_regexrowcol(all, f_str, cur, ""), DF_BADPATTERN);
  EXPECT_EQ(cur, nullptr);
  EXPECT_EQ(df_regexrowcol(all, f_str, cur, "(un"), DF_BADPATTERN);
}

TEST_F(DfIoTest, KeyIndexAndTableSearchAgree) {
  ASSERT_EQ(text(allkeyed, "a 1\nb 2\nc 3\n"), 1);
  // After this the rows are a, c and the new b, so the search must return the third row and not
  // the deleted one.
  df_deleterow(allkeyed, 2);
  ASSERT_EQ(line(allkeyed, "b 4"), DF_OK);
  df_row* cur = nullptr;
  EXPECT_EQ(df_findrowcol(allkeyed, f_name, cur, 0, "b", 0, 0, 0, 0, 0), DF_OK);
  EXPECT_EQ(cur, nth(allkeyed, 3));
  EXPECT_EQ(df_findrowcol(allkeyed, f_name, cur, 0, "b", 0, 0, 0, 0, 0), DF_NOTFOUND);
  EXPECT_EQ(df_findrowcol(allkeyed, f_name, cur, 0, "zz", 0, 0, 0, 0, 0), DF_NOTFOUND);
}

TEST_F(DfIoTest, SortIndexOrdersAndSearches) {
  // An empty table gives no index at all, and a single row is sorted without calling the
  // comparison.
  EXPECT_EQ(df_sort(all, by_num), nullptr);
  ASSERT_EQ(line(all, "only 5"), DF_OK);
  comparisons = 0;
  auto one = df_sort(all, counting_equal);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->n, 1);
  EXPECT_EQ(comparisons, 0);
  df_empty(all);

  ASSERT_EQ(text(all, "c 3 many=k\na 1\nb 2 many=k\n"), 1);
  auto s = df_sort(all, by_num);
  EXPECT_EQ(names(all, s.get()), (std::vector<std::string>{"a", "b", "c"}));
  int pos = 0;
  // The position counts from 0 and the search includes it, unlike the row cursor, which continues
  // after its row. The caller must therefore step past a hit, or it would be found again.
  EXPECT_EQ(df_findsortcol(all, f_many, s.get(), pos, 0, "k", 0, 0, 0, 0, 0), DF_OK);
  EXPECT_EQ(pos, 1);
  ++pos;
  EXPECT_EQ(df_findsortcol(all, f_many, s.get(), pos, 0, "k", 0, 0, 0, 0, 0), DF_OK);
  EXPECT_EQ(pos, 2);
  ++pos;
  // Position 3 is one past the last row and is still a valid start; the failed search sets it to
  // -1.
  EXPECT_EQ(df_findsortcol(all, f_many, s.get(), pos, 0, "k", 0, 0, 0, 0, 0), DF_NOTFOUND);
  EXPECT_EQ(pos, -1);
  pos = 0;
  EXPECT_EQ(df_regexsortcol(all, f_name, s.get(), pos, "^[bc]"), DF_OK);
  EXPECT_EQ(pos, 1);
  pos = 0;
  EXPECT_EQ(df_regexsortcol(all, f_name, s.get(), pos, "["), DF_BADPATTERN);
  EXPECT_EQ(pos, -1);
  pos = -1;
  EXPECT_EQ(df_findsortcol(all, f_name, nullptr, pos, 0, "a", 0, 0, 0, 0, 0), DF_NOTFOUND);

  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  EXPECT_EQ(df_writesortf(all, s.get(), out, 0, "%name%,"), 1);
  // Writing a null index succeeds and adds nothing to the output.
  EXPECT_EQ(df_writesortf(all, nullptr, out, 0, nullptr), 1);
  std::fclose(out);
  EXPECT_EQ(std::string(buf, len), "a,b,c,");
  std::free(buf);

  df_oldsort(s);
  EXPECT_EQ(s, nullptr);
  // Releasing an index clears the caller's pointer, and a second release with the null pointer
  // must do no harm.
  df_oldsort(s);
}

TEST_F(DfIoTest, HeapSortKeepsItsOwnOrderForEqualRows) {
  // Rows that compare equal come out in the order this heap sort gives
  // them, which listings show: three equal rows A, B, C come out B, C, A.
  ASSERT_EQ(text(all, "A 1\nB 1\nC 1\n"), 1);
  auto s = df_sort(all, by_num);
  EXPECT_EQ(names(all, s.get()), (std::vector<std::string>{"B", "C", "A"}));
  // The index holds pointers to the table's rows, so it may not be read once the table is emptied;
  // a new one is built below.
  df_empty(all);
  ASSERT_EQ(text(all, "p 2\nq 1\nr 2\ns 1\nt 2\n"), 1);
  s = df_sort(all, by_num);
  // The rows with 2 were added as p, r, t and come out as r, t, p. A stable sort would keep them
  // as added and so change the listings.
  EXPECT_EQ(names(all, s.get()), (std::vector<std::string>{"q", "s", "r", "t", "p"}));
}

TEST_F(DfIoTest, HeapSortOfManyRowsIsOrderedWithinItsComparisonBound) {
  formatindex fs = df_format("t.sort", 2, nullptr, nullptr);
  df_sfield(fs, "name", COLUMN, 0, 0, 0, 0, nullptr, "");
  df_ifield(fs, "num", COLUMN, 0, 0, 0, 0, 0, nullptr, 0, 0, 0);
  df_formatcheck(fs);
  tableindex ts = df_table(fs, "sort", 0);
  const int n = 1000;
  uint32_t x = 12345;
  for (int i = 0; i < n; ++i) {
    // A thousand rows share 500 possible numbers, so equal ones are sure to occur.
    x = x * 1103515245u + 12345u;
    df_row* r = df_addrow(ts, -1);
    df_setivalue(ts, 1, r, 1, static_cast<int32_t>((x >> 8) % 500));
  }
  comparisons = 0;
  auto s = df_sort(ts, counting_by_num);
  ASSERT_EQ(s->n, n);
  // Uses by_num directly, so that checking the order does not add to the count tested below.
  for (int i = 1; i < n; ++i) EXPECT_LE(by_num(ts, s->rows[i - 1], s->rows[i]), 0) << i;
  // log2 of 1000 is just under 10, which makes the limit 2 * 1000 * 10 = 20000 comparisons.
  EXPECT_LE(comparisons, 2 * n * 10);  // about 2 n log2 n
}

TEST_F(DfIoTest, FilterKeepsOrDropsByTheFirstValue) {
  const std::string data =
      "a 1 str=Apple\nb 2 str=apricot\nc 3\nd 4 str=banana\ne 5 many=x many=A\n";
  struct Case {
    const char* pattern;
    int icase, keep;
    std::vector<std::string> names;
  };
  // Rows without a str value count as not matching: c and e go when matches are kept and stay when
  // matches are dropped. An empty pattern keeps every row, even those two.
  const Case cases[] = {
      {"^A", 1, 1, {"a", "b"}},
      {"^A", 0, 1, {"a"}},
      {"^a", 0, 0, {"a", "c", "d", "e"}},
      {"an", 0, 0, {"a", "b", "c", "e"}},
      {"", 0, 1, {"a", "b", "c", "d", "e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    df_empty(all);
    ASSERT_EQ(text(all, data), 1);
    std::string msg;
    EXPECT_EQ(df_filter(all, f_str, c.pattern, c.icase, c.keep, msg), 1);
    std::vector<std::string> got;
    for (const std::string& r : rows(all)) got.push_back(r.substr(0, 1));
    EXPECT_EQ(got, c.names);
    // The remaining rows are numbered anew: after two of five are kept, the last one has number 2.
    EXPECT_EQ(nth(all, df_tablesize(all))->rownum, df_tablesize(all));
  }
  // Only the first value of a repeated option counts.
  df_empty(all);
  ASSERT_EQ(text(all, data), 1);
  std::string msg;
  // Row e has the values x and A; the pattern is tried on x alone, so no row is kept and the table
  // ends up empty.
  EXPECT_EQ(df_filter(all, f_many, "^A$", 0, 1, msg), 1);
  EXPECT_EQ(df_tablesize(all), 0);
  ASSERT_EQ(text(all, data), 1);
  // A pattern that does not compile is reported before any row is removed, so all five remain.
  EXPECT_EQ(df_filter(all, f_str, "(", 0, 1, msg), 0);
  EXPECT_FALSE(msg.empty());
  EXPECT_EQ(df_tablesize(all), 5);
}

TEST_F(DfIoTest, CompareTablesAndRows) {
  ASSERT_EQ(text(all, "a 1 str=x\nb 2 password=one\n"), 1);
  ASSERT_EQ(text(all2, "a 1 str=y\nb 2 password=two\n"), 1);
  EXPECT_EQ(df_diff(all, all, 1), 1);
  // With 0 as the last argument the difference is only returned; with 1 it is also logged.
  EXPECT_EQ(df_diff(all, all2, 0), 0);
  EXPECT_EQ(logged().find("index"), std::string::npos);
  EXPECT_EQ(df_diff(all, all2, 1), 0);
  EXPECT_NE(logged().find("index 2: all (row 1 line 1) value 'x' <> all2 (row 1 line 1) value 'y'"),
            std::string::npos)
      << logged();
  // Passwords stay out of the report.
  EXPECT_EQ(df_diffrow(all, nth(all, 2), all2, nth(all2, 2), 1), 0);
  EXPECT_NE(logged().find("value '********' <> all2 (row 2 line 2) value '********'"),
            std::string::npos);
  EXPECT_EQ(logged().find("one"), std::string::npos);

  df_empty(all2);
  ASSERT_EQ(text(all2, "a 1 str=x\n"), 1);
  EXPECT_EQ(df_diff(all, all2, 1), 0);
  // The message depends on which table is shorter, and both wordings are matched literally, so a
  // change to either text must be made here too.
  EXPECT_NE(logged().find("all2 has fewer rows than all"), std::string::npos);
  EXPECT_EQ(df_diff(all2, all, 1), 0);
  EXPECT_NE(logged().find("all2 has fewer rows that all"), std::string::npos);
  // Rows of different tables can be compared when the tables share a format; this row lacks the
  // str value of its counterpart.
  ASSERT_EQ(line(allkeyed, "a 1"), DF_OK);
  EXPECT_EQ(df_diffrow(allkeyed, nth(allkeyed, 1), all, nth(all, 1), 1), 0);
  EXPECT_NE(logged().find("allkeyed (row 1 line 1) has fewer values than all (row 1 line 1)"),
            std::string::npos);
}

TEST_F(DfIoTest, BrokenCallContractsEndTheProgram) {
  // A death test matches the error output of its child process, so the messages must go there and
  // not into the captured log.
  quorv_test::log_to_stderr();
  // The daemon package's child reaper would take the death tests' children.
  signal(SIGCHLD, SIG_DFL);
  EXPECT_EXIT(df_writef(all, stdout, 2, nullptr), ::testing::ExitedWithCode(1),
              "invalid 'numbered' parameter value 2");
  EXPECT_EXIT(df_diff(all, pair, 1), ::testing::ExitedWithCode(1),
              "table1 and table2 tables have differing formats");
  EXPECT_EXIT(df_streamwrite(all, -1, nullptr), ::testing::ExitedWithCode(1),
              "invalid 'fd' parameter value -1");
  EXPECT_EXIT(df_streamread(99, 0), ::testing::ExitedWithCode(1),
              "invalid 'tableindex' parameter value 99");
  // The format has ten fields, numbered 0 to 9, so 40 lies beyond the last one.
  EXPECT_EXIT(df_writeervalue(all, 40, {{1, 1}}), ::testing::ExitedWithCode(1),
              "invalid 'fieldindex' parameter value 40");
}

}  // namespace
}  // namespace dfio_test
