// URL-form decoding and encoding, and the query list operations.
#include <gtest/gtest.h>

#include "tests/web/cgi_fixture.h"

namespace {

using quorv_test::list_of;
using quorv_test::Pairs;
using quorv_test::pairs_of;

// Each test gets its own fixture, so the packages are started and the captured log is fresh per
// test. Within one test the log keeps growing.
class CgiDecode : public quorv_test::CgiTest {};

// reports counts bad digits, not bad escapes: "%zz" holds two and so expects 2.
struct DecodeCase {
  std::string text;
  Pairs pairs;  // from the head: the last given first
  int reports;  // "invalid hex character" lines
};

TEST_F(CgiDecode, Cases) {
  // Decoding starts after the last "?", so "a=1?b=2" loses its first pair. An escape takes the
  // next two bytes whatever they are, and a bad digit adds nothing to its value: in "n=%2&m=1" the
  // "&" is taken as the second digit, giving byte 2 (not 0x20) and leaving "m=1" in the value. A
  // decoded byte 0 ends the name or value, which is why "%zz" gives an empty one.
  const DecodeCase cases[] = {
      {"a=1&b=2&a=3", {{"a", "3"}, {"b", "2"}, {"a", "1"}}, 0},
      {"x", {{"x", ""}}, 0},
      {"", {{"", ""}}, 0},
      {"=v", {{"", "v"}}, 0},
      {"a=1=2", {{"a", "1=2"}}, 0},
      {"a=1&", {{"", ""}, {"a", "1"}}, 0},
      {"&&", {{"", ""}, {"", ""}, {"", ""}}, 0},
      {"page?n=a+b%21", {{"n", "a b!"}}, 0},
      {"a=1?b=2", {{"b", "2"}}, 0},
      {"n=%4", {{"n", "\x04"}}, 0},
      {"n=%", {{"n", ""}}, 0},
      {"n=%00x", {{"n", ""}}, 0},
      {"n=ab%00cd&m=1", {{"m", "1"}, {"n", "ab"}}, 0},
      {"n%00x=1", {{"n", "1"}}, 0},
      {"n=%zz", {{"n", ""}}, 2},
      {"n=%2&m=1", {{"n", "\x02m=1"}}, 1},
      {"n=%3d%3D%26%2B%25", {{"n", "==&+%"}}, 0},
      {"%41%62=%ff%FE", {{"Ab", "\xFF\xFE"}}, 0},
      {"n=%%41",
       {{"n",
         "\x04"
         "1"}},
       1},  // "%" and "4" are the digits; "1" closes it
      {"a+b=c+d", {{"a b", "c d"}}, 0},
      {"n=\xFF\x80", {{"n", "\xFF\x80"}}, 0},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.text);
    // The log still holds the reports of earlier cases, so only the difference belongs to this
    // one.
    size_t before = log.lines_after("invalid hex character in ").size();
    cgi_qlist list = cgi_decode(c.text.c_str());
    EXPECT_EQ(pairs_of(list.get()), c.pairs);
    EXPECT_EQ(log.lines_after("invalid hex character in ").size() - before,
              static_cast<size_t>(c.reports));
  }
}

TEST_F(CgiDecode, BadEscapeReportsQuoteTheWholeText) {
  // One escape with two bad digits gives two identical lines.
  cgi_decode("n=%zz");
  EXPECT_EQ(log.lines_after("error: "),
            (std::vector<std::string>{"invalid hex character in 'n=%zz'",
                                      "invalid hex character in 'n=%zz'"}));
}

TEST_F(CgiDecode, BadEscapeReportsAreCappedPerDecode) {
  std::string text;
  // The 1000 bad escapes hold 2000 bad digits, far above the cap of 10 lines.
  for (int i = 0; i < 1000; ++i) text += "a=%zz&";
  cgi_qlist list = cgi_decode(text.c_str());
  std::vector<std::string> lines = log.lines_after("invalid hex character in '");
  ASSERT_EQ(lines.size(), 10u);
  // Each report quotes the first 200 bytes of the text.
  EXPECT_EQ(lines[0], text.substr(0, 200) + "'");
  // The cap silences reports but drops no pairs: 1000 of them, plus the empty one after the final
  // "&".
  EXPECT_EQ(pairs_of(list.get()).size(), 1001u);
  // The cap is per decode: the next one reports again.
  cgi_decode("n=%zz");
  // The 10 lines from before plus two for the new text.
  EXPECT_EQ(log.lines_after("invalid hex character in '").size(), 12u);
}

TEST_F(CgiDecode, NamesAndValuesKeepTheirFirst19999Bytes) {
  // The excess bytes are dropped up to the next separator and do not spill into another pair, so
  // "b=1" still decodes.
  std::string text = std::string(25000, 'n') + "=" + std::string(25000, 'v') + "&b=1";
  cgi_qlist list = cgi_decode(text.c_str());
  EXPECT_EQ(pairs_of(list.get()),
            (Pairs{{"b", "1"}, {std::string(19999, 'n'), std::string(19999, 'v')}}));
}

