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
  int cases = 0;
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
          ++cases;
        }
      }
    }
  }
  EXPECT_GT(cases, 0);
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

}  // namespace
