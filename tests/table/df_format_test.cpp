// Formats, fields, enumeration and range lists.
#include <string>

#include "tests/table/df_core_fixture.h"

namespace {

using quorv_test::DfTest;
using quorv_test::set_tz;
using ::testing::ExitedWithCode;

// Checks the table engine's rules for defining formats, looking up and merging fields, and
// matching enumeration and range lists. A format is opened with df_format, filled by the field
// functions and closed with df_formatcheck, and the indexes returned on the way are what later
// calls use. Contract breaches are run by EXPECT_EXIT in a child process, so what a failing
// statement defines there is lost, while the child still sees what the test defined before it. The
// time tests also depend on the process time zone, which must be set before local times are
// encoded. The callback here accepts any text; the merge test compares its address.
int accept_str(const char*, const char*, std::string&) { return 1; }

TEST_F(DfTest, FormatNameLengthAndLimits) {
  EXPECT_GE(df_format("abcdefghijklmnopqrst", 1, nullptr, nullptr), 0);
  EXPECT_EXIT(df_format("abcdefghijklmnopqrstu", 1, nullptr, nullptr), ExitedWithCode(1),
              "'format' parameter value 'abcdefghijklmnopqrstu' exceeds max length 20");
  // Needs the definition made by the first call in this test process. The 21-letter name in
  // between was refused in a child and left nothing behind.
  EXPECT_EXIT(df_format("abcdefghijklmnopqrst", 1, nullptr, nullptr), ExitedWithCode(1),
              "format 'abcdefghijklmnopqrst' already defined");
  EXPECT_EXIT(df_format("m", 0, nullptr, nullptr), ExitedWithCode(1),
              "invalid 'maxvalue' parameter 0");
  // The loop's 31 names exceed the limit of 30 by themselves, so the result does not hang on the
  // format already defined above.
  EXPECT_EXIT(
      {
        for (int i = 0; i < 31; ++i)
          df_format(("f" + std::to_string(i)).c_str(), 1, nullptr, nullptr);
      },
      ExitedWithCode(1), "too many formats, max is 30");
}

TEST_F(DfTest, FieldLimits) {
  formatindex f = df_format("x", 200, nullptr, nullptr);
  // The fields are added in the child only, so the format is still empty here when a, b and c are
  // defined below.
  EXPECT_EXIT(
      {
        for (int i = 0; i < 101; ++i)
          df_sfield(f, ("n" + std::to_string(i)).c_str(), NAMEVALUE, 1, 0, 0, 0, nullptr, "");
      },
      ExitedWithCode(1), "too many fields defined, max is 100");
  df_sfield(f, "a", COLUMN, 0, 0, 0, 1, nullptr, "");
  df_ifield(f, "b", COLUMN, 0, 0, 0, 1, 0, nullptr, 0, 0, 0);
  // A third unique field is accepted when it is defined; the limit of two is enforced by
  // df_formatcheck.
  df_sfield(f, "c", NAMEVALUE, 1, 0, 0, 1, nullptr, "");
  EXPECT_EXIT(df_formatcheck(f), ExitedWithCode(1), "format x more than 2 unique fields defined");
  // Field names must be unique within a format whatever their layout: the first a is a COLUMN,
  // this one a NAMEVALUE.
  EXPECT_EXIT(df_sfield(f, "a", NAMEVALUE, 1, 0, 0, 0, nullptr, ""), ExitedWithCode(1),
              "field a already defined");
}

TEST_F(DfTest, ConstructorContracts) {
  formatindex f = df_format("x", 10, nullptr, nullptr);
  df_elist list;
  df_enumnew("one", 1, &list);
  struct Case {
    const char* what;
    // Plain function pointers take only lambdas without captures, so the format and the list come
    // in as arguments.
    void (*call)(formatindex, df_elist*);
    const char* message;
  } cases[] = {
      {"layout",
       [](formatindex f, df_elist*) {
         // COLUMNTOEOL, printed as 2, is refused for an integer field; string fields accept it in
         // the layout tests below.
         df_ifield(f, "i", COLUMNTOEOL, 0, 0, 0, 0, 0, nullptr, 0, 0, 0);
       },
       "invalid 'layout' parameter value 2"},
      {"flag", [](formatindex f, df_elist*) { df_sfield(f, "s", COLUMN, 2, 0, 0, 0, nullptr, ""); },
       "invalid 'optional' parameter value 2"},
      {"dsvalue",
       [](formatindex f, df_elist*) { df_sfield(f, "s", COLUMN, 0, 0, 0, 0, nullptr, nullptr); },
       "NULL 'dsvalue' parameter"},
      {"minmax",
       [](formatindex f, df_elist*) {
         // Reversed bounds are refused here although the range check flag before the callback is
         // 0.
         df_ifield(f, "i", COLUMN, 0, 0, 0, 0, 0, nullptr, 0, 10, 5);
       },
       "minivalue 10 > maxivalue 5"},
      {"idefault",
       [](formatindex f, df_elist*) { df_ifield(f, "i", COLUMN, 0, 0, 0, 0, 1, nullptr, 0, 1, 5); },
       "default value 0 out of range 1..5"},
      {"bdefault", [](formatindex f, df_elist*) { df_bfield(f, "b", COLUMN, 0, 0, 0, nullptr, 2); },
       "invalid 'dbvalue' parameter value 2"},
      {"irdefault",
       [](formatindex f, df_elist*) {
         // The bounds are reversed and the default list is not empty, so its values cannot fit: 1
         // is already below 10.
         df_irfield(f, "r", COLUMN, 0, 0, 0, 0, nullptr, {{1, 2}}, 10, 5);
       },
       "invalid 'dirvalue' parameter, out of range or not ascending"},
      {"elist",
       [](formatindex f, df_elist*) { df_efield(f, "e", COLUMN, 0, 0, 0, 0, nullptr, 0, nullptr); },
       "NULL 'elist' parameter"},
      {"edefault",
       [](formatindex f, df_elist* l) { df_efield(f, "e", COLUMN, 0, 0, 0, 0, nullptr, 2, l); },
       "invalid 'devalue' parameter value 2"},
      {"erdefault",
       [](formatindex f, df_elist* l) {
         // The list's highest code is 1, so a default range of 0 to 2 ends above it.
         df_erfield(f, "r", COLUMN, 0, 0, 0, nullptr, {{0, 2}}, l);
       },
       "invalid 'dervalue' parameter value, out of range or not ascending"},
  };
  // Each call runs in its own child, so the cases cannot disturb one another and may reuse field
  // names such as i and s.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(c.call(f, &list), ExitedWithCode(1), c.message);
  }
  // Reversed bounds without checkrange pass for an empty default list.
  EXPECT_GE(df_irfield(f, "ok", COLUMN, 0, 0, 0, 0, nullptr, {}, 10, 5), 0);
}