TEST_F(CgiDecode, ManyPairsFreeWithoutDeepRecursion) {
  std::string text;
  // Each entry holds the next one, so freeing the chain by nested destructors would go 300000
  // calls deep and could exhaust the stack.
  for (int i = 0; i < 300000; ++i) text += "a&";
  cgi_qlist list = cgi_decode(text.c_str());
  EXPECT_EQ(list->name, "");
  cgi_qlold(&list);
  EXPECT_EQ(list, nullptr);
}

TEST_F(CgiDecode, FindGivesTheValueGivenLast) {
  // Decoding puts each new pair at the head and the search runs from there, so it meets a=3 before
  // a=1. Names are compared with case.
  cgi_qlist list = cgi_decode("a=1&b=2&a=3&A=4");
  ASSERT_NE(cgi_qlfind("a", list.get()), nullptr);
  EXPECT_EQ(cgi_qlfind("a", list.get())->value, "3");
  EXPECT_EQ(cgi_qlfind("A", list.get())->value, "4");
  EXPECT_EQ(cgi_qlfind("c", list.get()), nullptr);
  EXPECT_EQ(cgi_qlfind("a", nullptr), nullptr);
}

TEST_F(CgiDecode, NewInsertsCopiesAtTheHead) {
  cgi_qlist list;
  std::string name = "n", value = "v";
  cgi_qlnew(name.c_str(), value.c_str(), &list);
  cgi_qlnew("m", "", &list);
  // Overwriting the caller's string after the insert would show up in the list if it had kept the
  // pointer.
  name = "changed";
  EXPECT_EQ(pairs_of(list.get()), (Pairs{{"m", ""}, {"n", "v"}}));
}

TEST_F(CgiDecode, StringEncodesFromTheHead) {
  cgi_qlist list = list_of({{"b", "x y"}, {"a", "1&2"}});
  EXPECT_EQ(cgi_string(list.get()), "b=x+y&a=1%262");
  // Control bytes and bytes above 0x7E become uppercase hex escapes, a space becomes "+", and "~"
  // stays as it is.
  list = list_of({{"k=%+", "\x01\x7F\xFF~ "}});
  EXPECT_EQ(cgi_string(list.get()), "k%3D%25%2B=%01%7F%FF~+");
  EXPECT_EQ(cgi_string(nullptr), "");
}

TEST_F(CgiDecode, StringDecodesBackInReverseOrder) {
  // The "&" inside a value must come back as data, not as a separator, and the pair with both
  // parts empty must survive as well. The order turns round because decoding inserts at the head.
  Pairs pairs{{"a", "1"}, {"b b", "x&y=z%"}, {"", ""}, {"c", "\xFF\x01"}};
  cgi_qlist list = list_of(pairs);
  cgi_qlist back = cgi_decode(cgi_string(list.get()).c_str());
  Pairs reversed(pairs.rbegin(), pairs.rend());
  EXPECT_EQ(pairs_of(back.get()), reversed);
}

TEST_F(CgiDecode, DumpMasksPasswords) {
  cgi_qlist list = list_of({{"a", "1"}, {"password", "s3cret"}, {"b", ""}});
  cgi_qldump(list.get());
  std::string text = log.text();
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  std::vector<std::string> lines = log.lines_after("cgi_qldump(");
  // The closing parenthesis belongs to the log line around each entry. The mask has eight stars
  // for a six-letter password, so it does not give away the length.
  EXPECT_EQ(lines, (std::vector<std::string>{"query list dump:)", "    a=1)",
                                             "    password=********)", "    b=)"}));
}

TEST_F(CgiDecode, TracesMaskPasswords) {
  // cgi_debug is a global, so it is raised only for the two calls that must trace.
  cgi_debug = 9;
  cgi_qlist list = cgi_decode("user=x&password=s3cret");
  cgi_qlnew("password", "other", &list);
  cgi_debug = 0;
  std::string text = log.text();
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_EQ(text.find("other"), std::string::npos);
  // Without this match the two checks above would also pass on an empty log.
  EXPECT_NE(text.find("cgi_decode(user=x&password=********)"), std::string::npos) << text;
}

using CgiDeath = CgiDecode;

TEST_F(CgiDeath, BrokenContractsAreInternalErrors) {
  cgi_qlist list;
  // EXPECT_EXIT matches what the child process writes to standard error, so the log has to be sent
  // there before the failing call.
  auto dies = [](auto&& call) {
    quorv_test::log_to_stderr();
    call();
  };
  EXPECT_EXIT(dies([&] { cgi_qlnew(nullptr, "v", &list); }), testing::ExitedWithCode(1),
              "internal error: \\[cgi_qlnew\\] key parameter is NULL");
  EXPECT_EXIT(dies([&] { cgi_qlnew("n", nullptr, &list); }), testing::ExitedWithCode(1),
              "value parameter is NULL");
  EXPECT_EXIT(dies([] { cgi_decode(nullptr); }), testing::ExitedWithCode(1),
              "qs parameter is NULL");
  // The flag is cleared in the child process only; the parent's package stays initialized for
  // TearDown.
  EXPECT_EXIT(dies([] {
                cgi_initialized = false;
                cgi_decode("a");
              }),
              testing::ExitedWithCode(1), "\\[cgi_decode\\] package not initialized");
}

}  // namespace
