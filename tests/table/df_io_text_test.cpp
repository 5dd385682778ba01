// The text table reader and writer: line syntax, quoting, continuation,
// file handling, and rows that survive a write and a read unchanged.
#include <fcntl.h>

#include "tests/table/df_io_fixture.h"

namespace dfio_test {
namespace {

// One line given to the reader and what must come of it. For DF_EMPTY and DF_CONTINUE the result
// is left empty and not compared.
struct LineCase {
  const char* line;
  int status;
  const char* result;  // the row as written back, or the error message
};

// Some numbers are chosen to look valid if cut to 32 bits: 4294967297 would become 1, and
// 4294967304:00 would become 8:00. In the range 1999/12/24+8:00-17:00 the end has no date of its
// own and falls on 1970/1/1, before its start, which is why it is refused as not ascending. When
// one end of a time range has seconds, both are written with them.
const LineCase kLines[] = {
    {"", DF_EMPTY, ""},
    {" \t\r", DF_EMPTY, ""},
    {"a 1", DF_OK, "a 1"},
    {"  a   7  ", DF_OK, "a 7"},
    {"a", DF_INVALID, "missing num"},
    {"a x", DF_INVALID, "invalid num value 'x'"},
    {"a 1001", DF_INVALID, "num value 1001 out of range 0..1000"},
    {"a 1 str='x y'", DF_OK, "a 1 str='x y'"},
    {"a 1 str=\"x y\"", DF_OK, "a 1 str='x y'"},
    {"a 1 str=", DF_OK, "a 1 str="},
    {"a 1 str", DF_OK, "a 1 str="},
    {"a 1 str\r", DF_OK, "a 1 str="},
    {"a 1 str='' many=\"\" many=", DF_OK, "a 1 str= many= many="},
    {"a 1 str= x", DF_INVALID, "invalid option 'x'"},
    {"a 1 str =x", DF_INVALID, "invalid option 'str '"},
    {"a 1 flag=on", DF_OK, "a 1 flag=TRUE"},
    {"a 1 flag=Off", DF_OK, "a 1 flag=FALSE"},
    {"a 1 flag=yes", DF_INVALID, "invalid flag value 'yes'"},
    {"a 1 str=1 str=2", DF_INVALID, "duplicate value for 'str'"},
    {"a 1 many=1 many=2", DF_OK, "a 1 many=1 many=2"},
    {"'it''s' 1", DF_OK, "'it''s' 1"},
    {"\"say \"\"hi\"\"\" 1", DF_OK, "'say \"hi\"' 1"},
    {"'abc 1", DF_INVALID, "no endquote for name"},
    {"'abc'x 1", DF_INVALID, "no space after name trailing quote"},
    {"a 1 str='abc", DF_INVALID, "missing end quote for 'str' value"},
    {"a 1 str='abc'x", DF_INVALID, "garbage after end quote for 'str' value"},
    {"a 1 bogus=1", DF_INVALID, "invalid option 'bogus'"},
    {"a 1 num=1", DF_INVALID, "invalid option 'num'"},
    {"a 1 \\x1", DF_INVALID, "trailing garbage after line continue character"},
    {"a 1 \\", DF_CONTINUE, ""},
    {"a \\\r", DF_CONTINUE, ""},
    {"'\\'", DF_CONTINUE, ""},
    {"a 1 str=x \\xy", DF_INVALID, "trailing garbage after line continue character"},
    {"a \\ 1", DF_INVALID, "trailing garbage after line continue character"},
    {"a 1 nums=7-5", DF_INVALID, "nums range 7..5 not ascending"},
    {"a 1 nums=1,", DF_INVALID, "nums missing or invalid range"},
    {"a 1 time=8:00-17:00", DF_OK, "a 1 time=08:00-17:00"},
    {"a 1 time=8:00:30-17:00", DF_OK, "a 1 time=08:00:30-17:00:00"},
    {"a 1 time=2000/1/15+8:30-2000/1/15+9:00", DF_OK, "a 1 time=2000/1/15+08:30-2000/1/15+09:00"},
    {"a 1 time=1999/12/24+8:00-17:00", DF_INVALID,
     "time range 1999/12/24+08:00:00-1970/1/1+17:00:00 not ascending"},
    {"a 1 time=2000/1/15+8:30,2000/1/1-2000/1/31", DF_OK,
     "a 1 time=2000/1/15+08:30,2000/1/1-2000/1/31"},
    {"a 1 nums=1,5-7", DF_OK, "a 1 nums=1,5-7"},
    {"a 1 color=green colors=red-blue,green", DF_OK, "a 1 color=green colors=red-blue,green"},
    {"a 1 color=Green", DF_INVALID, "color value 'Green' invalid"},
    {"a 1 str=bad", DF_INVALID, "str may not be bad"},
    {"a 1 str='#x' many=\"\"\"\"", DF_OK, "a 1 str=#x many='\"'"},
    // Option names match exactly; the boolean words in any case.
    {"a 1 Str=x", DF_INVALID, "invalid option 'Str'"},
    {"a 1 STR=x", DF_INVALID, "invalid option 'STR'"},
    {"a 1 flag=oN", DF_OK, "a 1 flag=TRUE"},
    {"a 1 flag=fALSE", DF_OK, "a 1 flag=FALSE"},
    {"a 1 flag=onn", DF_INVALID, "invalid flag value 'onn'"},
    // Doubled quotes anywhere in a quoted value, and a doubled quote that
    // leaves the value open.
    {"a 1 str='x''y''' many='''z'", DF_OK, "a 1 str='x''y''' many='''z'"},
    {"a 1 str='x''", DF_INVALID, "missing end quote for 'str' value"},
    {"a 1 str='x'''y", DF_INVALID, "garbage after end quote for 'str' value"},
    {"'a''' 1", DF_OK, "'a''' 1"},
    {"'a'' 1", DF_INVALID, "no endquote for name"},
    // Numbers of every length: nine digits, ten with leading zeros, and
    // more than an int holds.
    {"a 000000007 nums=000000005-0000000009", DF_OK, "a 7 nums=5-9"},
    {"a 0000000007", DF_OK, "a 7"},
    {"a 4294967297", DF_INVALID, "invalid num value '4294967297'"},
    {"a 1 nums=4294967297", DF_INVALID, "invalid nums value '4294967297', expected integer"},
    {"a 1 nums=+5", DF_OK, "a 1 nums=5"},
    {"a 1 time=0000000008:00-17:0000000000", DF_OK, "a 1 time=08:00-17:00"},
    {"a 1 time=4294967304:00", DF_INVALID, "missing or invalid time value"},
    // The limits of an int, in a column and in a range item (nine digits
    // and fewer are read at once, more by the full parse).
    {"a 2147483647", DF_INVALID, "num value 2147483647 out of range 0..1000"},
    {"a 2147483648", DF_INVALID, "invalid num value '2147483648'"},
    {"a -2147483648", DF_INVALID, "num value -2147483648 out of range 0..1000"},
    {"a -2147483649", DF_INVALID, "invalid num value '-2147483649'"},
    {"a 1 nums=999999999", DF_INVALID, "nums values 999999999..999999999 out of range 0..100"},
    {"a 1 nums=2147483647", DF_INVALID, "nums values 2147483647..2147483647 out of range 0..100"},
    {"a 1 nums=2147483648", DF_INVALID, "invalid nums value '2147483648', expected integer"},
    {"a 1 nums=1-2147483648", DF_INVALID, "invalid nums value '2147483648', expected integer"},
    {"a 1 nums=0000000000000000000001", DF_OK, "a 1 nums=1"},
};

TEST_F(DfIoTest, LinesReadAsTheSyntaxSays) {
  for (const LineCase& c : kLines) {
    SCOPED_TRACE(c.line);
    // Names are unique in this table and nearly all the lines use the name a, so a row left from
    // the case before would make the next one fail.
    df_empty(all);
    std::string msg;
    ASSERT_EQ(line(all, c.line, &msg), c.status) << msg;
    if (c.status == DF_OK) {
      ASSERT_EQ(df_tablesize(all), 1);
      EXPECT_EQ(rows(all)[0], c.result);
    } else {
      // A refused line leaves no half-filled row, and a line that ends in a continuation adds none
      // yet either.
      EXPECT_EQ(df_tablesize(all), 0);
      if (c.status == DF_INVALID) {
        EXPECT_EQ(msg, c.result);
      }
    }
  }
}

// The last column takes the rest of the line as it stands: blanks inside and quotes are kept, and
// only the blanks at its end are dropped. The columns before it follow the usual quoting, so 'x y'
// is one value.
TEST_F(DfIoTest, PositionalFieldsToTheEndOfTheLine) {
  std::string msg;
  ASSERT_EQ(line(pair, "x y  rest of  the line  "), DF_OK);
  ASSERT_EQ(line(pair, "'x y' z 'quoted' stays"), DF_OK);
  EXPECT_EQ(line(pair, "x y", &msg), DF_INVALID);
  EXPECT_EQ(msg, "missing c");
  EXPECT_EQ(rows(pair),
            (std::vector<std::string>{"x y rest of  the line", "'x y' z 'quoted' stays"}));
}

// The limit of 6 counts all values of a row, the head included, which leaves room for five tails.
// "h3 1 2 3 4 5 6" has seven and is refused.
TEST_F(DfIoTest, RepeatedPositionalFieldTakesEveryToken) {
  formatindex fr = df_format("t.rep", 6, nullptr, nullptr);
  df_sfield(fr, "head", COLUMN, 0, 0, 0, 0, nullptr, "");
  df_sfield(fr, "tail", COLUMN, 0, 1, 0, 0, nullptr, "");
  df_formatcheck(fr);
  tableindex tr = df_table(fr, "rep", 0);
  std::string msg;
  EXPECT_EQ(text(tr, "h a b \\\n c\nh2\nh3 1 2 3 4 5 6\n"), 0);
  EXPECT_EQ(rows(tr), std::vector<std::string>{"h a b c"});
  EXPECT_NE(logged().find("file mem.tab line 3: missing tail"), std::string::npos) << logged();
  EXPECT_NE(logged().find("file mem.tab line 4: too many values, maximum allowed is 6"),
            std::string::npos);
}

TEST_F(DfIoTest, FilesWithCommentsContinuationsAndBadLines) {
  const std::string data =
      "# a comment\n"
      "a 1 \\\n"
      "   str='x y' \\\r\n"
      "   flag=1\n"
      " #b 2\n"
      "\n"
      "c 3\r\n"
      "a 4\n"
      "d 5 \\";
  // Two lines fail: the second a, as the name is already taken, and the last, which promises a
  // continuation the file does not have. The good rows around them are kept.
  EXPECT_EQ(text(all, data), 0);
  // " #b" is no comment: its row has the name "#b", written quoted.
  EXPECT_EQ(rows(all), (std::vector<std::string>{"a 1 str='x y' flag=TRUE", "'#b' 2", "c 3"}));
  EXPECT_EQ(nth(all, 1)->linenum, 2);
  EXPECT_EQ(nth(all, 2)->linenum, 5);
  EXPECT_EQ(nth(all, 3)->linenum, 7);
  std::string log = logged();
  EXPECT_NE(log.find("file mem.tab line 8: entry is not unique"), std::string::npos) << log;
  EXPECT_NE(log.find("file mem.tab line 9: missing continuation line"), std::string::npos) << log;
}

// A row continued over lines is one row: an option without repeat takes one
// value in all of its lines, and a required option may come on any of them.
TEST_F(DfIoTest, OptionsOfAContinuedRow) {
  formatindex fr = df_format("t.req", 6, nullptr, nullptr);
  df_sfield(fr, "head", COLUMN, 0, 0, 0, 0, nullptr, "");
  df_sfield(fr, "must", NAMEVALUE, 0, 0, 0, 0, nullptr, "");
  df_sfield(fr, "other", NAMEVALUE, 1, 0, 0, 0, nullptr, "");
  df_formatcheck(fr);
  tableindex tr = df_table(fr, "req", 0);
  struct Case {
    std::string data;
    std::vector<std::string> rows;
    // An empty text means that the case must succeed; the expected result of the read is derived
    // from it.
    std::string logged;  // what the log says after the file name, or ""
  } cases[] = {
      {"h other=1 \\\n must=2\n", {"h other=1 must=2"}, ""},
      {"h \\\n must=2 \\\n other=3\n", {"h must=2 other=3"}, ""},
      {"h must=1 \\\n must=2\n", {}, "line 2: duplicate value for 'must'"},
      {"h other=1 \\\n other=2 must=3\n", {}, "line 2: duplicate value for 'other'"},
      {"h other=1 \\\n\n", {}, "line 2: missing 'must' option"},
      {"h other=1\n", {}, "line 1: missing 'must' option"},
      {"h Must=1\n", {}, "line 1: invalid option 'Must'"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    df_empty(tr);
    // Each case reads under a file name of its own, so the search in the log cannot be satisfied
    // by the message of an earlier case.
    std::string path = "case" + std::to_string(++n) + ".tab";
    // fmemopen takes a pointer to non-const memory, hence the cast; opened with "r", the stream
    // does not write to the text.
    FILE* f = fmemopen(const_cast<char*>(c.data.data()), c.data.size(), "r");
    EXPECT_EQ(df_readf(tr, f, path.c_str()), c.logged.empty() ? 1 : 0);
    std::fclose(f);
    EXPECT_EQ(rows(tr), c.rows);
    if (!c.logged.empty()) {
      std::string want = "file " + path + " " + c.logged;
      EXPECT_NE(logged().find(want), std::string::npos) << logged();
    }
  }
}

// The reader reuses the range lists of texts that repeat from line to line:
// a text is still read by the limits of its own field, and a field with a
// check callback still has it called on every line.
int third_call_refused(const char*, int32_t, int32_t, std::string& errmsg) {
  static int calls = 0;
  if (++calls % 3 != 0) return 1;
  errmsg = "every third call refused";
  return 0;
}

// The text 5-20 is first read for b, whose limits 0 and 0 leave it unbounded, and then for a,
// which ends at 10. A list reused without regard to the field would let the second line pass.
TEST_F(DfIoTest, RepeatedRangeTextsAreReadPerField) {
  formatindex fr = df_format("t.ranges", 6, nullptr, nullptr);
  df_sfield(fr, "head", COLUMN, 0, 0, 0, 1, nullptr, "");
  df_irfield(fr, "a", NAMEVALUE, 1, 0, 0, 1, nullptr, {}, 0, 10);
  df_irfield(fr, "b", NAMEVALUE, 1, 0, 0, 0, nullptr, {}, 0, 0);
  df_trfield(fr, "t", NAMEVALUE, 1, 0, 0, third_call_refused, {});
  df_formatcheck(fr);
  tableindex tr = df_table(fr, "ranges", 0);
  EXPECT_EQ(text(tr,
                 "r1 b=5-20 a=5-7\n"
                 "r2 a=5-20\n"
                 "r3 t=8:00-9:00 a=5-7\n"
                 "r4 t=8:00-9:00\n"
                 "r5 t=8:00-9:00\n"),
            0);
  // The rows r3, r4 and r5 have the same time text, and only the callback tells them apart. If it
  // were skipped for a repeated text, r5 would be here too.
  EXPECT_EQ(rows(tr), (std::vector<std::string>{"r1 b=5-20 a=5-7", "r3 t=08:00-09:00 a=5-7",
                                                "r4 t=08:00-09:00"}));
  std::string log = logged();
  EXPECT_NE(log.find("line 2: a values 5..20 out of range 0..10"), std::string::npos) << log;
  EXPECT_NE(log.find("line 5: every third call refused"), std::string::npos) << log;
}

// Every range type's check callback sees a repeated text on every line,
// and an enumeration range is read by its own field's list.
int range_calls = 0;
int count_irange(const char*, int, int32_t, int32_t, int32_t, int32_t, std::string&) {
  ++range_calls;
  return 1;
}
int count_erange(const char*, const df_elist*, int, int, std::string&) {
  ++range_calls;
  return 1;
}
int count_trange(const char*, int32_t, int32_t, std::string&) {
  ++range_calls;
  return 1;
}

TEST_F(DfIoTest, RepeatedRangeTextsMeetEachTypesCallbackAndList) {
  // Both lists have the same names with opposite codes: low-mid is 0..1 in the first and 2..1 in
  // the second. The same text is thus valid for one field and not ascending for the other.
  const df_elist up = {{"low", 0}, {"mid", 1}, {"high", 2}};
  const df_elist down = {{"high", 0}, {"mid", 1}, {"low", 2}};
  formatindex fr = df_format("t.cb", 6, nullptr, nullptr);
  df_sfield(fr, "head", COLUMN, 0, 0, 0, 0, nullptr, "");
  df_irfield(fr, "ir", NAMEVALUE, 1, 0, 0, 0, count_irange, {}, 0, 0);
  df_erfield(fr, "er", NAMEVALUE, 1, 0, 0, count_erange, {}, &up);
  df_trfield(fr, "tr", NAMEVALUE, 1, 0, 0, count_trange, {});
  df_erfield(fr, "eu", NAMEVALUE, 1, 0, 0, nullptr, {}, &up);
  fieldindex ed = df_erfield(fr, "ed", NAMEVALUE, 1, 0, 0, nullptr, {}, &down);
  df_formatcheck(fr);
  tableindex t = df_table(fr, "cb", 0);
  // One option of each type with a callback, read on three lines.
  for (const char* option : {"ir=1-5", "er=low-mid", "tr=8:00-9:00"}) {
    SCOPED_TRACE(option);
    df_empty(t);
    range_calls = 0;
    const std::string l = std::string("r ") + option + "\n";
    ASSERT_EQ(text(t, l + l + l), 1);
    EXPECT_EQ(df_tablesize(t), 3);
    // One call for the single range on each of three lines. Fewer would mean that a remembered
    // list had been taken without asking the callback.
    EXPECT_EQ(range_calls, 3);
  }
  // The same text in two fields whose lists give its names other codes.
  df_empty(t);
  // Each text is read by both fields, and each field is once the first to see it. The result is 0
  // because one of the two must refuse it every time.
  ASSERT_EQ(text(t, "r eu=low-mid\nr ed=low-mid\nr ed=mid-low\nr eu=mid-low\n"), 0);
  EXPECT_EQ(rows(t), (std::vector<std::string>{"r eu=low-mid", "r ed=mid-low"}));
  std::string log = logged();
  EXPECT_NE(log.find("line 2: ed range low..mid not ascending"), std::string::npos) << log;
  EXPECT_NE(log.find("line 4: eu range mid..low not ascending"), std::string::npos) << log;
  const df_rangelist* got = nullptr;
  df_row* previous = nullptr;
  ASSERT_EQ(df_getfirstervalue(t, ed, df_findrow(t, 2, previous), got), 1);
  // In the list of ed, mid is 1 and low is 2. The written row alone would not show which list
  // supplied the codes, so the stored range is checked as well.
  EXPECT_EQ(*got, (df_rangelist{{1, 2}}));
}

// A row whose continuation is missing at the end of the input is dropped, but the read still
// succeeds. It gives 0 only if some other line was refused.
TEST_F(DfIoTest, MissingContinuationAloneIsNoFailure) {
  EXPECT_EQ(text(all, "a 1 str=x\nb 2 \\\n"), 1);
  EXPECT_EQ(rows(all), std::vector<std::string>{"a 1 str=x"});
  // Reading adds to the table, so the one row counted below is still a from the first text.
  EXPECT_EQ(text(all, "e \\\n"), 1);
  EXPECT_EQ(df_tablesize(all), 1);
}

// The option behind the 3000 characters and the line numbers after them show that the long line
// was taken as one and not in pieces.
TEST_F(DfIoTest, LongLinesAreReadWhole) {
  const std::string big(3000, 'v');
  const std::string data = "a 1 str=" + big + " flag=on\nb 2\nc\n";
  EXPECT_EQ(text(all, data), 0);
  ASSERT_EQ(df_tablesize(all), 2);
  const char* s = nullptr;
  ASSERT_EQ(df_getfirstsvalue(all, f_str, nth(all, 1), s), 1);
  EXPECT_EQ(std::string(s), big);
  EXPECT_EQ(nth(all, 2)->linenum, 2);
  EXPECT_NE(logged().find("file mem.tab line 3: missing num"), std::string::npos) << logged();
}

TEST_F(DfIoTest, NulInsideALineEndsItsTextOnly) {
  // The length has to be given, because a string built from the literal alone would end at the
  // NUL. It counts 9 characters, the NUL, "junk", a line end and the 4 of the second line: 19.
  const std::string data("a 1 str=x\0junk\nb 2\n", 19);
  // The rest of the line behind the NUL is passed over without an error, and the next line starts
  // where it should.
  EXPECT_EQ(text(all, data), 1);
  EXPECT_EQ(rows(all), (std::vector<std::string>{"a 1 str=x", "b 2"}));
  EXPECT_EQ(nth(all, 2)->linenum, 2);
}

TEST_F(DfIoTest, ReadAndWriteFiles) {
  quorv_test::TempDir dir("dfio");
  // A file that cannot be opened is reported by the result alone; whether it deserves a message is
  // left to the caller.
  EXPECT_EQ(df_read(all, dir.file("none").c_str()), DF_NOOPEN);
  EXPECT_EQ(logged().find("none"), std::string::npos);  // nothing logged

  ASSERT_TRUE(quorv_test::write_file(dir.file("in.tab"), "a 1\nb x\nc 3 password=s3cret\n"));
  EXPECT_EQ(df_read(all, dir.file("in.tab").c_str()), DF_INVALID);
  // DF_INVALID does not mean that nothing was read: the rows before and after the bad line are in
  // the table.
  EXPECT_EQ(df_tablesize(all), 2);
  EXPECT_EQ(df_write(all, dir.file("out.tab").c_str(), nullptr), DF_OK);
  // Files keep a password in the clear.
  EXPECT_EQ(quorv_test::read_file(dir.file("out.tab")), "a 1\r\nc 3 password=s3cret\r\n");
  EXPECT_EQ(df_write(all, dir.file("no/such/dir").c_str(), nullptr), DF_NOOPEN);
  // A file that opens but cannot be read is no table without rows.
  EXPECT_EQ(df_read(all2, dir.path().c_str()), DF_INVALID);
  // The path is a directory. Linux lets it be opened for reading and refuses the first read, so
  // the reader has to tell an error from the end of the file.
  EXPECT_NE(logged().find("read failed for '" + dir.path() + "'"), std::string::npos) << logged();
  df_empty(all2);
  EXPECT_EQ(df_write(all2, dir.file("empty.tab").c_str(), nullptr), DF_OK);
  EXPECT_EQ(quorv_test::read_file(dir.file("empty.tab")), "");
}

TEST_F(DfIoTest, WriteErrorsAreReported) {
  ASSERT_EQ(line(all, "a 1"), DF_OK);
  // /dev/full takes the open and refuses every byte.
  EXPECT_EQ(df_write(all, "/dev/full", nullptr), DF_INVALID);
  EXPECT_NE(logged().find("/dev/full"), std::string::npos) << logged();
  FILE* f = std::fopen("/dev/full", "w");
  ASSERT_NE(f, nullptr);
  // Without a buffer the refusal reaches df_writef itself. With one, a row this short would wait
  // in memory and the error would appear only at fclose, after the result was given.
  setvbuf(f, nullptr, _IONBF, 0);
  EXPECT_EQ(df_writef(all, f, 0, nullptr), 0);
  std::fclose(f);
  EXPECT_NE(logged().find("write failed for table all"), std::string::npos) << logged();
}

TEST_F(DfIoTest, NumberedListingsAndValueWriters) {
  ASSERT_EQ(text(all, "a 1\nb 2 flag=0\n"), 1);
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  EXPECT_EQ(df_writef(all, out, 1, nullptr), 1);
  // The buffer and its length are certain only once the stream is flushed or closed, so this comes
  // before they are read. The buffer then belongs to the caller, who frees it.
  std::fclose(out);
  EXPECT_EQ(std::string(buf, len), "1: a 1\r\n2: b 2 flag=FALSE\r\n");
  std::free(buf);

  EXPECT_EQ(df_writefixstr("it's"), "'it''s'");
  EXPECT_EQ(df_writesvalue("a b", 0), "a b");
  // The second argument asks for quotes where the value needs them; with 0 above, the same text is
  // written bare.
  EXPECT_EQ(df_writesvalue("a b", 1), "'a b'");
  // A range whose ends are equal is written as one number.
  EXPECT_EQ(df_writeirvalue({{1, 1}, {5, 7}}), "1,5-7");
  EXPECT_EQ(df_writeirvalue({}), "");
  EXPECT_EQ(df_writeervalue(all, f_colors, {{1, 3}, {2, 2}}), "red-blue,green");
  EXPECT_EQ(df_writetrvalue({{8 * 3600 + 30, 17 * 3600}}), "08:00:30-17:00:00");
  // The numbers are midnight of 2000/1/1 in UTC and 30 days later. Both ends are whole days, so no
  // time of day is written; in another time zone the text would differ.
  EXPECT_EQ(df_writetrvalue({{946684800, 946684800 + 86400 * 30}}), "2000/1/1-2000/1/31");
  EXPECT_EQ(df_writebvalue(7), "TRUE");
}

TEST_F(DfIoTest, TimeRangesRoundTripEastAndWestOfUtc) {
  // East of UTC a time of day early on the first day of 1970 is a negative
  // time value; it is still that day's time of day.
  for (const char* tz : {"Europe/Berlin", "America/New_York", "UTC"}) {
    SCOPED_TRACE(tz);
    // The C library takes up the changed variable with tzset. UTC is last in the list, so the loop
    // leaves the process in that zone.
    setenv("TZ", tz, 1);
    tzset();
    df_empty(all);
    // In Berlin 0:30 on the first day of 1970 is 1800 - 3600 = -1800; in New York 23:00 is 82800 +
    // 18000 = 100800, more than a day. Both must still be written as a time without a date.
    ASSERT_EQ(line(all, "a 1 time=0:30-0:59:59,23:00-23:59,2000/6/1+12:00-2000/6/2"), DF_OK);
    EXPECT_EQ(rows(all)[0], "a 1 time=00:30:00-00:59:59,23:00-23:59,2000/6/1+12:00-2000/6/2");
  }
}

// The strings are set directly in the rows, so they reach the writer without having passed the
// reader. What the writer makes of them is then read back.
TEST_F(DfIoTest, WrittenRowsReadBackTheSame) {
  // Strings that read back only when quoted: empty columns, a leading
  // double quote, a leading "#" on the first column, blanks and quotes.
  df_row* r = df_addrow(pair, -1);
  ASSERT_EQ(df_setsvalue(pair, 0, r, 0, ""), 0);
  ASSERT_EQ(df_setsvalue(pair, 1, r, 1, "\"b"), 0);
  ASSERT_EQ(df_setsvalue(pair, 2, r, 2, "rest 'as' is"), 0);
  r = df_addrow(pair, -1);
  ASSERT_EQ(df_setsvalue(pair, 0, r, 0, "#not a comment"), 0);
  ASSERT_EQ(df_setsvalue(pair, 1, r, 1, "#plain"), 0);
  ASSERT_EQ(df_setsvalue(pair, 2, r, 2, "x"), 0);
  // A leading "#" needs quotes only in the first column, where it would start a comment, so #plain
  // stays bare. The last column is written raw, quotes included, because it is read that way.
  EXPECT_EQ(rows(pair),
            (std::vector<std::string>{"'' '\"b' rest 'as' is", "'#not a comment' #plain x"}));

  ASSERT_EQ(text(all,
                 "a 1 str='x y' flag=on time=2000/1/15+8:30-2000/1/16,8:00:30-17:00 nums=1,5-7 "
                 "color=green "
                 "colors=red-blue,green many=1 many='' many='it''s' password=pw\n"
                 "b 2 str=\"\\q\" time=23:59:59\n"),
            1);
  quorv_test::TempDir dir("dfio");
  for (tableindex t : {pair, all}) {
    SCOPED_TRACE(df_tablename(t));
    std::string path = dir.file(std::string(df_tablename(t)) + ".tab");
    ASSERT_EQ(df_write(t, path.c_str(), nullptr), DF_OK);
    // The file is read into the partner table of the same format, as df_diff needs both the source
    // and the copy.
    tableindex back = t == pair ? pair2 : all2;
    ASSERT_EQ(df_read(back, path.c_str()), DF_OK) << logged();
    // The comparison is made on the tables and not on their text, so a value that changes on the
    // way but is written alike would still be found.
    EXPECT_EQ(df_diff(t, back, 1), 1) << logged();
  }
}

}  // namespace
}  // namespace dfio_test
