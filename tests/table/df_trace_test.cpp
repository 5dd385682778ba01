// Traces and dumps of the core: definitions, range lists, values, and the
// mask that keeps secret fields out of them.
#include <string>

#include "table/df_io.h"
#include "tests/testlib/log_capture.h"
#include "tests/table/df_core_fixture.h"

namespace {

using quorv_test::DfTest;
using quorv_test::LogCapture;

// These tests capture what the engine writes to its log and compare it with the expected text:
// dumps of range lists and formats, and traces of values being stored, read and expanded into
// templates. The dumps are requested directly, while the traces appear when df_debug or utl_debug
// is raised, so capturing has to begin before the traced calls. Both debug levels are process-wide
// and are set back to 0 afterwards. For secret fields the log must show the mask while the caller
// still gets the real value.
TEST_F(DfTest, RangeDumpLines) {
  df_elist list;
  df_enumnew("mon", 1, &list);
  df_enumnew("fri", 5, &list);
  LogCapture log;
  // A range whose ends are equal is printed as a single value, so {1, 1} gives 1 and {5, 7} gives
  // 5-7.
  df_dumpirange({{1, 1}, {5, 7}}, DF_FIELD_IRANGE, nullptr);
  df_dumpirange({{1, 5}, {5, 5}}, DF_FIELD_ERANGE, &list);
  // The first range holds seconds within a day, 28800 to 61200, printed as plain times. The second
  // starts at 946684800, midnight of 1 January 2000 in UTC, and ends 30600 seconds later, printed
  // as the date plus 08:30:00.
  df_dumpirange({{8 * 3600, 17 * 3600}, {946684800, 946684800 + 8 * 3600 + 30 * 60}},
                DF_FIELD_TRANGE, nullptr);
  std::vector<std::string> lines = log.lines_after("df_dumpirange");
  // Two ranges in each of three calls make six lines. This is an ASSERT because the indexing below
  // would run past the end of a shorter list.
  ASSERT_EQ(lines.size(), 6u) << log.text();
  // The closing bracket is part of the search text, so 1-something would not pass for 1.
  EXPECT_NE(lines[0].find("  range[1]: 1)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("  range[2]: 5-7)"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("  range[1]: mon-fri)"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("  range[2]: fri)"), std::string::npos) << lines[3];
  EXPECT_NE(lines[4].find("  range[1]: 08:00:00-17:00:00)"), std::string::npos) << lines[4];
  EXPECT_NE(lines[5].find("  range[2]: 2000/1/1-2000/1/1+08:30:00)"), std::string::npos)
      << lines[5];
}

TEST_F(DfTest, SecretValuesAreMaskedInTraces) {
  formatindex f = df_format("dev", 4, nullptr, nullptr);
  df_sfield(f, "id", COLUMN, 0, 0, 0, 0, nullptr, "");
  fieldindex pw = df_sfield(f, "password", NAMEVALUE, 1, 0, 1, 0, nullptr, "");
  df_setsecret(f, pw, true);
  df_formatcheck(f);
  tableindex t = df_table(f, "dev", 0);
  df_row* r = df_addrow(t, -1);
  // Raised after the row is set up, so the captured text covers just the two stores and the read.
  df_debug = 9;
  testing::internal::CaptureStderr();
  ASSERT_EQ(df_setsvalue(t, 0, r, 0, "pager1"), 0);
  ASSERT_EQ(df_setsvalue(t, pw, r, -1, "s3cret"), 0);
  const char* got = nullptr;
  ASSERT_EQ(df_getfirstsvalue(t, pw, r, got), 1);
  std::string err = testing::internal::GetCapturedStderr();
  df_debug = 0;
  EXPECT_STREQ(got, "s3cret");  // the value itself stays in the clear
  EXPECT_EQ(err.find("s3cret"), std::string::npos) << err;
  EXPECT_NE(err.find("dev,password,********"), std::string::npos) << err;
  // The neighbouring field must stay readable, which shows that the mask goes by field and does
  // not hide the whole trace.
  EXPECT_NE(err.find("dev,id,pager1"), std::string::npos) << err;
}

TEST_F(DfTest, SecretValuesAreMaskedInTemplateTraces) {
  // Marked before the format check, and after it.
  for (bool late : {false, true}) {
    SCOPED_TRACE(late);
    std::string name = late ? "late" : "early";
    formatindex f = df_format(name.c_str(), 4, nullptr, nullptr);
    df_sfield(f, "id", COLUMN, 0, 0, 0, 0, nullptr, "");
    fieldindex pw = df_sfield(f, "password", NAMEVALUE, 1, 0, 1, 0, nullptr, "");
    if (!late) df_setsecret(f, pw, true);
    df_formatcheck(f);
    // Row templates are prepared by the format check, so marking a field afterwards must still
    // reach the template's trace.
    if (late) df_setsecret(f, pw, true);
    tableindex t = df_table(f, name.c_str(), 0);
    df_row* r = df_addrow(t, -1);
    ASSERT_EQ(df_setsvalue(t, 0, r, 0, "pager1"), 0);
    ASSERT_EQ(df_setsvalue(t, pw, r, -1, "s3cret"), 0);
    LogCapture log;
    // Template expansion is traced under utl_debug, not df_debug, and the level is raised after
    // the stores so that the log holds the expansion alone.
    utl_debug = 9;
    std::string out = df_prettyrow(t, r, "%id%:%password%");
    utl_debug = 0;
    EXPECT_EQ(out, "pager1:s3cret");  // the page gets the value itself
    std::string traced = log.text();
    EXPECT_EQ(traced.find("s3cret"), std::string::npos) << traced;
    EXPECT_NE(traced.find("pager1:********"), std::string::npos) << traced;
  }
}

TEST_F(DfTest, FormatDumpLines) {
  df_elist list;
  df_enumnew("a", 0, &list);
  // The format is dumped without a format check, and the expected mi and uniqueindex are both -1.
  formatindex f = df_format("d", 3, nullptr, nullptr);
  // The numbers after the layout are optional, repeat, onevalue, unique and check; after the
  // callback come default, min and max. The expected dump line shows them in this order.
  df_ifield(f, "n", COLUMN, 0, 0, 0, 1, 1, nullptr, 5, 1, 9);
  df_efield(f, "e", NAMEVALUE, 1, 0, 1, 0, nullptr, 0, &list);
  LogCapture log;
  df_dumpformat(f);
  std::string err = log.text();
  std::vector<std::string> lines = log.lines_after("df_dumpformat");
  // One line for the format and one for each of its two fields. The enumeration's line is not
  // among them, so it is looked up in the whole text below.
  ASSERT_EQ(lines.size(), 3u) << err;
  EXPECT_NE(lines[0].find("format:d maxval:3 fields:2 cb:NULL rcb:NULL mi:-1"), std::string::npos)
      << lines[0];
  EXPECT_NE(
      lines[1].find("    field:n ftype:INT layout:COLUMN optional:0 repeat:0 onevalue:0 unique:1 "
                    "uniqueindex:-1 check:1 cb:NULL default:5 min:1 max:9"),
      std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find("    field:e ftype:ENUM layout:NAMEVALUE"), std::string::npos)
      << lines[2];
  EXPECT_NE(err.find("  enum[0]: a"), std::string::npos) << err;
}

}  // namespace