TEST_F(DfTest, LookupsOutOfRangeGiveEmptyTexts) {
  formatindex f =
      checked("x", 2, [](formatindex f) { df_sfield(f, "a", COLUMN, 0, 0, 0, 0, nullptr, ""); });
  tableindex t = df_table(f, "t", 0);
  EXPECT_STREQ(df_formatname(-1), "");
  EXPECT_STREQ(df_formatname(f), "x");
  // The format has one field, so index 1 is the first past the end.
  EXPECT_STREQ(df_fieldname(t, 1), "");
  EXPECT_STREQ(df_fieldname(t, 0), "a");
  EXPECT_STREQ(df_fieldformatname(f, -1), "");
  EXPECT_EQ(df_findfield(f, "a"), 0);
  // Name look-ups are case-sensitive and report a miss as -1.
  EXPECT_EQ(df_findfield(f, "A"), -1);
  EXPECT_EQ(df_formatindex("x"), f);
  EXPECT_EQ(df_formatindex("X"), -1);
  EXPECT_STREQ(df_tformatname(t), "x");
  // A bad table index ends the program, unlike the bad format and field indexes above, which give
  // an empty text.
  EXPECT_EXIT(df_tformatname(5), ExitedWithCode(1), "invalid 'tableindex' parameter value 5");
}

