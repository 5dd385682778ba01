// Long messages: the legend length, the next cut, and the split step's
// truncation, refusals, parts and legends as the queued files show them.
#include <gmock/gmock.h>

#include <cstring>

#include "tests/paging/pag_server_fixture.h"

namespace pag_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// ---- pure helpers ----

TEST(SplitHelpers, Digits) {
  const std::pair<int, int> cases[] = {{-5, 1}, {0, 1},   {1, 1},     {9, 1},          {10, 2},
                                       {99, 2}, {100, 3}, {99999, 5}, {2147483647, 10}};
  for (auto [count, digits] : cases) EXPECT_EQ(pag_daemondigits(count), digits) << count;
}

TEST(SplitHelpers, Legend) {
  struct Case {
    int len, size, legend;
  };
  const Case cases[] = {
      {200, 80, 4},    // 3 parts of 76
      {80, 80, 4},     // one part, still a legend
      {1, 5, 4},       // "-1/1" fits
      {1, 4, -1},      // the legend fills the part
      {0, 80, -1},     // nothing to split
      {200, 0, -1},    // no room
      {2000, 20, 8},   // 167 parts of 12
      {1000, 12, 8},   // the count grows with the legend: 250 parts of 4
      {2000, 10, -1},  // a legend of 10 leaves nothing
      {200, 2, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pag_daemonlegend(c.len, c.size), c.legend) << c.len << "/" << c.size;
}

TEST(SplitHelpers, NextSplit) {
  struct Case {
    const char* name;
    const char* text;
    int size;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"no separator", "aaaaabbbbbcc", 5, {"aaaaa", "bbbbb", "cc"}},
      {"exactly two parts", "aaaaabbbbb", 5, {"aaaaa", "bbbbb"}},
      {"cut after the blank", "aaa bbbbbb", 5, {"aaa ", "bbbbb", "b"}},
      {"last separator of the part", "a,b.cdefg", 5, {"a,b.", "cdefg"}},
      {"separator at the end of the part", "abcd!efgh", 5, {"abcd!", "efgh"}},
      {"each separator kind", "a;b?c!d", 2, {"a;", "b?", "c!", "d"}},
      {"rest shorter than a part", "ab cd", 10, {"ab cd"}},
      {"separator in a rest of exactly one part", "ab cd", 5, {"ab ", "cd"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    std::string part;
    const int len = static_cast<int>(std::strlen(c.text));
    for (int pos = 0; pos < len;) {
      pag_daemonnextsplit(pos, c.text, len, part, c.size);
      got.push_back(part);
    }
    EXPECT_THAT(got, ElementsAreArray(c.parts)) << c.name;
  }
}

// ---- the split step ----

class Split : public ServerTest {
 protected:
  // Sends one message to person with the extra settings and returns the
  // texts of the queued files in response order (or the outcome text).
  std::vector<std::string> send(const char* person, const std::string& settings,
                                const std::string& text) {
    df_empty(req);
    row(std::string("action=newmsg unixuname=ann unixhost=ws1 display=person deviceid=") + person +
        " " + settings + " msg='" + text + "'");
    serve();
    std::vector<std::string> out;
    for (df_row* r = df_nextrow(resp, nullptr); r != nullptr; r = df_nextrow(resp, r)) {
      std::string id = text_of(resp, r, pag_field_msg_id);
      if (text_of(resp, r, pag_field_msg_response) != "ok") {
        out.push_back(text_of(resp, r, pag_field_msg_error));
        continue;
      }
      df_empty(other);
      pag_msgread(file("J" + id).c_str(), other);
      out.push_back(text_of(other, df_nextrow(other, nullptr), pag_field_msg_msg));
      ids.push_back(std::stoi(id));
    }
    return out;
  }
  std::vector<int> ids;
};

TEST_F(Split, AlphanumericPartsWithLegends) {
  std::vector<std::string> parts = send("fred", "", std::string(200, 'a'));
  EXPECT_THAT(parts, ElementsAre(std::string(76, 'a') + "-1/3", std::string(76, 'a') + "-2/3",
                                 std::string(48, 'a') + "-3/3"));
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[1], ids[0] + 1);
  EXPECT_EQ(ids[2], ids[0] + 2);
}

TEST_F(Split, NumericPartsWithoutLegends) {
  EXPECT_THAT(send("gus", "", std::string(200, '1')),
              ElementsAre(std::string(80, '1'), std::string(80, '1'), std::string(40, '1')));
}

TEST_F(Split, CutsAtSeparators) {
  // Cuts after blanks make short parts: with ten of them the count needs two
  // digits, and every part still fits with its legend.
  std::string text;
  for (int i = 0; i < 12; ++i) text += std::string(70, 'w') + " ";
  std::vector<std::string> parts = send("fred", "", text);
  ASSERT_GE(parts.size(), 12u);
  for (size_t k = 0; k < parts.size(); ++k) {
    EXPECT_LE(parts[k].size(), 80u) << k;
    EXPECT_THAT(parts[k],
                HasSubstr("-" + std::to_string(k + 1) + "/" + std::to_string(parts.size())));
  }
}

TEST_F(Split, OutcomesTable) {
  struct Case {
    const char* name;
    const char* person;
    const char* settings;
    int length;
    std::vector<std::string> outcome;
  };
  const Case cases[] = {
      {"short enough", "fred", "", 80, {std::string(80, 'a')}},
      {"splitmax below maxlen truncates", "fred", "splitmax=50", 200, {std::string(80, 'a')}},
      {"truncate wins", "fred", "truncate=on", 200, {std::string(80, 'a')}},
      {"default maxlen truncates", "ann", "", 300, {std::string(250, 'a')}},
      {"too long without split",
       "ann",
       "truncate=off",
       300,
       {"message to ann rejected, length 300 > 250"}},
      {"legend overflow",
       "fred",
       "maxlen=2",
       200,
       {"message to fred rejected, message too long (legend overflow)"}},
      {"splitmax cuts first",
       "fred",
       "splitmax=100",
       200,
       {std::string(76, 'a') + "-1/2", std::string(24, 'a') + "-2/2"}},
      {"splitmax 0 is the length",
       "fred",
       "splitmax=0",
       100,
       {std::string(76, 'a') + "-1/2", std::string(24, 'a') + "-2/2"}},
      {"numeric part size 0",
       "gus",
       "maxlen=0",
       20,
       {"message to gus rejected, message too long (legend overflow)"}},
  };
  for (const Case& c : cases)
    EXPECT_THAT(send(c.person, c.settings, std::string(static_cast<size_t>(c.length), 'a')),
                ElementsAreArray(c.outcome))
        << c.name;
}

TEST_F(Split, PrefixAndPostfix) {
  EXPECT_THAT(send("ann", "prefix='From %from%: ' postfix=' [end]'", "hi"),
              ElementsAre("From ann@ws1: hi [end]"));
  // A numeric pager takes only a prefix of dial characters.
  EXPECT_THAT(send("gus", "prefix='%unixuname%:'", "123"), ElementsAre("123"));
  EXPECT_THAT(send("gus", "prefix='99*' postfix='#'", "123"), ElementsAre("99*123#"));
}

}  // namespace
}  // namespace pag_test
