// The %name% macro expander: the walk rules, the 100-character name cut,
// whole-name and prefix entries with "newest wins", the two passes, value
// filters and the call errors.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/utl.h"
#include "tests/testlib/log_capture.h"

namespace {

// Formats are never taken back, so the tests share two for the whole run.
int shared_format(int which) {
  // Both statics are set on the first call, whichever index it asks for, so that call takes two
  // formats and later ones take none.
  static const int first = utl_macroformat();
  static const int second = utl_macroformat();
  return which == 0 ? first : second;
}

// Checks the expander by registering callbacks with utl_macrofield on a shared format and
// comparing what utl_macro makes of a source text. A callback gets the name, may fill in the
// value, and returns whether that value counts. SetUp empties the formats, so names from one test
// are unknown in the next although the index is the same. The callbacks made by fixed() hold a
// pointer to the fixture, so they must not run after their test has ended.
class MacroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quorv_test::log_to_stderr();
    utl_init(0);  // empties every format, keeps the indexes
    fmt = shared_format(0);
  }
  void TearDown() override { utl_cleanup(); }

  // Registers a name whose callback gives a fixed text and counts its calls.
  void fixed(const char* name, std::string text, int matchlen = 0) {
    // The lambda keeps its own copies of the text and the name, since it runs after fixed() has
    // returned. The count goes up in both passes of an expansion.
    utl_macrofield(
        fmt, name, matchlen,
        [this, text, key = std::string(name)](std::string_view, std::optional<std::string>& v) {
          ++calls[key];
          v = text;
          return true;
        });
  }
  std::string expand(const char* src, const utl_macrofilter& filter = {}) {
    // The result starts non-empty, so an expansion that appended to it instead of replacing it
    // would fail every comparison.
    str_owned out = "left over";
    utl_macro(fmt, src, out, filter);
    return out;
  }

  int fmt = -1;
  std::map<std::string, int> calls;
};

TEST_F(MacroTest, WalkRules) {
  fixed("name", "NAME");
  fixed("value", "%name%");
  fixed("empty", "");
  // Returning false drops the value even though the callback set one, so "%zero% and more" becomes
  // " and more".
  utl_macrofield(fmt, "zero", 0, [](std::string_view, std::optional<std::string>& v) {
    v = "ignored";
    return false;
  });
  // Returning true without setting a value also inserts nothing.
  utl_macrofield(fmt, "unset", 0,
                 [](std::string_view, std::optional<std::string>&) { return true; });
  utl_macrofield(fmt, "nocb", 0, nullptr);
  // The match length 4 makes this a prefix entry: it takes any name that begins with "$if$" and
  // gets the whole name, not just the prefix.
  utl_macrofield(fmt, "$if$", 4, [](std::string_view n, std::optional<std::string>& v) {
    v = "<" + std::string(n) + ">";
    return true;
  });

  // Known names without a value vanish, while unknown names keep their percent signs. In "%%%" the
  // first two signs give one and the third stands alone, hence "%%". "%$ix%" and "%$if%" stay
  // because their names have three characters, too few for the four of the prefix.
  const struct {
    const char* src;
    const char* want;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"%name% and more", "NAME and more"},
      {"%zero% and more", " and more"},
      {"[%unset%]", "[]"},
      {"[%nocb%]", "[]"},
      {"[%empty%]", "[]"},
      {"%name%%name%", "NAMENAME"},
      {"%unknown% stays", "%unknown% stays"},
      {"a%b c\nd%e", "a%b c\nd%e"},
      {"100%% sure", "100% sure"},
      {"%%%", "%%"},
      {"%", "%"},
      {"tail %name", "tail %name"},
      {"%value%", "%name%"},  // a value is not expanded again
      {"%$if$a=b?c:d% x", "<$if$a=b?c:d> x"},
      {"%$if$%", "<$if$>"},
      {"%$ix%", "%$ix%"},
      {"%$if%", "%$if%"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand(c.src), c.want) << '"' << c.src << '"';
}

