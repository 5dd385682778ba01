// quorv -T: configuration tables with row numbers, the client's region
// table, and persons, services and expanded aliases through the listing
// keys of quorv.cf.
#include <gtest/gtest.h>

#include "tests/client/quorv_fixture.h"

namespace {

using quorv_client_test::answer_with;
using quorv_client_test::ClosedPort;
using quorv_client_test::QuorvRun;
using quorv_client_test::QuorvTest;

// Ten rows, matching the total that devices() announces: four persons, three service rows and
// three others. They stand out of alphabetical order so that a listing in sorted order proves a
// sort took place. Adding, dropping or moving a row can shift where the nameless person lands in
// TheListingKeysOfQuorvCf.
constexpr char DEVICES[] =
    "lastclass class\n"
    "quorvd daemon name='Server'\n"
    "lastdaemon daemon\n"
    "zed person name='Zed Alpha'\n"
    "acme service name='Acme Paging'\n"
    "bob person name='Bob Smith'\n"
    "nobody person\n"
    "ann person name='Ann Jones'\n"
    "beta service name='Beta Net'\n"
    "lastservice service\n";

// Persons and services have no table of their own on the server. Both are picked out of the device
// listing, so the tests below feed the client the same rows for either word.
class ListTableTest : public QuorvTest {
 protected:
  // A listing answer has two parts in this order: a response with code 0, then the table rows
  // written in the device format.
  std::string devices() {
    return responses({{0, "total of 10 entries"}}) + stream_of(pag_format_device, DEVICES);
  }
};

TEST_F(ListTableTest, ATableIsPrintedWithRowNumbers) {
  const std::string regions = "east 10.0.0.1 4001 10\nwest 10.0.0.2 4002 20\n";
  // The two answers are used up in order, one per client run: the region table goes to the first
  // run and the empty filter table to the second.
  auto& s = use_server(
      {answer_with(responses({{0, "total of 2 entries"}}) + stream_of(pag_format_region, regions)),
       answer_with(responses({{0, "empty table"}}) + stream_of(pag_format_filter, ""))});
  QuorvRun r = quorv({"-T", "region"});
  EXPECT_EQ(r.status, 0);
  // Raw tables number their rows from 1 and end lines with CR LF, unlike the person and service
  // listings, which end them with a bare LF.
  EXPECT_EQ(r.out, "1: east 10.0.0.1 4001 10\r\n2: west 10.0.0.2 4002 20\r\n");
  EXPECT_EQ(r.err, "");

  QuorvRun empty = quorv({"-T", "filter"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");
  // The outer list has one entry per request and the inner one that request's rows. Both runs
  // therefore asked once, with a single row naming the action and the requester.
  EXPECT_EQ(requests_of(s),
            (std::vector<std::vector<std::string>>{{"action=listregion " + requester()},
                                                   {"action=listfilter " + requester()}}));
}

TEST_F(ListTableTest, EveryTableWordSendsItsListing) {
  // The format is part of the case because the answer has to be streamed in the layout of the
  // table asked for, even when it holds no rows.
  const struct {
    const char* word;
    const char* action;
    formatindex* format;
  } cases[] = {
      {"rule", "listrule", &pag_format_rule},       {"device", "listdevice", &pag_format_device},
      {"alias", "listalias", &pag_format_alias},    {"region", "listregion", &pag_format_region},
      {"filter", "listfilter", &pag_format_filter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // A new server for each word keeps the recorded requests apart, so the comparison below sees
    // the one request of this round.
    auto& s = use_server({answer_with(responses({{0, "empty table"}}) + stream_of(*c.format, ""))});
    EXPECT_EQ(quorv({"-T", c.word}).status, 0);
    EXPECT_EQ(requests_of(s), (std::vector<std::vector<std::string>>{
                                  {std::string("action=") + c.action + " " + requester()}}));
  }
}

TEST_F(ListTableTest, TheClientRegionTableNeedsNoServer) {
  // Nobody listens on the port of the client's own region. Had the client tried to ask a server,
  // the run would have failed instead of ending with 0.
  ClosedPort down("127.0.0.1");
  use_regions("east 127.0.0.1 " + std::to_string(down.port()) + " 10\nwest 10.0.0.9 4001 5\n",
              "region east\n");
  QuorvRun r = quorv({"-T", "cregion"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1: east 127.0.0.1 " + std::to_string(down.port()) +
                       " 10\r\n2: west 10.0.0.9 4001 5\r\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(ListTableTest, PersonsAndServicesInTheirSortOrder) {
  // Two answers for two runs: the client fetches the device table anew for persons and again for
  // services.
  use_server({answer_with(devices()), answer_with(devices())});
  // Default sort and template: deviceid, "%deviceid% %name%".
  QuorvRun persons = quorv({"-T", "person"});
  EXPECT_EQ(persons.status, 0);
  // A person without a name keeps the template's literal blank, so the row reads "nobody " with
  // the blank before the line end.
  EXPECT_EQ(persons.out, "ann Ann Jones\nbob Bob Smith\nnobody \nzed Zed Alpha\n");
  // The lastservice marker is no service.
  QuorvRun services = quorv({"-T", "service"});
  EXPECT_EQ(services.status, 0);
  EXPECT_EQ(services.out, "acme Acme Paging\nbeta Beta Net\n");
  EXPECT_EQ(services.err, "");
}

TEST_F(ListTableTest, TheListingKeysOfQuorvCf) {
  // One answer for each of the three runs below. The second argument is configuration text that
  // goes into effect for all of them.
  use_server({answer_with(devices()), answer_with(devices()), answer_with(devices())},
             "personsort name\npersonformat %name% <%deviceid%>\n"
             "servicesort name\nserviceformat [%name%]\n");
  QuorvRun persons = quorv({"-T", "person"});
  EXPECT_EQ(persons.status, 0);
  // nobody has no name: it compares equal to every row (so do the section
  // markers), and the table engine's heap sort over the ten device rows
  // leaves it between bob and zed.  A stable or any other sort puts it
  // elsewhere; the place is part of the listing.
  const std::string out = persons.out;
  EXPECT_EQ(out, "Ann Jones <ann>\nBob Smith <bob>\n <nobody>\nZed Alpha <zed>\n");
  EXPECT_EQ(quorv({"-T", "person"}).out, out);  // and so again

  QuorvRun services = quorv({"-T", "service"});
  EXPECT_EQ(services.out, "[Acme Paging]\n[Beta Net]\n");
}

TEST_F(ListTableTest, ASortKeyThatNamesNoFieldEndsWith28) {
  // One wrong sort key for each listing that reads the device table; the alias listing has its own
  // case in TheAliasKeysOfQuorvCf.
  const struct {
    const char* option;
    const char* word;
  } cases[] = {{"personsort", "person"}, {"servicesort", "service"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    use_server({answer_with(devices())}, std::string(c.option) + " nosuchfield\n");
    QuorvRun r = quorv({"-T", c.word});
    EXPECT_EQ(r.status, 28);
    // The listing is all or nothing here: with a bad sort key no row is printed, not even
    // unsorted.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("***quorv error: invalid ") + c.option +
                         " option value 'nosuchfield'\r\n");
  }
}

// Built on ListTableTest because the expanded alias listing needs devices() as its first answer
// and the alias table as its second.
class ExpAliasTest : public ListTableTest {
 protected:
  // The total is just response text. TheAliasKeysOfQuorvCf streams two rows under the same "total
  // of 3 entries" and gets both listed.
  std::string aliases(const std::string& lines) {
    return responses({{0, "total of 3 entries"}}) + stream_of(pag_format_alias, lines);
  }
};

TEST_F(ExpAliasTest, EachAliasWithItsExpansion) {
  // The staff alias contains oncall, itself an alias, to exercise nested expansion. The empty
  // alias has no members at all.
  const std::string lines =
      "staff name='All staff' expand=oncall expand=ann\n"
      "oncall name='On call' expand=bob expand=zed\n"
      "empty name='Nobody yet'\n";
  auto& s = use_server({answer_with(devices()), answer_with(aliases(lines))});
  QuorvRun r = quorv({"-T", "expalias"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Aliases come out by identifier, but members keep the order of their expand values. For staff,
  // oncall is replaced in place by bob and zed, and ann follows; the name oncall itself is not
  // printed. An alias without members gets its heading line alone.
  EXPECT_EQ(r.out,
            "empty Nobody yet\n"
            "oncall On call\n\tbob\n\tzed\n"
            "staff All staff\n\tbob\n\tzed\n\tann\n");
  EXPECT_EQ(requests_of(s),
            (std::vector<std::vector<std::string>>{{"action=listdevice " + requester()},
                                                   {"action=listalias " + requester()}}));
}

TEST_F(ExpAliasTest, TheAliasKeysOfQuorvCf) {
  const std::string lines = "b name=Second expand=ann\na name=First expand=bob\n";
  // The heading follows aliasformat, with the parentheses and colon copied as literal text. The
  // member lines keep their tab form whatever the template says.
  use_server({answer_with(devices()), answer_with(aliases(lines))},
             "aliassort name\naliasformat %name% (%aliasid%):\n");
  QuorvRun r = quorv({"-T", "expalias"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "First (a):\n\tbob\nSecond (b):\n\tann\n");

  // A second call replaces both the server and the configuration, so the earlier aliassort and
  // aliasformat no longer apply.
  use_server({answer_with(devices()), answer_with(aliases(lines))}, "aliassort nosuchfield\n");
  QuorvRun bad = quorv({"-T", "expalias"});
  EXPECT_EQ(bad.status, 28);
  EXPECT_EQ(bad.err, "***quorv error: invalid aliassort option value 'nosuchfield'\r\n");
}

TEST_F(ExpAliasTest, AFailedDeviceListingEndsTheListing) {
  // One answer is enough, since the client gives up after the refused device listing and does not
  // go on to ask for aliases. Response code 2 turns into exit code 6.
  use_server({answer_with(responses({{2, "no right to list device table"}}) +
                          stream_of(pag_format_device, ""))});
  QuorvRun r = quorv({"-T", "expalias"});
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "***quorv error: no right to list device table\r\n");
}

using DebugTest = QuorvTest;

TEST_F(DebugTest, TheDebugLevelReachesTheClientAndTheLibraries) {
  use_regions("east 127.0.0.1 4001 10\n", "region east\n");
  // The quiet run is the baseline: with the same configuration and no -x, nothing reaches standard
  // error, so what the second run writes there comes from the debug level.
  QuorvRun quiet = quorv({"-T", "cregion"});
  EXPECT_EQ(quiet.err, "");
  // Level 6: the client's own operations and the paging library's calls.
  QuorvRun traced = quorv({"-x", "6", "-T", "cregion"});
  EXPECT_EQ(traced.status, 0);
  // Trace lines go to standard error, so the listing on standard output stays the same as without
  // -x.
  EXPECT_EQ(traced.out, "1: east 127.0.0.1 4001 10\r\n");
  // The search starts at the bracket that closes the trace prefix, which leaves the changing part
  // in front of it out of the comparison.
  EXPECT_NE(traced.err.find("] listcregion( )\r\n"), std::string::npos) << traced.err;
  EXPECT_NE(traced.err.find("] pag_clientinit("), std::string::npos) << traced.err;
}

}  // namespace
