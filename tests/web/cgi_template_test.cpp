// The template engine over small template files: the line pass, the
// scanner with its macro callback, the attribute parser, and request values
// that try to act as template syntax.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/web/cgi_fixture.h"

namespace {

using quorv_test::list_of;
using quorv_test::Pairs;
using quorv_test::pairs_of;

// One call of the macro callback. The text is the part between "<$" and ">", and the line is the
// one on which the macro closes. The defaulted comparison lets a test check a whole vector of
// macros with one EXPECT_EQ.
struct Macro {
  std::string text;
  int line;
  bool operator==(const Macro&) const = default;
};

// Runs cgi_special on a template held in a string. The recorded macros belong to the last scan
// only, so a test has to look at them before it scans again. Tests of the attribute parser feed it
// the recorded text, which is what a real macro handler would pass on.
class CgiTemplate : public quorv_test::CgiTest {
 protected:
  // Scans the template text with the request pairs; the page goes to out,
  // each macro is recorded and written into the page as "[M]".
  std::string scan(const std::string& templ, const Pairs& request = {}) {
    std::string path = dir.file("T.HTM");
    quorv_test::write_file(path, templ);
    cgi_qlist list = list_of(request);
    char* buf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    // Without this, a test with several scans would find the macros of the earlier ones as well.
    macros.clear();
    int rc = cgi_special(
        out, path.c_str(),
        [this](FILE* o, char* text, const char*, int line) {
          // The text is copied into a string here, so the tests can read and modify it after the
          // scan has ended. The "[M]" goes to the same stream as the page, which shows where the
          // callback ran relative to the text around it.
          macros.push_back({text, line});
          fputs("[M]", o);
        },
        list.get());
    // The buffer and size of a memory stream are valid only after a flush or close, so the close
    // comes before the page is built. Using the size keeps bytes that a C string would cut off,
    // and the buffer is then ours to free.
    fclose(out);
    std::string page(buf, size);
    free(buf);
    // EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns a string.
    EXPECT_EQ(rc, 1);
    return page;
  }
  quorv_test::TempDir dir{"qtmpl"};
  std::vector<Macro> macros;
};

struct LineCase {
  const char* name;
  std::string templ;
  Pairs request;
  std::string page;
};

// When a name occurs twice, the entry nearest the head wins: x=2 before x=1 gives "a 2 b". A
// single "#" ends the attempt at a name but not the search, so "##a#b##c##" keeps "##a#b" and
// still replaces "##c##". A condition holds when one of several entries matches, and a bad regex
// writes neither branch.
TEST_F(CgiTemplate, LinePass) {
  const LineCase cases[] = {
      {"no value", "a ##x## b\n", {}, "a  b\n"},
      {"value given last", "a ##x## b\n", {{"x", "2"}, {"x", "1"}}, "a 2 b\n"},
      {"two on a line", "##a##-##b##\n", {{"a", "1"}, {"b", "2"}}, "1-2\n"},
      {"single hash", "##abc#def\n", {{"abc", "1"}}, "##abc#def\n"},
      {"single hash then a substitution", "##a#b##c##\n", {{"a", "1"}, {"c", "3"}}, "##a#b3\n"},
      {"no closing hash", "x ##abc\n", {{"abc", "1"}}, "x ##abc\n"},
      {"empty name", "####\n", {{"", "e"}}, "e\n"},
      {"inserted text not expanded again", "##a##\n", {{"a", "##b##"}, {"b", "2"}}, "##b##\n"},
      {"if true", "##$if$display=^person$?yes:no##\n", {{"display", "person"}}, "yes\n"},
      {"if false", "##$if$display=^person$?yes:##\n", {{"display", "persons"}}, "\n"},
      {"if any entry", "##$if$d=^p$?yes:no##", {{"d", "q"}, {"d", "p"}}, "yes"},
      {"if without key", "##$if$d=^p$?yes:no##", {}, "no"},
      {"if empty regex", "##$if$x=?a:b##", {{"x", "1"}}, "b"},
      {"if without else", "##$if$x=1?a##", {{"x", "1"}}, ""},
      {"if without then", "##$if$x=1##", {{"x", "1"}}, ""},
      {"if bad regex", "##$if$x=(?a:b##", {{"x", "("}}, ""},
      {"if case-sensitive", "##$if$x=abc?a:b##", {{"x", "xABCx"}}, "b"},
      {"if not anchored", "##$if$x=abc?a:b##", {{"x", "xabcx"}}, "a"},
      {"last line without line end", "a\n##x##", {}, "a\n"},
      {"empty file", "", {}, ""},
      {"bytes kept", std::string("\xFF\x01\r\n", 4), {}, std::string("\xFF\x01\r\n", 4)},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan(c.templ, c.request), c.page);
    EXPECT_TRUE(macros.empty());
  }
}

