// Aliases: value checks while reading, the whole-table check, expansion
// with repeats, diamonds and cycles, the cache, and the region order.
#include <gmock/gmock.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "io/dmn.h"
#include "tests/paging/pag_fixture.h"

namespace pag_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Persons p1..p4, a service s1 and a class c1; regions east and west.
constexpr char kDevices[] =
    "c1 class\n"
    "s1 service\n"
    "p1 person\n"
    "p2 person\n"
    "p3 person\n"
    "p4 person\n";
constexpr char kRegions[] =
    "east hostA 4001 10\n"
    "west hostC 4001 1\n";

// The device and region tables are filled before each test because reading an alias row checks its
// id against the devices and the region part of its members against the regions.
class AliasTest : public PagTest {
 protected:
  void SetUp() override {
    PagTest::SetUp();
    ASSERT_EQ(read_table(pag_table_device, kDevices, "device.txt"), 0);
    ASSERT_EQ(read_table(pag_table_region, kRegions, "region.txt"), 0);
  }

  // Reads the alias table; the df_read status.
  int aliases(const std::string& text) { return read_table(pag_table_alias, text, "alias.txt"); }

  static std::vector<std::string> expansion(const char* aliasid) {
    const pag_expandlist* list = pag_alias(aliasid);
    if (list == nullptr) return {"<none>"};
    return *list;
  }

  // Finds the row by alias id and returns the data object attached to it, which holds the cached
  // list and its expanded flag. The result is null for a missing row or a row without such data,
  // and the callers dereference it unchecked.
  static const pag_aliasdata* data(const char* aliasid) {
    df_row* cursor = nullptr;
    EXPECT_EQ(
        df_findrowcol(pag_table_alias, pag_field_alias_aliasid, cursor, 0, aliasid, 0, 0, 0, 0, 0),
        DF_OK);
    return cursor ? dynamic_cast<const pag_aliasdata*>(cursor->data.get()) : nullptr;
  }
};

// ---- expansion ----

struct ExpandCase {
  const char* name;
  const char* table;
  const char* alias;
  std::vector<std::string> members;
};

// Each table is read afresh and one alias of it looked up. In the diamond, A meets B first, which
// brings p1 and p2 from D and then its own p3; C brings D's members again, which add nothing, and
// then p4, hence p1, p2, p3, p4.
const ExpandCase kExpand[] = {
    // p2 once, in first-seen order; an id@region address is a member itself.
    {"nested",
     "A expand=p1 expand=B expand=p2\nB expand=p2 expand=r@east\n",
     "A",
     {"p1", "p2", "r@east"}},
    {"inner alias alone",
     "A expand=p1 expand=B expand=p2\nB expand=p2 expand=r@east\n",
     "B",
     {"p2", "r@east"}},
    // A diamond: D reached through B and through C contributes to both.
    {"diamond",
     "A expand=B expand=C\nB expand=D expand=p3\nC expand=D expand=p4\nD expand=p1 expand=p2\n",
     "A",
     {"p1", "p2", "p3", "p4"}},
    {"cycle", "A expand=p1 expand=B\nB expand=p2 expand=A\n", "A", {"p1", "p2"}},
    {"self reference", "A expand=A expand=p1\n", "A", {"p1"}},
    {"empty alias", "A name=nobody\n", "A", {}},
    // An alias defined after the one that names it.
    {"forward reference", "A expand=Z\nZ expand=p4 expand=p4\n", "A", {"p4"}},
    // Service and class entries are no members.
    {"service and class left out", "A expand=s1 expand=p1 expand=c1\n", "A", {"p1"}},
    {"exact comparison",
     "A expand=p1 expand=x@east expand=X@east expand=x@east\n",
     "A",
     {"p1", "x@east", "X@east"}},
    {"unknown alias", "A expand=p1\n", "nosuch", {"<none>"}},
};

class ExpandTable : public AliasTest, public ::testing::WithParamInterface<ExpandCase> {};

