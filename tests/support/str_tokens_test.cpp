// The in-place tokenisers.
#include <cstring>

#include "tests/support/str_fixture.h"

namespace {

// Tests tokenisers that work inside the caller's buffer and return pointers into it. Those taking
// a position move it forward, so successive calls with the same variable walk through the text.
// Most cut a token off by writing a NUL over its delimiter, whereas str_scan writes nothing and
// marks the end only by the position. str_field takes no position and keeps its place between
// calls.
const char* BLANKS = " \t\r\n";

}  // namespace

TEST_F(StrTest, NextTokEndsAtTheLength) {
  tokbuf b("  ab  cd");
  size_t pos = 0;
  char* tok = nullptr;
  ASSERT_EQ(str_nexttok(b.data(), b.length(), BLANKS, pos, tok), 1);
  EXPECT_STREQ(tok, "ab");
  // The token fills bytes 2 and 3, the blank at 4 becomes its NUL, and the position moves on to 5.
  EXPECT_EQ(pos, 5u);
  ASSERT_EQ(str_nexttok(b.data(), b.length(), BLANKS, pos, tok), 1);
  EXPECT_STREQ(tok, "cd");
  EXPECT_EQ(pos, b.length() + 1);  // past the terminating NUL the last token overwrote
  EXPECT_EQ(str_nexttok(b.data(), b.length(), BLANKS, pos, tok), 0);
  // Called a second time because a position beyond the end must keep giving 0.
  EXPECT_EQ(str_nexttok(b.data(), b.length(), BLANKS, pos, tok), 0);
}

TEST_F(StrTest, NextSkipTokCutsAFieldName) {
  tokbuf b("  name = value");
  size_t pos = 0;
  char* tok = nullptr;
  ASSERT_EQ(str_nextskiptok(b.data(), b.length(), BLANKS, "=", pos, tok), 1);
  // The skip set applies only in front of the token. The blank before the = stays, so a caller
  // wanting the bare name has to trim it.
  EXPECT_STREQ(tok, "name ");
  EXPECT_STREQ(b.data() + pos, " value");
  tokbuf e(" x");
  pos = 0;
  ASSERT_EQ(str_nextskiptok(e.data(), e.length(), "", "=", pos, tok),
            1);  // empty skip set skips nothing
  EXPECT_STREQ(tok, " x");
}

TEST_F(StrTest, QuoteTok) {
  struct quote_case {
    const char* name;
    std::string text;
    const char* skip;
    const char* delim;
    // Expected results, tokens and positions of successive calls.
    std::vector<int> results;
    std::vector<std::string> tokens;
  };
  // Two quotes in a row inside a quoted token stand for one, and the other kind of quote needs no
  // doubling. With an empty skip set, a delimiter at the end still does not produce an extra empty
  // token.
  const quote_case cases[] = {
      {"quoted then plain", "'x y' z", BLANKS, BLANKS, {0, 0, 3}, {"x y", "z"}},
      {"unterminated", "'xyz", BLANKS, BLANKS, {1}, {"xyz"}},
      {"text after close", "'xy'z", BLANKS, BLANKS, {2}, {"xy"}},
      {"empty quoted", "\"\"", BLANKS, BLANKS, {0, 3}, {""}},
      {"doubled quote", "'it''s' x", BLANKS, BLANKS, {0, 0, 3}, {"it's", "x"}},
      {"doubled at end", "'a'''", BLANKS, BLANKS, {0, 3}, {"a'"}},
      {"other quote is literal", "\"it's\"", BLANKS, BLANKS, {0, 3}, {"it's"}},
      {"web: empty skip set", "a b", "", " \t\n\r", {0, 0, 3}, {"a", "b"}},
      {"web: trailing delimiter", "a ", "", " \t\n\r", {0, 3}, {"a"}},
      {"blank only", "   ", BLANKS, BLANKS, {3}, {}},
  };
  for (const auto& c : cases) {
    tokbuf b(c.text);
    // Kept in a variable because str_quotetok shortens it when it removes doubled quotes, and the
    // next call needs the new value.
    size_t length = b.length();
    size_t pos = 0;
    size_t t = 0;
    for (int want : c.results) {
      char* tok = nullptr;
      int got = str_quotetok(b.data(), length, c.skip, c.delim, pos, tok);
      ASSERT_EQ(got, want) << c.name;
      // Only 3 comes without a token; after the faults 1 and 2 the text found so far is still
      // compared.
      if (got != 3) {
        ASSERT_LT(t, c.tokens.size()) << c.name;
        EXPECT_EQ(std::string(tok), c.tokens[t++]) << c.name;
      }
    }
  }
}

