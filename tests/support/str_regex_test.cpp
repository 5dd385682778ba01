// The process-wide expression and independent str_regex instances.
#include "support/str_regex.h"

#include "tests/support/str_fixture.h"

TEST_F(StrTest, ProcessRegex) {
  std::optional<std::string> err = "stale";
  ASSERT_EQ(str_recomp("^abc$", 1, err), 1);
  EXPECT_EQ(err, std::nullopt);
  EXPECT_EQ(str_reexec("ABC"), 1);
  EXPECT_EQ(str_reexec("abcd"), 0);

  // An empty expression is refused and the earlier one stays usable.
  EXPECT_EQ(str_recomp("", 0, err), 0);
  EXPECT_EQ(err, "empty (sub)expression");
  EXPECT_EQ(str_reexec("abc"), 1);

  // A bad expression leaves none (the regerror text is the library's own).
  EXPECT_EQ(str_recomp("(ab", 0, err), 0);
  ASSERT_TRUE(err.has_value());
  EXPECT_FALSE(err->empty());
  EXPECT_LT(err->size(), 256u);
  EXPECT_FALSE(str_havere());
  str_cleanup();
}

TEST_F(StrTest, InstancesAreIndependent) {
  str_regex a, b;
  std::optional<std::string> err;
  ASSERT_EQ(a.compile("^x+$", 0, err), 1);
  ASSERT_EQ(b.compile("y", 0, err), 1);
  EXPECT_EQ(a.match("xxx"), 1);
  EXPECT_EQ(a.match("XXX"), 0);
  EXPECT_EQ(b.match("xyx"), 1);
  str_regex moved = std::move(a);
  EXPECT_EQ(moved.match("x"), 1);
  EXPECT_EQ(b.compile("", 0, err), 0);  // refused; b keeps "y"
  EXPECT_EQ(b.match("y"), 1);
  EXPECT_EQ(b.compile("[", 0, err), 0);  // failed; b holds nothing now
  EXPECT_FALSE(b.compiled());
  EXPECT_EQ(b.match("y"), 0);
}