TEST_F(CgiTemplate, LongLinesAreReadInPieces) {
  // A substitution split by the 19999-byte piece boundary stays as written.
  std::string templ = std::string(19997, 'a') + "##x##\n";
  // 19997 letters and the opening "##" fill the first 19999 bytes, so "x##" arrives with the next
  // piece and no complete substitution is seen in either.
  EXPECT_EQ(scan(templ, {{"x", "1"}}), templ);
  // Here the substitution ends at byte 19995, inside the first piece, and is replaced.
  templ = std::string(19990, 'a') + "##x##\n";
  EXPECT_EQ(scan(templ, {{"x", "1"}}), std::string(19990, 'a') + "1\n");
}

TEST_F(CgiTemplate, MacrosGoToTheCallbackInOrder) {
  std::string page = scan("<HTML>\n<$var name=myurl>\nx <$a> y\n<$b\nc=1>z\n");
  EXPECT_EQ(page, "<HTML>\n[M]\nx [M] y\n[M]z\n");
  EXPECT_EQ(macros, (std::vector<Macro>{{"var name=myurl", 2}, {"a", 3}, {"b\nc=1", 5}}));
}

TEST_F(CgiTemplate, QuotedSectionsHoldGreaterThanAndDoubledQuotes) {
  scan("<$list format='it''s > 0' f2=\"a\"\">\"\"b\">");
  ASSERT_EQ(macros.size(), 1u);
  // The scanner uses quotes only to find the closing ">". It hands the doubled quotes on
  // unchanged, and the parser reduces them.
  EXPECT_EQ(macros[0].text, "list format='it''s > 0' f2=\"a\"\">\"\"b\"");
  cgi_qlist attrs = cgi_parsespecial(macros[0].text.data());
  // The parser puts each new pair at the head, so the attributes come out in reverse and the macro
  // name, stored under "macro", is last.
  EXPECT_EQ(pairs_of(attrs.get()),
            (Pairs{{"f2", "a\">\"b"}, {"format", "it's > 0"}, {"macro", "list"}}));
}

TEST_F(CgiTemplate, UnclosedMacroIsDropped) {
  // Everything from "<$" to the end of the file is lost, later lines included. A ">" inside an
  // open quote does not close the macro either, while a "<" without a "$" directly after it is
  // plain text.
  EXPECT_EQ(scan("abc<$var x\nmore text\n"), "abc");
  EXPECT_TRUE(macros.empty());
  EXPECT_EQ(scan("abc<$var x='>\n"), "abc");
  EXPECT_EQ(scan("a<"), "a<");
  EXPECT_EQ(scan("a<b $c>"), "a<b $c>");
}

TEST_F(CgiTemplate, ConditionalTextIsTemplateText) {
  // The chosen branch still passes through the macro scanner, unlike a request value, because it
  // was written in the template.
  EXPECT_EQ(scan("##$if$a=1?<$var name=x>:none##\n", {{"a", "1"}}), "[M]\n");
  EXPECT_EQ(macros, (std::vector<Macro>{{"var name=x", 1}}));
}

// ---- Request values that look like template syntax

TEST_F(CgiTemplate, ValuesOutsideMacrosAreWrittenEscaped) {
  // The value is escaped on its way to the page, and its "<$" does not start a macro.
  EXPECT_EQ(scan("<P>##x##</P>\n", {{"x", "<$debug>"}}), "<P>&lt;$debug&gt;</P>\n");
  EXPECT_TRUE(macros.empty());
  EXPECT_EQ(scan("<INPUT VALUE=\"##x##\">", {{"x", "\"'&<>"}}),
            "<INPUT VALUE=\"&quot;&#39;&amp;&lt;&gt;\">");
  // "<" of the template and "$" of a value open no macro.
  EXPECT_EQ(scan("<##x##", {{"x", "$var name=myurl>"}}), "<$var name=myurl&gt;");
  EXPECT_TRUE(macros.empty());
  // Nor does a value's "<" before the template's "$".
  EXPECT_EQ(scan("##x##$var>", {{"x", "<"}}), "&lt;$var>");
  EXPECT_TRUE(macros.empty());
}

