// Option names longer than one word: the reader compares a name of 9 to 16
// bytes in two overlapping words and a longer one byte by byte, so every
// byte of such a name must count, and names that share a first or a last
// word must still find their own field.
#include <string>
#include <vector>

#include "tests/table/df_io_fixture.h"

namespace {

using dfio_test::DfIoTest;

class DfIoLongNamesTest : public DfIoTest {
 protected:
  void SetUp() override {
    DfIoTest::SetUp();
    fmt_ = df_format("t.long", 40, nullptr, nullptr);
    df_sfield(fmt_, "key", COLUMN, 0, 0, 0, 0, nullptr, "");
    // Names of 9..24 bytes that share their first eight bytes, and two
    // pairs that differ only in the first or in the last byte.
    for (size_t n = 9; n <= 24; ++n) names_.push_back(name_of(n));
    names_.push_back("Aixteen_chars_xx");
    names_.push_back("aixteen_chars_xx");
    names_.push_back("sixteen_chars_xA");
    names_.push_back("sixteen_chars_xa");
    for (const std::string& name : names_)
      fields_.push_back(df_sfield(fmt_, name.c_str(), NAMEVALUE, 1, 0, 1, 0, nullptr, ""));
    df_formatcheck(fmt_);
    table_ = df_table(fmt_, "long", 0);
  }

  // "optionsXYZ..." cut to n bytes: every name starts with the same word.
  static std::string name_of(size_t n) {
    std::string s = "options_";
    for (size_t i = 0; s.size() < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
  }

  bool is_name(const std::string& s) const {
    for (const std::string& n : names_)
      if (n == s) return true;
    return false;
  }

  formatindex fmt_ = -1;
  tableindex table_ = -1;
  std::vector<std::string> names_;
  std::vector<fieldindex> fields_;
};

TEST_F(DfIoLongNamesTest, EachLongNameReachesItsOwnField) {
  for (size_t k = 0; k < names_.size(); ++k) {
    SCOPED_TRACE(names_[k]);
    std::string msg;
    const std::string value = "v" + std::to_string(k);
    ASSERT_EQ(line(table_, "r" + std::to_string(k) + " " + names_[k] + "=" + value, &msg), DF_OK)
        << msg;
    df_row* r = nth(table_, df_tablesize(table_));
    for (size_t j = 0; j < names_.size(); ++j) {
      int cursor = 0;
      const char* got = nullptr;
      EXPECT_EQ(df_getfieldsvalue(table_, fields_[j], r, cursor, got), j == k ? 1 : 0) << names_[j];
      if (j == k) {
        EXPECT_EQ(std::string(got), value);
      }
    }
  }
}

TEST_F(DfIoLongNamesTest, ALongNameWithAnyOneByteChangedIsNoOption) {
  for (const std::string& name : names_) {
    for (size_t i = 0; i < name.size(); ++i) {
      std::string other = name;
      other[i] = other[i] == 'q' ? 'r' : 'q';
      if (is_name(other)) continue;
      SCOPED_TRACE(other);
      std::string msg;
      EXPECT_EQ(line(table_, "x " + other + "=1", &msg), DF_INVALID);
      EXPECT_EQ(msg, "invalid option '" + other + "'");
    }
  }
}

}  // namespace