TEST_F(StrTest, QuoteTokPositionsAndShrinkingLength) {
  tokbuf b("'x y' z");
  size_t length = b.length(), pos = 0;
  char* tok;
  ASSERT_EQ(str_quotetok(b.data(), length, BLANKS, BLANKS, pos, tok), 0);
  EXPECT_EQ(pos, 5u);  // on the blank after the closing quote
  tokbuf e("'xy'z");
  length = e.length();
  pos = 0;
  ASSERT_EQ(str_quotetok(e.data(), length, BLANKS, BLANKS, pos, tok), 2);
  // The character that caused the fault is not consumed: the position stays on it, so the caller
  // can see what followed the quote.
  EXPECT_EQ(e.data()[pos], 'z');

  // Each doubled quote shrinks the length in use by one and leaves a NUL at
  // the old end; the text after the token moves with it.
  const int n = 1000;
  // The text has 1 + 2000 + 1 + 5 = 2007 characters. The 1000 pairs shrink to 1000 quotes, so 1007
  // remain in use.
  std::string text = "'" + std::string(2 * n, '\'') + "' rest";
  tokbuf d(text);
  length = d.length();
  pos = 0;
  ASSERT_EQ(str_quotetok(d.data(), length, BLANKS, BLANKS, pos, tok), 0);
  EXPECT_EQ(std::string(tok), std::string(n, '\''));
  EXPECT_EQ(length, text.size() - n);
  EXPECT_STREQ(d.data() + pos, " rest");
  for (size_t i = length; i < text.size(); ++i) EXPECT_EQ(d.data()[i], '\0') << i;
  ASSERT_EQ(str_quotetok(d.data(), length, BLANKS, BLANKS, pos, tok), 0);
  EXPECT_STREQ(tok, "rest");
}

TEST_F(StrTest, LastTokAndScan) {
  tokbuf b("  a b c  ");
  size_t pos = 0;
  char* tok;
  ASSERT_EQ(str_lasttok(b.data(), b.length(), BLANKS, pos, tok), 1);
  // Everything up to the last nonblank is one token: inner blanks stay, and the first trailing
  // blank, at 7, is where it ends.
  EXPECT_STREQ(tok, "a b c");
  EXPECT_EQ(pos, 7u);
  tokbuf blank("   ");
  pos = 0;
  EXPECT_EQ(str_lasttok(blank.data(), blank.length(), BLANKS, pos, tok), 0);

  const std::string text = "12:30-14:00, x";
  tokbuf s(text);
  const char* ctok;
  pos = 0;
  ASSERT_EQ(str_scan(0, s.data(), s.length(), "/:+-, \t\r\n", pos, ctok), 1);
  EXPECT_EQ(std::string(ctok, static_cast<const char*>(s.data() + pos)), "12");
  // The position stops on the delimiter, which is left in the text, so the caller steps over it
  // before the next scan.
  ++pos;
  ASSERT_EQ(str_scan(0, s.data(), s.length(), "/:+-, \t\r\n", pos, ctok), 1);
  EXPECT_EQ(std::string(ctok, static_cast<const char*>(s.data() + pos)), "30");
  pos = 11;
  // With 1 as the first argument, delimiters in front are skipped: from the comma at 11 over the
  // blank to the x at 13.
  ASSERT_EQ(str_scan(1, s.data(), s.length(), ", \t", pos, ctok), 1);
  EXPECT_EQ(std::string(ctok, static_cast<const char*>(s.data() + pos)), "x");
  EXPECT_EQ(str_scan(1, s.data(), s.length(), ", \t", pos, ctok), 0);
  EXPECT_EQ(std::string(s.data()), text);  // nothing was written
}

TEST_F(StrTest, FieldKeepsEmptyFields) {
  struct field_case {
    const char* text;
    std::vector<std::string> fields;
  };
  // Each comma separates two fields, so there is always one field more than commas, and an empty
  // text is one empty field.
  const field_case cases[] = {
      {"x", {"x"}},
      {"x,", {"x", ""}},
      {"a,,b", {"a", "", "b"}},
      {"", {""}},
  };
  for (const auto& c : cases) {
    std::string copy = c.text;
    std::vector<std::string> got;
    // The first call passes the text and the later ones null to continue in it, as with strtok,
    // but neighbouring delimiters are not merged.
    for (char* f = str_field(copy.data(), ","); f; f = str_field(nullptr, ",")) got.push_back(f);
    EXPECT_EQ(got, c.fields) << c.text;
  }
  // Once the fields are used up, asking again still gives null.
  EXPECT_EQ(str_field(nullptr, ","), nullptr);
}