TEST_F(MacroTest, NamesCountOnlyTheirFirst100Characters) {
  std::string run(150, 'x');
  // The closing percent sign is looked for past the cut: all 150 characters are consumed, 100 are
  // written back, and " end" follows as usual.
  EXPECT_EQ(expand(("%" + run + "% end").c_str()), "%" + std::string(100, 'x') + "% end");
  // The cut applies to an unterminated tail too.
  EXPECT_EQ(expand(("a %" + run).c_str()), "a %" + std::string(100, 'x'));

  // A registered 100-character name matches a longer run, and its callback
  // sees the cut name.
  std::string seen;
  std::string hundred(100, 'y');
  utl_macrofield(fmt, hundred.c_str(), 0,
                 [&seen](std::string_view n, std::optional<std::string>& v) {
                   seen = n;
                   v = "Y";
                   return true;
                 });
  // The 130 characters are cut to 100 before the lookup, which is why the 100-character entry
  // matches.
  EXPECT_EQ(expand(("<%" + std::string(130, 'y') + "%>").c_str()), "<Y>");
  EXPECT_EQ(seen, hundred);
}

TEST_F(MacroTest, LaterRegistrationWins) {
  fixed("id", "first");
  fixed("id", "second");
  EXPECT_EQ(expand("%id%"), "second");

  // A prefix entry registered after a whole name takes it over ...
  fixed("pre", "exact");
  // Only the first 3 characters of "prefix-all" are compared, so both "pre" and "prefab" match it.
  fixed("prefix-all", "by prefix", 3);
  EXPECT_EQ(expand("%pre% %prefab%"), "by prefix by prefix");
  // ... and a whole name registered later takes it back.
  fixed("pre", "exact again");
  EXPECT_EQ(expand("%pre% %prefab%"), "exact again by prefix");

  // Between prefix entries, too, the newest match wins.
  fixed("ab", "two", 2);
  fixed("abc", "three", 3);
  // "abx" does not begin with "abc", so the older two-character entry still serves it.
  EXPECT_EQ(expand("%abcd% %abx%"), "three two");
  // A prefix shorter than its match length matches only itself.
  fixed("q", "Q", 4);
  EXPECT_EQ(expand("%q% %qq%"), "Q %qq%");
}

TEST_F(MacroTest, EveryCallbackRunsOncePerPassAndPrefixCallbacksSeeTheWholeName) {
  fixed("a", "1");
  std::string names;
  utl_macrofield(fmt, "$if$", 4, [&names](std::string_view n, std::optional<std::string>& v) {
    names += std::string(n) + ";";
    v = "";
    return true;
  });
  EXPECT_EQ(expand("%a%-%a%-%$if$x=y?1:2%"), "1-1-");
  // Two uses of %a% in each of two passes make 4 calls. The single conditional gives 2, so its
  // name is collected twice.
  EXPECT_EQ(calls["a"], 4);
  EXPECT_EQ(names, "$if$x=y?1:2;$if$x=y?1:2;");
}

TEST_F(MacroTest, ATextThatChangesBetweenPassesIsSafe) {
  int call = 0;
  utl_macrofield(fmt, "grow", 0, [&call](std::string_view, std::optional<std::string>& v) {
    v = ++call == 1 ? "s" : std::string(5000, 'L');
    return true;
  });
  // The first pass sees 1 character and the second 5000. Room measured in the first pass alone
  // would be too small, and the text of the second pass is the one that counts.
  EXPECT_EQ(expand("<%grow%>"), "<" + std::string(5000, 'L') + ">");
}

TEST_F(MacroTest, TheFilterTreatsOnlyPresentValues) {
  fixed("who", "O'Brien");
  fixed("none", "");
  utl_macrofield(fmt, "gone", 0,
                 [](std::string_view, std::optional<std::string>&) { return false; });
  // Quotes a value for a shell: each single quote inside closes the quoting, adds an escaped quote
  // and opens it again.
  utl_macrofilter quote = [](std::string_view v) {
    std::string out = "'";
    for (char ch : v) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
  };
  // An empty value is still a value and becomes ''. The filter is not applied where the callback
  // returned false, nor to unknown names or the doubled percent sign.
  EXPECT_EQ(expand("echo %who% [%none%] [%gone%] %other% 50%%", quote),
            "echo 'O'\\''Brien' [''] [] %other% 50%");
  EXPECT_EQ(expand("echo %who%"), "echo O'Brien") << "no filter, raw value";
}

