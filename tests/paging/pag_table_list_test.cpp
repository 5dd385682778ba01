// Table listings: each table as its cache holds it, passwords masked for
// everyone an admin filter row does not permit, refusals and failures with
// an empty table of the listed format.
#include "tests/paging/pag_table_fixture.h"

namespace pag_test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Sends list requests through the fixture's list(), which reads the answer as two streams: the
// response rows, then the listed rows into the table kept for that kind. The tests check the
// returned outcomes first and the rows of listed_table() second, with listing_ok telling whether
// the second stream parsed. Refused and failed requests are expected to deliver that second stream
// as well, just without rows. Filters, rules and devices must be configured before the request
// they are meant to affect.
class List : public TableTest {};

struct ListCase {
  const char* action;
  pag_tablekind kind;
};

// An action must be paired with the kind it lists, because list() picks by kind the table format
// that the answer is parsed with.
const ListCase kTables[] = {
    {"listrule", pag_tablekind::rule},     {"listdevice", pag_tablekind::device},
    {"listalias", pag_tablekind::alias},   {"listregion", pag_tablekind::region},
    {"listfilter", pag_tablekind::filter},
};

TEST_F(List, EachTableAsCompiled) {
  // The rows keep the filter listing from being empty, and the admin row shows root the passwords
  // in clear; masked device rows would differ from the cache.
  configure("listrule permit\nadmin permit unixuname=^root$\n");
  for (const ListCase& c : kTables) {
    // cache_rows() fills and then empties the same table that list() reads into, so the expected
    // rows are copied out before the request.
    std::vector<std::string> expected = cache_rows(c.kind);
    ASSERT_FALSE(expected.empty()) << c.action;
    EXPECT_THAT(list(c.action, c.kind, "unixuname=root unixhost=ws9"),
                ElementsAre("0 total of " + std::to_string(expected.size()) + " entries"))
        << c.action;
    ASSERT_TRUE(listing_ok) << c.action;
    EXPECT_EQ(lines(listed_table(c.kind)), expected) << c.action;
  }
}

TEST_F(List, DeviceListingKeepsTheUnexpandedEntries) {
  // hal refers to class staff, so an expanding listing would add prefix=Hi to his row; the exact
  // match rules that out.
  configure_devices(devices_with("lastclass", "staff class prefix=Hi\n") +
                    "hal person class=staff driver=tapm number=5550008 pin=1008\n");
  list("listdevice", pag_tablekind::device);
  EXPECT_THAT(lines(listed_table(pag_tablekind::device)),
              Contains("hal person class=staff driver=tapm number=5550008 pin=1008"));
}

TEST_F(List, PasswordsMaskedUnlessAnAdministrator) {
  configure("admin permit unixuname=^root$\n");
  list("listdevice", pag_tablekind::device);
  std::vector<std::string> rows = lines(listed_table(pag_tablekind::device));
  // Without any row the loop below would pass having checked nothing.
  EXPECT_THAT(rows, Contains(HasSubstr("bob person")));
  for (const std::string& r : rows) {
    EXPECT_THAT(r, Not(HasSubstr("bobpw")));
    EXPECT_THAT(r, Not(HasSubstr("dflt1")));
  }
  // The mask has eight characters while bobpw has five, so it does not give away the length.
  EXPECT_THAT(rows, Contains("bob person driver=tapm number=5550002 pin=1002 password=********"));

  list("listdevice", pag_tablekind::device, "unixuname=root unixhost=ws9");
  EXPECT_THAT(lines(listed_table(pag_tablekind::device)),
              Contains("bob person driver=tapm number=5550002 pin=1002 password=bobpw"));
}

TEST_F(List, WithoutFilterRowsEveryoneSeesTheMask) {
  // The same root saw bobpw under an admin row, so the right comes from the filter and not from
  // the user name.
  list("listdevice", pag_tablekind::device, "unixuname=root unixhost=ws9");
  EXPECT_THAT(lines(listed_table(pag_tablekind::device)), Contains(HasSubstr("password=********")));
}

TEST_F(List, FilterDenialSendsAnEmptyTableOfTheListedFormat) {
  configure("listdevice deny unixuname=^eve$\n");
  EXPECT_THAT(list("listdevice", pag_tablekind::device, "unixuname=eve unixhost=ws5"),
              ElementsAre("10 request rejected, per filter (line 1)"));
  EXPECT_TRUE(listing_ok);
  EXPECT_THAT(lines(listed_table(pag_tablekind::device)), IsEmpty());
}

TEST_F(List, EmptyTable) {
  EXPECT_THAT(list("listfilter", pag_tablekind::filter), ElementsAre("0 empty table"));
  EXPECT_TRUE(listing_ok);
}

TEST_F(List, UnreadableCacheIsAnswered) {
  ASSERT_EQ(unlink(file("alias.cache").c_str()), 0);
  EXPECT_THAT(list("listalias", pag_tablekind::alias),
              ElementsAre("16 unable to read '" + spool + "/alias.cache'"));
  EXPECT_TRUE(listing_ok);
  EXPECT_THAT(lines(listed_table(pag_tablekind::alias)), IsEmpty());
}

TEST_F(List, ActionRuleFailureAnswersWithTheRule) {
  // The list request carries no id, so requiring one makes its action rule fail.
  configure("",
            "msg.action.list quorvalin.msg required=id optional=action optional=unixuname "
            "optional=unixhost");
  EXPECT_THAT(list("listregion", pag_tablekind::region),
              ElementsAre("16 rule msg.action.list: missing 'id' value"));
  EXPECT_TRUE(listing_ok);
  EXPECT_THAT(lines(listed_table(pag_tablekind::region)), IsEmpty());
}

TEST_F(List, ResponseRuleFailureEmptiesBothTables) {
  configure("",
            "msg.response.list quorvalin.msg required=id optional=action "
            "optional=unixuname optional=unixhost optional=server optional=tcpport "
            "optional=response optional=error");
  // Here the outcome row is dropped instead of turned into an error, yet both tables still arrive,
  // each empty.
  EXPECT_THAT(list("listregion", pag_tablekind::region), IsEmpty());
  EXPECT_TRUE(responses.received);
  EXPECT_TRUE(listing_ok);
  EXPECT_THAT(lines(listed_table(pag_tablekind::region)), IsEmpty());
}

}  // namespace
}  // namespace pag_test