TEST_F(DfTest, FormatCheckLayoutRules) {
  struct Case {
    const char* what;
    void (*define)(formatindex);
    const char* message;
  } cases[] = {
      {"after namevalue",
       [](formatindex f) {
         df_sfield(f, "a", COLUMN, 0, 0, 0, 0, nullptr, "");
         df_sfield(f, "b", NAMEVALUE, 1, 0, 0, 0, nullptr, "");
         df_sfield(f, "c", COLUMN, 0, 0, 0, 0, nullptr, "");
       },
       "format x field c positioned AFTER name=value parameter"},
      {"optional not last",
       [](formatindex f) {
         // Even a name=value field may not follow an optional column; the repeat and end-of-line
         // cases keep the same rule.
         df_sfield(f, "a", COLUMN, 1, 0, 0, 0, nullptr, "");
         df_sfield(f, "b", NAMEVALUE, 1, 0, 0, 0, nullptr, "");
       },
       "\\(optional\\) format x field a must be LAST field"},
      {"repeat not last",
       [](formatindex f) {
         df_sfield(f, "a", COLUMN, 0, 1, 0, 0, nullptr, "");
         df_sfield(f, "b", COLUMN, 0, 0, 0, 0, nullptr, "");
       },
       "\\(repeat\\) format x field a must be LAST field"},
      {"toeol not last",
       [](formatindex f) {
         df_sfield(f, "a", COLUMNTOEOL, 0, 0, 0, 0, nullptr, "");
         df_sfield(f, "b", NAMEVALUE, 1, 0, 0, 0, nullptr, "");
       },
       "format x field a must be LAST field"},
      {"unique range",
       [](formatindex f) {
         df_irfield(f, "r", COLUMN, 0, 0, 0, 0, nullptr, {}, 0, 9);
         // The flag is set directly in the stored definition so that df_formatcheck meets a unique
         // range field.
         df_formats[f].fields[0].unique = 1;
       },
       "format x field r cannot be unique \\(TRANGE,IRANGE,ERANGE not supported\\)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The format must be defined inside the child: defined outside, the second case would stop at
    // the name x being already defined.
    EXPECT_EXIT(
        {
          formatindex f = df_format("x", 5, nullptr, nullptr);
          c.define(f);
          df_formatcheck(f);
        },
        ExitedWithCode(1), c.message);
  }
  // A COLUMNTOEOL field after name=value fields is accepted.
  formatindex f = checked("ok", 5, [](formatindex f) {
    df_sfield(f, "a", COLUMN, 0, 0, 0, 1, nullptr, "");
    df_sfield(f, "b", NAMEVALUE, 1, 0, 0, 1, nullptr, "");
    df_sfield(f, "c", COLUMNTOEOL, 0, 0, 0, 0, nullptr, "");
  });
  EXPECT_EQ(df_formats[f].checked, 1);
  EXPECT_GE(df_formats[f].mi, 0);
  // Unique fields are numbered from 0 in the order of definition, and the others get -1.
  EXPECT_EQ(df_fielddefof(f, 0).uniqueindex, 0);
  EXPECT_EQ(df_fielddefof(f, 1).uniqueindex, 1);
  EXPECT_EQ(df_fielddefof(f, 2).uniqueindex, -1);
}

TEST_F(DfTest, MergeCopiesTheFieldWithCallbackAndSecret) {
  df_elist list;
  df_enumnew("a", 0, &list);
  df_enumnew("b", 5, &list);
  formatindex src = df_format("src", 5, nullptr, nullptr);
  df_sfield(src, "pw", NAMEVALUE, 1, 0, 1, 0, accept_str, "dflt");
  // Secrecy is set by a separate call after the field exists, so the merge has to carry it over
  // along with the constructor's arguments.
  df_setsecret(src, 0, true);
  df_efield(src, "kind", COLUMN, 0, 0, 0, 1, nullptr, 5, &list);
  formatindex dst = df_format("dst", 5, nullptr, nullptr);
  // The result is the field's index in the target, so the order of merging decides it: source
  // field 1 becomes 0, then source field 0 becomes 1.
  EXPECT_EQ(df_mergeformat(dst, src, 1), 0);
  EXPECT_EQ(df_mergeformat(dst, src, 0), 1);
  const df_fielddef& k = df_fielddefof(dst, 0);
  EXPECT_EQ(k.ftype, DF_FIELD_ENUM);
  EXPECT_EQ(k.unique, 1);
  // The merged field points to the same list, not to a copy, so the list must outlive its use by
  // either format.
  EXPECT_EQ(k.elist, &list);
  EXPECT_EQ(k.devalue, 5);
  // The upper limit is the highest code in the list, here 5 from the codes 0 and 5.
  EXPECT_EQ(k.max, 5);
  const df_fielddef& p = df_fielddefof(dst, 1);
  EXPECT_EQ(p.cb.s, &accept_str);
  EXPECT_EQ(p.dsvalue, "dflt");
  EXPECT_EQ(p.onevalue, 1);
  EXPECT_TRUE(df_fieldsecret(dst, 1));
  EXPECT_EXIT(df_mergeformat(dst, 9, 0), ExitedWithCode(1), "invalid 'source' parameter value 9");
}

TEST_F(DfTest, EnumerationListOrder) {
  df_elist list;
  // The codes are added out of order to show that df_enumnew keeps the list sorted by code.
  for (int code : {4, 1, 8, 2}) df_enumnew(("c" + std::to_string(code)).c_str(), code, &list);
  std::vector<int> codes;
  for (const auto& e : list) codes.push_back(e.code);
  EXPECT_EQ(codes, (std::vector<int>{1, 2, 4, 8}));
  int min = -1, max = -1;
  df_enumrange(&list, min, max);
  // The lower bound is 0 although the smallest code is 1.
  EXPECT_EQ(min, 0);
  EXPECT_EQ(max, 8);
  // Equal codes are allowed, and the newer entry goes in front: the order is now c1, c2, x, c4,
  // c8. A search by code therefore finds x, while c4 can still be found by name.
  df_enumnew("x", 4, &list);
  EXPECT_EQ(list[2].name, "x");  // first among the 4s
  EXPECT_EQ(df_enumcodefind(&list, 4)->name, "x");
  EXPECT_EQ(df_enumfind(&list, "c4"), 4);
  EXPECT_EQ(df_enumfind(&list, "C4"), -1);
  EXPECT_EQ(df_enumcodefind(&list, 3), nullptr);
  EXPECT_EXIT(df_enumnew("n", -1, &list), ExitedWithCode(1), "invalid 'code' parameter value -1");
  df_enumold(&list);
  EXPECT_TRUE(list.empty());
  // An empty list sets the maximum back to 0 instead of leaving the 8 from the earlier call.
  df_enumrange(&list, min, max);
  EXPECT_EQ(max, 0);
}

TEST_F(DfTest, RangeLists) {
  df_rangelist list;
  // Both ends of a range belong to it, so a single value is stored as a pair of equal bounds.
  df_newirange(&list, 1, 1);
  df_newirange(&list, 5, 7);
  for (int v : {1, 5, 7}) EXPECT_EQ(df_matchirange(list, v, DF_FIELD_IRANGE), 1) << v;
  for (int v : {0, 4, 8}) EXPECT_EQ(df_matchirange(list, v, DF_FIELD_ERANGE), 0) << v;
  EXPECT_EQ(df_checkirange(list, 1, 7), 1);
  // The first pair starts at 1, below the lower limit 2, so the whole list fails.
  EXPECT_EQ(df_checkirange(list, 2, 7), 0);
  EXPECT_EQ(df_checkirange({{3, 2}}, 0, 9), 0);
  // An empty list passes even when the limits are reversed, which is why df_irfield accepts 10 and
  // 5 with an empty default.
  EXPECT_EQ(df_checkirange({}, 5, 1), 1);
  // The old pair must be gone after the copy: df_copyirange replaces the target's content and does
  // not append.
  df_rangelist copy{{9, 9}};
  df_copyirange(&copy, list);
  EXPECT_EQ(copy, list);
  df_oldirange(&list);
  EXPECT_TRUE(list.empty());
  // The copy keeps its pairs after the source list was emptied.
  EXPECT_EXIT(df_matchirange(copy, 1, DF_FIELD_INT), ExitedWithCode(1),
              "invalid 'ftype' paramater value 1");
}

// Takes months from 1 to 12 and shifts them to the 0-based months of utl_enctime. The result
// follows the current TZ, so set_tz must come first.
time_t local(int y, int mo, int d, int h, int mi, int s) {
  return utl_enctime(y, mo - 1, d, h, mi, s);
}

// A time matches when its date lies between the two dates and its time of day between the two
// times of day, both ends included. It is not enough to lie between the two instants.
TEST_F(DfTest, TimeRangeIsADailyWindow) {
  for (const char* zone : {"UTC", "Europe/Berlin"}) {
    set_tz(zone);
    SCOPED_TRACE(zone);
    auto r = [](time_t lo, time_t hi) {
      return df_rangelist{{static_cast<int32_t>(lo), static_cast<int32_t>(hi)}};
    };
    // Bounds dated 1 January 1970 stand for times of day alone, so this window also applies to a
    // day in 2001.
    df_rangelist office = r(local(1970, 1, 1, 8, 0, 0), local(1970, 1, 1, 17, 0, 0));
    EXPECT_EQ(df_matchirange(office, local(2001, 6, 3, 12, 0, 0), DF_FIELD_TRANGE), 1);
    EXPECT_EQ(df_matchirange(office, local(2001, 6, 3, 17, 0, 0), DF_FIELD_TRANGE), 1);
    EXPECT_EQ(df_matchirange(office, local(2001, 6, 3, 17, 0, 1), DF_FIELD_TRANGE), 0);

    // Both bounds are at midnight, so the daily window is the single second 00:00:00, and 00:00:01
    // on 15 January falls outside it.
    df_rangelist dates = r(local(2000, 1, 1, 0, 0, 0), local(2000, 1, 31, 0, 0, 0));
    EXPECT_EQ(df_matchirange(dates, local(2000, 1, 15, 0, 0, 0), DF_FIELD_TRANGE), 1);
    EXPECT_EQ(df_matchirange(dates, local(2000, 1, 15, 0, 0, 1), DF_FIELD_TRANGE), 0);

    // Covering a whole month takes an end time of 23:59:59, which opens the window for the full
    // day.
    df_rangelist january = r(local(2000, 1, 1, 0, 0, 0), local(2000, 1, 31, 23, 59, 59));
    EXPECT_EQ(df_matchirange(january, local(2000, 1, 31, 23, 59, 59), DF_FIELD_TRANGE), 1);
    EXPECT_EQ(df_matchirange(january, local(2000, 1, 1, 0, 0, 0), DF_FIELD_TRANGE), 1);
    EXPECT_EQ(df_matchirange(january, local(2000, 2, 1, 0, 0, 0), DF_FIELD_TRANGE), 0);
    EXPECT_EQ(df_matchirange(january, local(1999, 12, 31, 12, 0, 0), DF_FIELD_TRANGE), 0);

    df_rangelist days = r(local(1999, 12, 24, 8, 0, 0), local(1999, 12, 26, 17, 0, 0));
    EXPECT_EQ(df_matchirange(days, local(1999, 12, 25, 9, 0, 0), DF_FIELD_TRANGE), 1);
    // 20:00 on 25 December lies between the two instants but after the daily end at 17:00.
    EXPECT_EQ(df_matchirange(days, local(1999, 12, 25, 20, 0, 0), DF_FIELD_TRANGE), 0);

    // A window does not wrap past midnight: with 22:00 as start and 06:00 as end, neither 23:00
    // nor 03:00 matches.
    df_rangelist night = r(local(1970, 1, 1, 22, 0, 0), local(1970, 1, 1, 6, 0, 0));
    EXPECT_EQ(df_matchirange(night, local(2001, 1, 1, 23, 0, 0), DF_FIELD_TRANGE), 0);
    EXPECT_EQ(df_matchirange(night, local(2001, 1, 1, 3, 0, 0), DF_FIELD_TRANGE), 0);
  }
}

TEST_F(DfTest, TimeValueMinusOneIsValidEastOfUtc) {
  set_tz("Europe/Berlin");
  // 00:59:59 local on 1 January 1970 is one second before the epoch.
  ASSERT_EQ(local(1970, 1, 1, 0, 59, 59), -1);
  // Berlin is an hour ahead of UTC here, so the range runs from -1800 (00:30:00) to -1 (00:59:59),
  // and -1 must count as a time, not as an error mark.
  df_rangelist early{{static_cast<int32_t>(local(1970, 1, 1, 0, 30, 0)), -1}};
  EXPECT_EQ(df_matchirange(early, -1, DF_FIELD_TRANGE), 1);
  EXPECT_EQ(df_dumptime(-1), "00:59:59");
}

// The date is left out for 1 January 1970 and the time for midnight; otherwise a plus sign joins
// the two. Months and days are not padded, while the parts of the time have two digits.
TEST_F(DfTest, DumpTimeForms) {
  EXPECT_EQ(df_dumptime(local(1970, 1, 1, 8, 5, 0)), "08:05:00");
  EXPECT_EQ(df_dumptime(local(2000, 1, 15, 0, 0, 0)), "2000/1/15");
  EXPECT_EQ(df_dumptime(local(2000, 1, 15, 8, 30, 0)), "2000/1/15+08:30:00");
}

}  // namespace