TEST_F(MacroTest, FormatsAreSeparateAndTheResultMayReplaceItsSource) {
  fixed("x", "in first");
  int other = shared_format(1);
  utl_macrofield(other, "x", 0, [](std::string_view, std::optional<std::string>& v) {
    v = "in second";
    return true;
  });
  EXPECT_EQ(expand("%x%"), "in first");
  str_owned text = "[%x%]";
  // The source pointer lies inside the result string, so the expander must not change the result
  // before it has finished reading the source.
  utl_macro(other, text.c_str(), text);
  EXPECT_EQ(text, "[in second]");

  utl_init(0);
  EXPECT_EQ(expand("%x%"), "%x%") << "utl_init empties the formats";
}

TEST_F(MacroTest, BrokenCallsAreInternalErrors) {
  str_owned out;
  EXPECT_EXIT(utl_macro(-1, "x", out), ::testing::ExitedWithCode(1),
              "\\[utl_macro\\] invalid 'format' parameter value -1");
  // The count itself is already out of range as an index, just like -1.
  EXPECT_EXIT(utl_macro(utl_macrocnt, "x", out), ::testing::ExitedWithCode(1),
              "invalid 'format' parameter value");
  EXPECT_EXIT(utl_macro(fmt, nullptr, out), ::testing::ExitedWithCode(1),
              "NULL 'source' parameter");
  EXPECT_EXIT(utl_macrofield(fmt, nullptr, 0, nullptr), ::testing::ExitedWithCode(1),
              "NULL 'name' parameter");
  EXPECT_EXIT(utl_macrofield(utl_macrocnt + 3, "n", 0, nullptr), ::testing::ExitedWithCode(1),
              "\\[utl_macrofield\\] invalid 'format' parameter value");
  // The loop uses up the formats in the child process only, so the formats of this process stay as
  // they are.
  EXPECT_EXIT(
      {
        for (;;) utl_macroformat();
      },
      ::testing::ExitedWithCode(1), "too many macro formats defined, max is 20");
}

}  // namespace

namespace {

TEST(MacroTrace, Level9TracesTheCallAndBothPasses) {
  quorv_test::LogCapture log;
  utl_init(9);
  int fmt = shared_format(1);
  utl_macrofield(fmt, "a", 0, [](std::string_view, std::optional<std::string>& v) {
    v = "1";
    return true;
  });
  str_owned out;
  utl_macro(fmt, "<%a%>", out);
  EXPECT_EQ(out, "<1>");
  std::string text = log.text();
  EXPECT_NE(text.find("utl_macrofield(" + std::to_string(fmt) + ",a,0)"), std::string::npos)
      << text;
  // The result "<1>" has 3 characters; the traced size is one more.
  EXPECT_NE(text.find("utl_macro(pass 0: 4 bytes)"), std::string::npos) << text;
  EXPECT_NE(text.find("utl_macro(before:'<%a%>' after:'<1>')"), std::string::npos) << text;
  utl_cleanup();
}

}  // namespace

namespace {

TEST(MacroTrace, SecretValuesAreInsertedButNeverTracedInClear) {
  quorv_test::LogCapture log;
  utl_init(9);
  int fmt = shared_format(0);
  // The last argument marks the value as secret: it reaches the result unchanged but is masked in
  // the trace.
  utl_macrofield(
      fmt, "password", 0,
      [](std::string_view, std::optional<std::string>& v) {
        v = "731946";
        return true;
      },
      true);
  str_owned out;
  utl_macro(fmt, "login %password% done", out);
  EXPECT_EQ(out, "login 731946 done");
  std::string text = log.text();
  EXPECT_EQ(text.find("731946"), std::string::npos) << text;
  // Eight stars stand for a value of six characters, so the mask does not give away its length.
  EXPECT_NE(text.find("after:'login ******** done'"), std::string::npos) << text;
  utl_cleanup();
}

}  // namespace