TEST_P(ExpandTable, MembersInFirstSeenOrder) {
  const ExpandCase& c = GetParam();
  ASSERT_EQ(aliases(c.table), 0);
  // The matcher compares the order as well as the members, so a list with the right ids in another
  // order fails.
  EXPECT_THAT(expansion(c.alias), ElementsAreArray(c.members));
}

INSTANTIATE_TEST_SUITE_P(Aliases, ExpandTable, ::testing::ValuesIn(kExpand), [](const auto& info) {
  // Test names may hold letters, digits and underscores only, so "inner alias alone" becomes
  // "inner_alias_alone". The cast in the loop matters because isalnum is undefined for negative
  // char values.
  std::string n = info.param.name;
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

TEST_F(AliasTest, DiamondExpandsTheSharedAliasOnceAndCachesEveryList) {
  ASSERT_EQ(aliases("A expand=B expand=C\n"
                    "B expand=D expand=p3\n"
                    "C expand=D expand=p4\n"
                    "D expand=p1 expand=nobody\n"),
            0);
  quorv_test::LogCapture log;
  // Raised after the table is read, so that the entries counted below come from the expansion, and
  // set back to 0 afterwards because the level is global.
  pag_debug = 7;
  // D gives p1 alone, as nobody is unknown; B adds p3 and C adds p4.
  EXPECT_THAT(expansion("A"), ElementsAre("p1", "p3", "p4"));
  pag_debug = 0;
  // D (line 4) is entered once, and its unknown member reported once.
  EXPECT_THAT(log.lines_after("pag_expandalias("), ::testing::Contains(">>> 4 >>>)").Times(1));
  EXPECT_THAT(log.lines_after("invalid deviceid/aliasid"), ::testing::SizeIs(1));
  // No list of the diamond was cut: each is cached whole.
  EXPECT_TRUE(data("C")->expanded);
  // C met D after B had already brought in p1, yet its own list must still begin with p1: a member
  // left out of A's list as a repeat is not left out of C's.
  EXPECT_THAT(data("C")->expand, ElementsAre("p1", "p4"));
  EXPECT_TRUE(data("B")->expanded);
  EXPECT_TRUE(data("D")->expanded);
}

TEST_F(AliasTest, ListCutByACycleIsNotCached) {
  ASSERT_EQ(aliases("A expand=p1 expand=B\nB expand=p2 expand=A\n"), 0);
  EXPECT_THAT(expansion("A"), ElementsAre("p1", "p2"));
  // A is where the walk began, so nothing was cut from its list and it can be kept.
  EXPECT_TRUE(data("A")->expanded);
  // B's list from A's expansion lacks A's members: B is expanded for itself.
  EXPECT_FALSE(data("B")->expanded);
  // B now starts with its own p2 and takes p1 from A, so the order differs from A's list.
  EXPECT_THAT(expansion("B"), ElementsAre("p2", "p1"));
  EXPECT_TRUE(data("B")->expanded);
}

TEST_F(AliasTest, MemberReachedTwiceInsideACycleIsExpandedOnce) {
  // R -> X -> R is a cycle; Y reaches X again while R is still expanded.
  ASSERT_EQ(aliases("R expand=X expand=Y\n"
                    "X expand=R expand=p1\n"
                    "Y expand=X expand=p2\n"),
            0);
  quorv_test::LogCapture log;
  pag_debug = 7;
  // X is cut at R and gives p1; Y meets X a second time, gains nothing new from it, and adds p2.
  EXPECT_THAT(expansion("R"), ElementsAre("p1", "p2"));
  pag_debug = 0;
  EXPECT_THAT(log.lines_after("pag_expandalias("), ::testing::Contains(">>> 2 >>>)").Times(1));
  // X lacks what R would have given it, and Y was built on that short list, so neither may be
  // marked as whole.
  EXPECT_FALSE(data("X")->expanded);
  EXPECT_FALSE(data("Y")->expanded);
  EXPECT_THAT(expansion("Y"), ElementsAre("p1", "p2"));
  // X names R first, and R's whole list p1, p2 is known from the look-up above. A fresh walk from
  // X would meet p2 through Y before X's own p1.
  EXPECT_THAT(expansion("X"), ElementsAre("p1", "p2"));
}

TEST_F(AliasTest, CutListIsExpandedAgainOnceItsCycleIsClosed) {
  // C's first list is cut at B; D meets C after B is done and must not
  // take that short list for the whole of C.
  ASSERT_EQ(aliases("A expand=B expand=D\n"
                    "B expand=C\n"
                    "C expand=B expand=p1\n"
                    "D expand=C expand=p2\n"),
            0);
  // A enters B, B enters C, and C is cut at B but gives p1. D then takes p1 through C and adds p2.
  EXPECT_THAT(expansion("A"), ElementsAre("p1", "p2"));
  EXPECT_TRUE(data("D")->expanded);
  EXPECT_THAT(data("D")->expand, ElementsAre("p1", "p2"));
  // The short and the whole list of C both hold just p1, so the members cannot show the
  // difference; this flag tells that C was expanded again.
  EXPECT_TRUE(data("C")->expanded);
}

TEST_F(AliasTest, SecondLookUpAnswersFromTheCacheWithoutReporting) {
  ASSERT_EQ(aliases("A expand=s1 expand=p1\n"), 0);
  quorv_test::LogCapture log;
  const pag_expandlist* first = pag_alias("A");
  EXPECT_THAT(log.lines_after("error: "),
              ElementsAre("alias table: invalid deviceid/aliasid 's1' ignored"));
  // The same pointer comes back, so the list is handed out in place and not rebuilt. A second
  // expansion would also have logged the complaint about s1 again, which the next check rules out.
  EXPECT_EQ(pag_alias("A"), first);
  EXPECT_THAT(log.lines_after("invalid deviceid/aliasid"), ::testing::SizeIs(1));
}

TEST_F(AliasTest, LongChainOfNestedAliases) {
  // Deeper than a recursive expander's stack would like.
  std::string text;
  const int depth = 3000;
  // Each alias names one person and the next alias: a0 has p1, a3 has p4, a4 has p1 again. After
  // four levels no new person turns up, so end@west at the very bottom proves that the walk went
  // all the way down.
  for (int i = 0; i < depth; ++i)
    text += "a" + std::to_string(i) + " expand=p" + std::to_string(i % 4 + 1) + " expand=a" +
            std::to_string(i + 1) + "\n";
  text += "a" + std::to_string(depth) + " expand=end@west\n";
  ASSERT_EQ(aliases(text), 0);
  EXPECT_THAT(expansion("a0"), ElementsAre("p1", "p2", "p3", "p4", "end@west"));
}

TEST_F(AliasTest, TableLoadedFromACacheStreamExpands) {
  // The daemons load the alias table from its cache file, not from text.
  dmn_init(0);
  ASSERT_EQ(aliases("A expand=p1 expand=B\nB expand=p2 expand=r@west\n"), 0);
  int fd = memfd_create("alias.cache", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(df_streamwrite(pag_table_alias, fd, nullptr), 1);
  // Emptied first, so that the rows expanded below can come from the stream alone.
  df_empty(pag_table_alias);
  // Writing left the file offset at the end; without the seek the reader would find no data.
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  ASSERT_EQ(df_streamread(pag_table_alias, fd), DF_OK);
  close(fd);
  dmn_cleanup();
  EXPECT_THAT(expansion("A"), ElementsAre("p1", "p2", "r@west"));
}

TEST_F(AliasTest, DumpShowsFlagsAndLists) {
  ASSERT_EQ(aliases("A expand=p1 expand=B\nB expand=p2 expand=A\nC expand=p3\n"), 0);
  // Only A is looked up. That touches B and leaves it the cut list p2 with expanded still 0, while
  // C stays untouched with an empty list, and the dump must tell these three states apart.
  pag_alias("A");
  quorv_test::LogCapture log;
  pag_aliasdump();
  EXPECT_THAT(
      log.lines_after("] pag_"),
      ElementsAre("aliasdump(alias table dump:)", "aliasdump(alias:A touched:1 expanded:1)",
                  "expanddump(expansion list dump:)", "expanddump(  [1]: p1)",
                  "expanddump(  [2]: p2)", "aliasdump(alias:B touched:1 expanded:0)",
                  "expanddump(expansion list dump:)", "expanddump(  [1]: p2)",
                  "aliasdump(alias:C touched:0 expanded:0)", "expanddump(expansion list dump:)"));
}

// ---- checks while reading ----

struct ReadCase {
  const char* line;
  const char* message;  // nullptr: accepted
};

// The row p1x shows that ids are compared whole: it begins like the device p1 and is still
// accepted. In "@nowhere" the part before the sign is empty, and the region is checked all the
// same.
const ReadCase kRead[] = {
    {"p1 expand=p2", "alias p1 already defined as device"},
    {"s1 expand=p2", "alias s1 already defined as device"},
    {"team expand=bob@north", "invalid region 'north' in 'bob@north'"},
    {"team expand=p1 expand=@nowhere", "invalid region 'nowhere' in '@nowhere'"},
    {"team expand=bob@east expand=ann@west", nullptr},
    // Members without "@" are judged by the whole-table check.
    {"team expand=undefined", nullptr},
    {"p1x expand=p1", nullptr},
};

class ReadTable : public AliasTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadTable, ValueChecks) {
  const ReadCase& c = GetParam();
  std::string errmsg;
  int rc = read_line(pag_table_alias, c.line, errmsg);
  if (c.message == nullptr) {
    EXPECT_EQ(rc, 0) << errmsg;
  } else {
    EXPECT_EQ(rc, 2);
    EXPECT_THAT(errmsg, HasSubstr(c.message));
  }
}

INSTANTIATE_TEST_SUITE_P(Aliases, ReadTable, ::testing::ValuesIn(kRead));

TEST_F(AliasTest, RefusedRowIsReportedWithFileAndLine) {
  quorv_test::LogCapture log;
  // The status reports the refused second row, yet the good first row stays in the table, as the
  // row count below shows.
  EXPECT_EQ(aliases("ok expand=p1\np2 expand=p1\n"), 2);
  EXPECT_THAT(log.text(), HasSubstr("line 2: alias p2 already defined as device"));
  EXPECT_EQ(df_tablerows(pag_table_alias), 1);
}

TEST_F(AliasTest, ClientModeAcceptsAndAttachesNothing) {
  pag_client_mode = 1;
  // This row breaks two rules at once, since p1 is a device and north is no region, and client
  // mode lets both pass.
  EXPECT_EQ(aliases("p1 expand=bob@north\n"), 0);
  df_row* prev = nullptr;
  EXPECT_EQ(df_findrow(pag_table_alias, 1, prev)->data, nullptr);
  // The mode is global; left on, it would switch off the checks in later tests of the same
  // process.
  pag_client_mode = 0;
}

// ---- the whole-table check ----

TEST_F(AliasTest, CheckReportsUndefinedMembersAndKeepsTheRows) {
  ASSERT_EQ(aliases("good expand=p1 expand=later expand=x@east\n"
                    "later expand=p2\n"
                    "bad expand=p1 expand=s1\n"
                    "worse expand=nosuch\n"),
            0);
  quorv_test::LogCapture log;
  // The result is 0 when something was reported and 1 for a good table. The member s1 does exist
  // as a device, but it is a service and so counts as undefined here, while later is fine although
  // its row comes after its use.
  EXPECT_EQ(pag_checkalias("alias.txt"), 0);
  EXPECT_THAT(log.lines_after("error: "),
              ElementsAre("file alias.txt line 3: alias 'bad' references undefined "
                          "deviceid/aliasid 's1'",
                          "file alias.txt line 4: alias 'worse' references undefined "
                          "deviceid/aliasid 'nosuch'"));
  EXPECT_EQ(df_tablerows(pag_table_alias), 4);
}

TEST_F(AliasTest, CheckAcceptsAGoodTable) {
  // A cycle is no fault for this check: both names are defined, and the expansion copes with the
  // loop.
  ASSERT_EQ(aliases("A expand=B expand=p1\nB expand=A expand=r@west\n"), 0);
  EXPECT_EQ(pag_checkalias("alias.txt"), 1);
}

TEST_F(AliasTest, CheckRowSeesARegionThatIsGone) {
  ASSERT_EQ(aliases("team expand=p1 expand=bob@west\n"), 0);
  // The region table reloaded without west.
  df_empty(pag_table_region);
  ASSERT_EQ(read_table(pag_table_region, "east hostA 4001 10\n", "region2.txt"), 0);
  df_row* prev = nullptr;
  std::string errmsg;
  // The row was valid when it was read, so the fault can only be found by checking it against the
  // present region table.
  EXPECT_EQ(pag_checkaliasrow(pag_table_alias, df_findrow(pag_table_alias, 1, prev), errmsg), 0);
  EXPECT_EQ(errmsg, "invalid region 'west' in 'bob@west'");
}

TEST_F(AliasTest, RowWithoutDataIsAnInternalError) {
  // Reading in client mode is what yields a row without attached data; the mode is off again
  // before the look-up.
  pag_client_mode = 1;
  ASSERT_EQ(aliases("A expand=p1\n"), 0);
  pag_client_mode = 0;
  // The exit happens in a child process, so the test program itself goes on.
  EXPECT_EXIT(pag_alias("A"), ::testing::ExitedWithCode(1), "aliasrow->data = NULL");
}

TEST_F(AliasTest, NullAliasidIsAnInternalError) {
  EXPECT_EXIT(pag_alias(nullptr), ::testing::ExitedWithCode(1), "NULL 'aliasid' parameter");
}

// ---- region order ----

std::vector<std::string> sorted_hosts() {
  std::vector<std::string> hosts;
  auto index = df_sort(pag_table_region, pag_cb_regionsort);
  // A sort that yields no index and one that yields an empty index both come back as an empty
  // list.
  if (!index) return hosts;
  for (const df_row* row : index->rows) {
    const char* host = nullptr;
    df_getsvalue(pag_table_region, row, pag_field_region_host, host);
    hosts.emplace_back(host);
  }
  return hosts;
}

TEST_F(AliasTest, RegionsSortByRegionThenPriority) {
  df_empty(pag_table_region);
  // The region decides before the priority: East comes first despite its 99, and west comes last
  // despite its 1. Only the two east rows are ordered by number, 10 before 20.
  ASSERT_EQ(read_table(pag_table_region,
                       "east hostB 4001 20\neast hostA 4001 10\nwest hostC 4001 1\n"
                       "East hostE 4001 99\n",
                       "region2.txt"),
            0);
  // Byte-wise: upper case sorts before lower case.
  EXPECT_THAT(sorted_hosts(), ElementsAre("hostE", "hostA", "hostB", "hostC"));
}

TEST_F(AliasTest, RegionTiesKeepTheTableOrder) {
  df_empty(pag_table_region);
  std::string text;
  std::vector<std::string> expected;
  // The forty rows have equal keys. Breaking ties by host name would put h10 before h2, and a sort
  // that isn't stable may keep a handful of rows in order by chance, so the number is large.
  for (int i = 0; i < 40; ++i) {
    text += "east h" + std::to_string(i) + " 4001 10\n";
    expected.push_back("h" + std::to_string(i));
  }
  // Added last but sorted first, which shows that the rows were really sorted and not merely
  // returned as read.
  text += "alpha first 4001 10\n";
  expected.insert(expected.begin(), "first");
  ASSERT_EQ(read_table(pag_table_region, text, "region2.txt"), 0);
  EXPECT_THAT(sorted_hosts(), ElementsAreArray(expected));
}

TEST_F(AliasTest, EmptyRegionTableSortsToNothing) {
  df_empty(pag_table_region);
  EXPECT_THAT(sorted_hosts(), IsEmpty());
}

}  // namespace
}  // namespace pag_test