struct InjectCase {
  const char* name;
  std::string templ;
  std::string value;
  std::string macro;  // the text the callback gets
  Pairs attrs;        // what the parser makes of it
};

// A value inside a quoted section has that section's quote character doubled, and the parser
// undoes this: a' b='c becomes a'' b=''c and is read back as one value. The other quote kind is
// left alone, and a ">" from a value does not end the macro, quoted or not.
TEST_F(CgiTemplate, ValuesInsideMacrosStayData) {
  const InjectCase cases[] = {
      {"single quote in a single-quoted value",
       "<$var f='##x##'>",
       "a' b='c",
       "var f='a'' b=''c'",
       {{"f", "a' b='c"}, {"macro", "var"}}},
      {"double quote in a double-quoted value",
       "<$var f=\"##x##\">",
       "a\" g=\"1",
       "var f=\"a\"\" g=\"\"1\"",
       {{"f", "a\" g=\"1"}, {"macro", "var"}}},
      {"other quote kind",
       "<$var f='##x##'>",
       "a\"b",
       "var f='a\"b'",
       {{"f", "a\"b"}, {"macro", "var"}}},
      {"greater-than in a quoted value",
       "<$var f='##x##' g=1>",
       "a>b<$c",
       "var f='a>b<$c' g=1",
       {{"g", "1"}, {"f", "a>b<$c"}, {"macro", "var"}}},
      {"greater-than outside quotes",
       "<$var f=##x##>",
       "a>b",
       "var f=a>b",
       {{"f", "a>b"}, {"macro", "var"}}},
      {"quote closing the template's section",
       "<$var f='##x##>' g=2>",
       "'",
       "var f='''>' g=2",
       {{"g", "2"}, {"f", "'>"}, {"macro", "var"}}},
      {"doubled quote in a value",
       "<$var f='##x##'>",
       "''",
       "var f=''''''",
       {{"f", "''"}, {"macro", "var"}}},
      {"name from the request",
       "<$var name=##x##>",
       "myurl",
       "var name=myurl",
       {{"name", "myurl"}, {"macro", "var"}}},
  };
  for (const InjectCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The page must be exactly one "[M]": a macro closed too early would leave the rest of its
    // text behind it.
    EXPECT_EQ(scan(c.templ, {{"x", c.value}}), "[M]");
    ASSERT_EQ(macros.size(), 1u);
    EXPECT_EQ(macros[0].text, c.macro);
    cgi_qlist attrs = cgi_parsespecial(macros[0].text.data());
    EXPECT_EQ(pairs_of(attrs.get()), c.attrs);
  }
}

TEST_F(CgiTemplate, MacroTextKeepsItsFirst19999Bytes) {
  std::string value(30000, 'v');
  scan("<$var f='##x##'>after", {{"x", value}});
  ASSERT_EQ(macros.size(), 1u);
  // The 7 bytes of "var f='" and 19992 of the 30000 letters are kept. The scan itself still
  // succeeds.
  EXPECT_EQ(macros[0].text.size(), 19999u);
  EXPECT_EQ(macros[0].text.substr(0, 7), "var f='");
}

