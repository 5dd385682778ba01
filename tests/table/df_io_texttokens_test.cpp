// Bare tokens of a text table line, which the reader scans eight bytes at a
// time: a token ends at the first space, tab, CR or line feed wherever it
// falls in a word, and every other byte (control characters, bytes above
// 127) is part of it.
#include <string>
#include <vector>

#include "tests/table/df_io_fixture.h"

namespace {

using dfio_test::DfIoTest;

// A token of n bytes whose byte at `odd` (when inside) is c.
std::string token_of(size_t n, size_t odd, char c) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += i == odd ? c : static_cast<char>('a' + i % 26);
  return s;
}

TEST_F(DfIoTest, BareTokensEndAtTheFirstBlankWhereverItFalls) {
  const char kBlanks[] = {' ', '\t', '\r', '\n'};
  // Bytes at or near the blanks that are not blanks, and one above 127.
  const char kInside[] = {'\x01', '\x0b', '\x0c', '\x1f', '!', '\x7f', '\xe9'};
  for (size_t n : {1, 6, 7, 8, 9, 15, 16, 17, 24, 31}) {
    for (size_t odd = 0; odd < n; odd += (n > 9 ? 5 : 1)) {
      for (char c : kInside) {
        for (char blank : kBlanks) {
          const std::string a = token_of(n, odd, c);
          const std::string b = token_of(n + 3, n - odd, c);
          const std::string text = a + blank + b + blank + "x";
          SCOPED_TRACE(testing::Message() << "n " << n << " odd " << odd << " c " << int(c)
                                          << " blank " << int(blank));
          ASSERT_EQ(line(pair, text), DF_OK);
          df_row* r = nth(pair, df_tablesize(pair));
          const char* got = nullptr;
          ASSERT_EQ(df_getsvalue(pair, r, 0, got), 1);
          EXPECT_EQ(got, a);
          ASSERT_EQ(df_getsvalue(pair, r, 1, got), 1);
          EXPECT_EQ(got, b);
        }
      }
    }
  }
}

// An option's bare value likewise, also when it ends the line.
TEST_F(DfIoTest, BareOptionValuesEndAtTheFirstBlankOrTheLineEnd) {
  for (size_t n : {1, 7, 8, 9, 16, 17, 40}) {
    for (const char* after : {"", " ", "\t", "\r", " many=x"}) {
      const std::string value = token_of(n, n / 2, '\x02');
      const std::string name = "t" + std::to_string(df_tablesize(all));
      SCOPED_TRACE(name);
      ASSERT_EQ(line(all, name + " 1 str=" + value + after), DF_OK);
      df_row* r = nth(all, df_tablesize(all));
      int cursor = 0;
      const char* got = nullptr;
      ASSERT_EQ(df_getfieldsvalue(all, f_str, r, cursor, got), 1);
      EXPECT_EQ(got, value);
    }
  }
}

// Option names are compared a word at a time and their '=' found in the
// first word: a name that differs from a field's in any one byte is no
// option, and the '=' is found wherever it stands.
TEST_F(DfIoTest, OptionNamesMatchOnlyWhole) {
  const struct {
    const char* name;
    const char* value;
  } kOptions[] = {{"str", "x"},     {"flag", "on"},    {"time", "1:00"}, {"nums", "1"},
                  {"color", "red"}, {"colors", "red"}, {"many", "x"},    {"password", "x"}};
  for (const auto& option : kOptions) {
    const std::string exact = option.name;
    SCOPED_TRACE(exact);
    std::string msg;
    EXPECT_EQ(line(all, "e_" + exact + " 1 " + exact + "=" + option.value, &msg), DF_OK) << msg;
    for (size_t i = 0; i < exact.size(); ++i) {
      std::string other = exact;
      other[i] = static_cast<char>(other[i] ^ 0x20);  // the other case, or a control
      EXPECT_EQ(line(all, "x 1 " + other + "=1", &msg), DF_INVALID);
      EXPECT_EQ(msg, "invalid option '" + other + "'");
    }
    // Longer and shorter by a byte.
    EXPECT_EQ(line(all, "x 1 " + exact + "_=1", &msg), DF_INVALID);
    EXPECT_EQ(msg, "invalid option '" + exact + "_'");
    EXPECT_EQ(line(all, "x 1 " + exact.substr(1) + "=1", &msg), DF_INVALID);
    EXPECT_EQ(msg, "invalid option '" + exact.substr(1) + "'");
  }
  // The '=' at every place of the first two words, and none at all.
  for (size_t n = 1; n <= 20; ++n) {
    const std::string name(n, 'q');
    std::string msg;
    EXPECT_EQ(line(all, "x 1 " + name + "=1", &msg), DF_INVALID);
    EXPECT_EQ(msg, "invalid option '" + name + "'");
    EXPECT_EQ(line(all, "x 1 " + name, &msg), DF_INVALID);
    EXPECT_EQ(msg, "invalid option '" + name + "'");
  }
}

}  // namespace