TEST_F(CgiTemplate, MissingOrUnreadableTemplateFailsTheScan) {
  FILE* out = std::tmpfile();
  auto macro = [](FILE*, char*, const char*, int) {};
  EXPECT_EQ(cgi_special(out, dir.file("none.HTM").c_str(), macro, nullptr), 0);
  // A directory can be opened but not read, which reaches the second error message instead of the
  // first.
  EXPECT_EQ(cgi_special(out, dir.path().c_str(), macro, nullptr), 0);
  std::fclose(out);
  std::vector<std::string> lines = log.lines_after("error: ");
  ASSERT_EQ(lines.size(), 2u);
  // Only the start is compared, since the reason in the parentheses comes from the system.
  EXPECT_EQ(lines[0].rfind("unable to open '" + dir.file("none.HTM") + "' (", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("unable to read '" + dir.path() + "' (", 0), 0u) << lines[1];
}

// ---- The attribute parser

struct ParseCase {
  std::string text;
  bool parsed;
  Pairs attrs;        // from the head
  std::string error;  // the error line, when not parsed and one is given
};

// A key and its value are separated by "=" or white space, but not both. In "var name = uname" the
// "=" becomes the value of name, and uname is then the key without a value. Text without any word
// fails without an error line.
TEST_F(CgiTemplate, ParseSpecial) {
  const ParseCase cases[] = {
      {"", false, {}, ""},
      {" \t\r\n", false, {}, ""},
      {"var", true, {{"macro", "var"}}, ""},
      {"  var  ", true, {{"macro", "var"}}, ""},
      {"var name=uname", true, {{"name", "uname"}, {"macro", "var"}}, ""},
      {"var name uname", true, {{"name", "uname"}, {"macro", "var"}}, ""},
      {"var a=1 a=2", true, {{"a", "2"}, {"a", "1"}, {"macro", "var"}}, ""},
      {"var\tf=1\r\ng=2\n", true, {{"g", "2"}, {"f", "1"}, {"macro", "var"}}, ""},
      {"var ==f=1", true, {{"f", "1"}, {"macro", "var"}}, ""},
      {"var f=a=b", true, {{"f", "a=b"}, {"macro", "var"}}, ""},
      {"var f='x y' g=\"\"", true, {{"g", ""}, {"f", "x y"}, {"macro", "var"}}, ""},
      {"var f='it''s'", true, {{"f", "it's"}, {"macro", "var"}}, ""},
      {"var name = uname", false, {}, "invalid macro definition, missing value for key 'uname'"},
      {"var f='abc", false, {}, "invalid macro definition, missing endquote for key 'f'"},
      {"var f='abc'x", false, {}, "invalid macro definition, no trailing whitespace after key 'f'"},
      {"var f=", false, {}, "invalid macro definition, missing value for key 'f'"},
      {"var f= x", false, {}, "invalid macro definition, missing value for key 'f'"},
      {"var f", false, {}, "invalid macro definition, missing value for key 'f'"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    // The parser writes into its text, so each case works on a copy.
    std::string text = c.text;
    // The log grows over the whole loop, so only the lines added by this case count.
    size_t before = log.lines_after("error: ").size();
    cgi_qlist attrs = cgi_parsespecial(text.data());
    EXPECT_EQ(attrs != nullptr, c.parsed);
    EXPECT_EQ(pairs_of(attrs.get()), c.attrs);
    std::vector<std::string> errors = log.lines_after("error: ");
    if (c.error.empty()) {
      EXPECT_EQ(errors.size(), before);
    } else {
      ASSERT_EQ(errors.size(), before + 1);
      EXPECT_EQ(errors.back(), c.error);
    }
  }
}

TEST_F(CgiTemplate, ParsedTextReadsAsTheMacroName) {
  std::string text = "listtable table=device format='x'";
  ASSERT_NE(cgi_parsespecial(text.data()), nullptr);
  // Parsing happens in place and leaves a terminator after the first word, so the same buffer can
  // then be used as the macro name.
  EXPECT_STREQ(text.c_str(), "listtable");
}

TEST_F(CgiTemplate, TemplatePaths) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"HOME", "/h/HOME.HTM"},      {"sub/PAGE", "/h/sub/PAGE.HTM"}, {"a..b", "/h/a..b.HTM"},
      {"..", std::nullopt},         {"../etc/passwd", std::nullopt}, {"sub/../../x", std::nullopt},
      {"sub\\..\\x", std::nullopt}, {"x/..", std::nullopt},          {"/etc/passwd", std::nullopt},
      {"\\x", std::nullopt},        {"C:x", std::nullopt},
  };
  for (const auto& [name, path] : cases) {
    SCOPED_TRACE(name);
    // ".." is refused only as a whole path component, which is why "a..b" passes. A backslash
    // counts as a separator too, and absolute paths and drive prefixes give no path.
    EXPECT_EQ(cgi_templatepath("/h", name, "HTM"), path);
  }
}

}  // namespace
