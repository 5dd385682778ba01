// Filters: evaluation order, calendar conditions at their edges (TZ=UTC and
// an injected clock), timeouts, priorities, patterns, addresses against the
// request's peer or the resolver, duplicates, and the row check.
#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "paging/pag_filterinternal.h"
#include "tests/paging/pag_fixture.h"

namespace pag_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;

// A moment in UTC.
time_t utc(int year, int month, int day, int hour = 12, int minute = 0, int second = 0) {
  // Value-initialised so that the fields not set below, tm_isdst among them, are zero when timegm
  // reads them.
  struct tm tm {};
  // struct tm counts years from 1900 and months from 0, so utc(2026, 12, 28) stores 126, 11 and
  // 28.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC whatever TZ says. That matters because kCalendar calls utc()
  // during static initialisation, before SetUp has set TZ.
  return timegm(&tm);
}

// What the injected hooks answer.
time_t clock_now = 0;
// Empty means the request has no connection behind it. The address condition then falls back to
// resolving the message's unixhost.
std::optional<in_addr> request_peer;
// The resolver's answer for any host name, in the order in which the addresses are to be tried.
std::vector<pag_hostaddr> resolved;
// 0 is success; any other value makes the look-up count as failed.
int resolve_result = 0;

// The hooks read the globals at each call, so a test can change an answer after SetUp has
// installed them, even between two evaluations.
time_t test_clock() { return clock_now; }
std::optional<in_addr> test_peer() { return request_peer; }
// The host name is ignored: a test picks it only for the message row and for the text it expects
// in the log.
int test_resolver(const char*, std::vector<pag_hostaddr>& addrs) {
  addrs = resolved;
  return resolve_result;
}

// inet_pton stores the address in network byte order, which is what in_addr holds.
in_addr ipv4(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a;
}
pag_hostaddr v4(const char* dotted) { return {AF_INET, ipv4(dotted)}; }
// Only the family matters here: the entry stands for an address the IPv4 patterns cannot be tried
// on, so its address part stays zero.
pag_hostaddr v6() { return {AF_INET6, {}}; }

// Gives each test a fixed clock, peer and resolver and two empty message tables. A test normally
// loads its rules with filters(), builds a row with message(), and passes it to evaluate(), which
// returns the action and leaves the deciding line in decided_line_.
class FilterTest : public PagTest {
 protected:
  void SetUp() override {
    PagTest::SetUp();
    // The calendar cases are written in UTC, so the process's local time must be UTC too. tzset
    // makes the C library take up the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    // Noon on a plain working day, for the tests that do not set a time. Message ages are also
    // counted back from this value.
    clock_now = utc(2026, 12, 28, 12);  // a Monday
    // These globals outlive a test, so they are cleared here to keep one test's peer or addresses
    // from reaching the next.
    request_peer.reset();
    resolved.clear();
    resolve_result = 0;
    pag_filtersetclock(test_clock);
    pag_filtersetpeer(test_peer);
    pag_filtersetresolver(test_resolver);
    // Both tables have the message format. The messages being evaluated go in one and the already
    // queued ones in the other, so that a message is not compared with itself in the duplicate
    // check.
    msgs_ = df_table(pag_format_msg, "test.msgs", 0);
    queue_ = df_table(pag_format_msg, "test.queue", 0);
  }
  void TearDown() override {
    // A null hook brings the built-in behaviour back, so nothing outside this fixture keeps
    // calling the test functions.
    pag_filtersetclock(nullptr);
    pag_filtersetpeer(nullptr);
    pag_filtersetresolver(nullptr);
    PagTest::TearDown();
  }

  // ASSERT_EQ leaves only this helper when it fails. The calling test goes on, with a filter table
  // that was not fully read.
  void filters(const std::string& text) {
    ASSERT_EQ(read_table(pag_table_filter, text, "filter.txt"), 0);
  }

  // A message row from text-table syntax (every message field is name=value).
  df_row* message(const std::string& line, tableindex t = -1) {
    // A non-static member cannot be a default argument, so -1 stands for msgs_.
    if (t < 0) t = msgs_;
    std::string errmsg;
    EXPECT_EQ(read_line(t, line.c_str(), errmsg), 0) << line << ": " << errmsg;
    df_row* prev = nullptr;
    // Rows are numbered from 1 and the line just read is the last one, so the row count is its
    // number. Earlier rows stay in the table.
    return df_findrow(t, df_tablerows(t), prev);
  }

  // The action of evaluating the row for the match kind.
  int evaluate(const df_row* row, pag_filtermatch match, tableindex qt = -1) {
    // Stays null when no filter row decides; the line is then recorded as 0, which no real row
    // has.
    const df_row* decided = nullptr;
    int action = pag_filter(msgs_, row, qt, pag_code(match), decided);
    decided_line_ = decided ? decided->linenum : 0;
    return action;
  }

  tableindex msgs_ = -1;
  tableindex queue_ = -1;
  // Overwritten by each evaluate(), so check it before the next call. It is the line in the filter
  // text, with comment lines counted.
  int decided_line_ = 0;
};

constexpr int kNomatch = pag_code(pag_filteraction::nomatch);
constexpr int kPermit = pag_code(pag_filteraction::permit);
constexpr int kDeny = pag_code(pag_filteraction::deny);
constexpr int kEscalate = pag_code(pag_filteraction::escalate);
constexpr int kExpire = pag_code(pag_filteraction::expire);

// ---- order of evaluation ----

TEST_F(FilterTest, NoRowOfTheKindDecidesNothing) {
  // The table has rows, but none for newmsg, so this differs from the empty table tested at the
  // end.
  filters("killmsg deny\nlock permit\n");
  // A non-null value that is never dereferenced. It proves that pag_filter itself clears the
  // pointer when nothing decides; starting from null would prove nothing.
  const df_row* decided = reinterpret_cast<const df_row*>(1);
  EXPECT_EQ(
      pag_filter(msgs_, message("deviceid=bob"), -1, pag_code(pag_filtermatch::newmsg), decided),
      kNomatch);
  EXPECT_EQ(decided, nullptr);
}

TEST_F(FilterTest, FirstRowWhoseConditionsAllHoldDecides) {
  filters(
      "newmsg deny deviceid=^ann$\n"
      "newmsg deny deviceid=^bob$ msg=never\n"
      "newmsg permit\n"
      "newmsg deny\n");
  EXPECT_EQ(evaluate(message("deviceid=bob msg=hello"), pag_filtermatch::newmsg), kPermit);
  EXPECT_EQ(decided_line_, 3);
  EXPECT_EQ(evaluate(message("deviceid=ann"), pag_filtermatch::newmsg), kDeny);
  EXPECT_EQ(decided_line_, 1);
}

// ---- calendar conditions ----

struct CalendarCase {
  // One condition, or several separated by spaces, as written in a filter row.
  const char* condition;
  time_t when;
  bool holds;
};

// Ranges include both ends: 6:00:00 still holds and 6:00:01 does not. Weekday 0 is Sunday and 6 is
// Saturday. In the dated window, 25 December at 18:00 lies between the two dates but outside the
// daily hours of 8:00 to 17:00, so it fails.
const CalendarCase kCalendar[] = {
    // Monday to Friday; 2026-12-27 is a Sunday.
    {"weekday=1-5", utc(2026, 12, 27, 23, 59, 59), false},
    {"weekday=1-5", utc(2026, 12, 28, 0, 0, 0), true},
    {"weekday=1-5", utc(2027, 1, 1, 23, 59, 59), true},
    {"weekday=1-5", utc(2027, 1, 2, 0, 0, 0), false},
    {"weekday=0,6", utc(2026, 12, 26), true},
    {"weekday=0,6", utc(2026, 12, 27), true},
    {"weekday=0,6", utc(2026, 12, 29), false},
    // Day of month, across the end of a month and of February.
    {"monthday=31", utc(2026, 12, 31, 23, 59, 59), true},
    {"monthday=31", utc(2027, 1, 1, 0, 0, 0), false},
    {"monthday=29", utc(2028, 2, 29), true},
    {"monthday=1-7,15", utc(2026, 12, 15), true},
    {"monthday=1-7,15", utc(2026, 12, 8), false},
    // Month 1..12, not 0..11.
    {"month=12", utc(2026, 12, 31, 23, 59, 59), true},
    {"month=12", utc(2027, 1, 1, 0, 0, 0), false},
    {"month=12", utc(2026, 11, 30, 23, 59, 59), false},
    {"month=1", utc(2027, 1, 1, 0, 0, 0), true},
    {"year=2026", utc(2026, 12, 31, 23, 59, 59), true},
    {"year=2026", utc(2027, 1, 1, 0, 0, 0), false},
    {"year=1970-2026,2030", utc(2030, 6, 1), true},
    // A night window written as two ranges on both sides of midnight.
    {"time=22:00-23:59:59,0:00-6:00", utc(2026, 12, 28, 21, 59, 59), false},
    {"time=22:00-23:59:59,0:00-6:00", utc(2026, 12, 28, 22, 0, 0), true},
    {"time=22:00-23:59:59,0:00-6:00", utc(2026, 12, 28, 23, 59, 59), true},
    {"time=22:00-23:59:59,0:00-6:00", utc(2026, 12, 29, 0, 0, 0), true},
    {"time=22:00-23:59:59,0:00-6:00", utc(2026, 12, 29, 6, 0, 0), true},
    {"time=22:00-23:59:59,0:00-6:00", utc(2026, 12, 29, 6, 0, 1), false},
    // A dated window: the daily hours on the days of its span only.
    {"time=2026/12/24+8:00-2026/12/26+17:00", utc(2026, 12, 25, 9), true},
    {"time=2026/12/24+8:00-2026/12/26+17:00", utc(2026, 12, 25, 18), false},
    {"time=2026/12/24+8:00-2026/12/26+17:00", utc(2026, 12, 27, 9), false},
    // Every condition of a row must hold.
    {"weekday=1 month=12 time=8:00-17:00", utc(2026, 12, 28, 16, 59), true},
    {"weekday=1 month=12 time=8:00-17:00", utc(2026, 12, 28, 17, 0, 1), false},
};

class CalendarTable : public FilterTest, public ::testing::WithParamInterface<CalendarCase> {};

TEST_P(CalendarTable, Edges) {
  const CalendarCase& c = GetParam();
  // With a single deny row, the deny action means that every condition held, and nomatch means
  // that at least one failed.
  filters(std::string("listmsgall deny ") + c.condition + "\n");
  // Set after SetUp, which put the clock at its default. The message carries no time of its own,
  // so the injected clock alone decides the case.
  clock_now = c.when;
  EXPECT_EQ(evaluate(message("action=listmsgall unixuname=ann"), pag_filtermatch::listmsgall),
            c.holds ? kDeny : kNomatch)
      << c.condition << " at " << asctime(gmtime(&c.when));
}

INSTANTIATE_TEST_SUITE_P(Filters, CalendarTable, ::testing::ValuesIn(kCalendar));

// ---- queue conditions: timeout and priority ----

TEST_F(FilterTest, TimeoutHoldsOnlyPastItsSeconds) {
  // The comparison is strict: an age of 601 seconds exceeds the timeout of 600 and expires, while
  // an age of exactly 600 does not.
  filters("queue expire timeout=600\n");
  EXPECT_EQ(evaluate(message("ts=" + std::to_string(clock_now - 601)), pag_filtermatch::queue),
            kExpire);
  EXPECT_EQ(evaluate(message("ts=" + std::to_string(clock_now - 600)), pag_filtermatch::queue),
            kNomatch);
}

// The priority is compared for equality, not as a threshold: a message of priority 3 does not
// match a row for priority 2.
TEST_F(FilterTest, PriorityMustBeEqual) {
  filters("queue escalate priority=2 escalate=boss escalate=bigboss\n");
  const df_row* row = message("priority=2");
  // Calls pag_filter directly because the deciding row itself is needed, to read its recipients;
  // evaluate() keeps only the line number.
  const df_row* decided = nullptr;
  EXPECT_EQ(pag_filter(msgs_, row, -1, pag_code(pag_filtermatch::queue), decided), kEscalate);
  ASSERT_NE(decided, nullptr);
  // The cursor starts at -1 and each call moves it to the next value of the repeated field. The
  // loop ends when the call returns 0, having collected the values in the order they were written.
  int cursor = -1;
  const char* value = nullptr;
  std::vector<std::string> recipients;
  while (df_getfieldsvalue(pag_table_filter, pag_field_filter_escalate, decided, cursor, value))
    recipients.emplace_back(value);
  EXPECT_THAT(recipients, ElementsAre("boss", "bigboss"));
  EXPECT_EQ(evaluate(message("priority=3"), pag_filtermatch::queue), kNomatch);
}

// A missing value is logged and fails just that row's condition, so evaluation reaches the
// unconditional third row. The errors come in the order of the filter rows: priority first, then
// ts.
TEST_F(FilterTest, QueueRowLackingPriorityOrTimeFailsThatConditionAndGoesOn) {
  filters(
      "queue escalate priority=1 escalate=boss\n"
      "queue escalate timeout=60 escalate=boss\n"
      "queue expire\n");
  quorv_test::LogCapture log;
  EXPECT_EQ(evaluate(message("deviceid=bob"), pag_filtermatch::queue), kExpire);
  EXPECT_EQ(decided_line_, 3);
  // The table's index is part of the logged text and is given out at run time, so the expected
  // text is built from msgs_.
  EXPECT_THAT(
      log.lines_after("error: "),
      ElementsAre("df_getfirstivalue(test.msgs(" + std::to_string(msgs_) + "),priority(17)) failed",
                  "df_getfirstivalue(test.msgs(" + std::to_string(msgs_) + "),ts(15)) failed"));
}

// ---- patterns ----

struct PatternCase {
  // The filter row's condition, tried against a message row given in the same name=value form.
  const char* condition;
  const char* message;
  bool holds;
};

// Enumerations are compared by their names, which is why display=0 fails on a person. Of a
// repeated field only the first value is tried: driver=snpp fails when tapm comes first. Patterns
// are regular expressions, so a literal dot is escaped, and in C++ the backslash is doubled.
const PatternCase kPatterns[] = {
    // Unanchored: a pattern matches anywhere in the text.
    {"deviceid=al", "deviceid=sally", true},
    {"deviceid=^al", "deviceid=sally", false},
    {"deviceid=^sally$", "deviceid=sally", true},
    // Case-sensitive.
    {"deviceid=Sally", "deviceid=sally", false},
    // A field the message lacks fails the condition.
    {"deviceid=.", "msg=hello", false},
    // Enumeration values by member name, integers in decimal, booleans as words.
    {"display=^person$", "deviceid=bob display=person", true},
    {"display=0", "deviceid=bob display=person", false},
    {"display=service", "display=service", true},
    {"driver=^tapm$", "driver=tapm driver=snpp", true},
    {"driver=snpp", "driver=tapm driver=snpp", false},  // the first value only
    {"baudrate=^9600$", "baudrate=9600", true},
    {"parity=even", "parity=even", true},
    {"snppport=^444$", "snppport=444", true},
    {"maxlen=^8", "maxlen=80", true},
    {"truncate=TRUE", "truncate=TRUE", true},
    {"truncate=TRUE", "truncate=FALSE", false},
    // The fields outside the device run.
    {"msg=down", "msg='server is down'", true},
    {"unixuname=^root$", "unixuname=root", true},
    {"unixhost=\\.example\\.org$", "unixhost=ws1.example.org", true},
    {"region=^east$", "region=east", true},
    {"lockdir=/var/lock", "lockdir=/var/lock", true},
    {"receipt=@", "receipt=ann@example.org", true},
    // Kill and list rows carry no message fields.
    {"deviceid=.", "action=killmsg unixuname=ann unixhost=ws1 id=17", false},
};

class PatternTable : public FilterTest, public ::testing::WithParamInterface<PatternCase> {};

// As in the calendar cases, the only row denies, so the action tells directly whether the pattern
// held.
TEST_P(PatternTable, Matches) {
  const PatternCase& c = GetParam();
  filters(std::string("newmsg deny ") + c.condition + "\n");
  EXPECT_EQ(evaluate(message(c.message), pag_filtermatch::newmsg), c.holds ? kDeny : kNomatch)
      << c.condition << " on " << c.message;
}

INSTANTIATE_TEST_SUITE_P(Filters, PatternTable, ::testing::ValuesIn(kPatterns));

TEST_F(FilterTest, BadPatternIsReportedAtEveryEvaluationAndFails) {
  filters(
      "# a comment\n"
      "newmsg deny deviceid=(\n"
      "newmsg permit\n");
  quorv_test::LogCapture log;
  // Evaluated twice to show that the failed pattern is not remembered silently: each pass logs it
  // again with the same text, and each still goes on to the permit row.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(evaluate(message("deviceid=bob"), pag_filtermatch::newmsg), kPermit);
    EXPECT_EQ(decided_line_, 3);
  }
  std::vector<std::string> reports = log.lines_after("error: ");
  ASSERT_THAT(reports, SizeIs(2));
  // Only the beginning is compared, because the rest is the regular expression library's own
  // wording.
  EXPECT_THAT(reports[0], HasSubstr("invalid regular expression '(' in filter table line 2: "));
  EXPECT_EQ(reports[0], reports[1]);
}

TEST_F(FilterTest, PatternTestedDirectly) {
  const df_row* row = message("deviceid=bob pagertype=numeric");
  EXPECT_EQ(pag_filterpattern(msgs_, row, pag_field_msg_pagertype, "^numeric$", 1), 1);
  // The message has no pin. Even a pattern that matches the empty string fails, so a missing field
  // is not treated as an empty one.
  EXPECT_EQ(pag_filterpattern(msgs_, row, pag_field_msg_pin, ".*", 1), 0);
  // EXPECT_EXIT runs the call in a child process, so the exit with code 1 does not end the test
  // program.
  EXPECT_EXIT(pag_filterpattern(msgs_, row, pag_field_msg_pin, nullptr, 1),
              ::testing::ExitedWithCode(1), "NULL 'pattern' parameter");
}

// ---- addresses ----

TEST_F(FilterTest, UnixipMatchesTheRequestPeerNotTheClaimedHost) {
  filters("killmsg deny unixip=^10\\.1\\.2\\.3$\nkillmsg permit\n");
  // The claimed host resolves to the denied address, the connection does not.
  resolved = {v4("10.1.2.3")};
  request_peer = ipv4("192.168.7.9");
  EXPECT_EQ(evaluate(message("action=killmsg unixhost=innocent"), pag_filtermatch::killmsg),
            kPermit);
  // The roles are swapped: now the connection comes from the denied address while the claimed host
  // resolves elsewhere, and the row denies.
  request_peer = ipv4("10.1.2.3");
  resolved = {v4("127.0.0.1")};
  EXPECT_EQ(evaluate(message("action=killmsg unixhost=innocent"), pag_filtermatch::killmsg), kDeny);
  // With a peer, no unixhost is needed.
  EXPECT_EQ(evaluate(message("action=killmsg"), pag_filtermatch::killmsg), kDeny);
}

TEST_F(FilterTest, UnixipWithoutAPeerResolvesTheUnixhost) {
  filters("queue expire unixip=^10\\.0\\.0\\.2$\n");
  resolved = {v6(), v4("10.0.0.1"), v4("10.0.0.2")};
  EXPECT_EQ(evaluate(message("unixhost=multi"), pag_filtermatch::queue), kExpire);
  resolved = {v4("10.0.0.1")};
  EXPECT_EQ(evaluate(message("unixhost=single"), pag_filtermatch::queue), kNomatch);
  // No unixhost, no address.
  EXPECT_EQ(evaluate(message("deviceid=bob"), pag_filtermatch::queue), kNomatch);
}

TEST_F(FilterTest, UnresolvableHostsAreReportedAndFail) {
  // The pattern matches the text of any address, so nomatch can only mean that there was no
  // address to try.
  filters("queue expire unixip=.\n");
  quorv_test::LogCapture log;
  resolve_result = -2;
  EXPECT_EQ(evaluate(message("unixhost=nowhere"), pag_filtermatch::queue), kNomatch);
  // The look-up now succeeds but yields no IPv4 address, which is reported with a message of its
  // own.
  resolve_result = 0;
  resolved = {v6()};
  EXPECT_EQ(evaluate(message("unixhost=sixonly"), pag_filtermatch::queue), kNomatch);
  EXPECT_THAT(log.lines_after("error: "),
              ElementsAre("invalid filter table unixhost value 'nowhere' (gethostname failed)",
                          "unexpected host address type for 'sixonly'"));
}

// Uses the real resolver, so the machine must resolve localhost to 127.0.0.1. The second pattern
// shows that the address is really compared and not just found.
TEST_F(FilterTest, SystemResolverFindsLocalhost) {
  pag_filtersetresolver(nullptr);
  const df_row* row = message("unixhost=localhost");
  EXPECT_EQ(pag_filterip(msgs_, row, "^127\\.0\\.0\\.1$", 1), 1);
  EXPECT_EQ(pag_filterip(msgs_, row, "^10\\.", 1), 0);
}

TEST_F(FilterTest, DefaultPeerIsTheServerLoopsWhichAProcessWithoutOneLacks) {
  // Only the peer hook goes back to its default; the test resolver stays. This process runs no
  // server loop, so there is no peer, and the match must come from the resolved 10.9.9.9.
  pag_filtersetpeer(nullptr);
  resolved = {v4("10.9.9.9")};
  EXPECT_EQ(pag_filterip(msgs_, message("unixhost=claimed"), "^10\\.9\\.9\\.9$", 1), 1);
}

// ---- duplicates ----

struct DupCase {
  // Also becomes part of the generated test name, so it must stay unique in the table.
  const char* name;
  const char* queued;  // without ts, which the case gives as an age
  // Seconds between the queued message and clock_now. A negative value leaves ts out of the queued
  // row.
  int age;
  const char* message;
  bool duplicate;
};

// All cases use a window of 300 seconds, whose end is included: an age of 300 is a duplicate and
// 301 is not. A person is compared by deviceid and text, the others by the fields their driver
// uses. That is why the tapd case matches although the queued row also carries a display and a
// deviceid. A region on either side rules a duplicate out.
const DupCase kDup[] = {
    {"person at the window", "deviceid=bob display=person msg=hi", 300,
     "deviceid=bob display=person msg=hi", true},
    {"person past the window", "deviceid=bob display=person msg=hi", 301,
     "deviceid=bob display=person msg=hi", false},
    {"other person", "deviceid=ann display=person msg=hi", 10, "deviceid=bob display=person msg=hi",
     false},
    {"other text", "deviceid=bob display=person msg=hello", 10,
     "deviceid=bob display=person msg=hi", false},
    {"message for a region", "deviceid=bob display=person msg=hi", 10,
     "deviceid=bob display=person msg=hi region=east", false},
    {"queued for a region", "deviceid=bob display=person msg=hi region=east", 10,
     "deviceid=bob display=person msg=hi", false},
    {"queued without time", "deviceid=bob display=person msg=hi", -1,
     "deviceid=bob display=person msg=hi", false},
    {"person against service", "deviceid=bob display=service driver=tapd pin=1 msg=hi", 10,
     "deviceid=bob display=person msg=hi", false},
    {"tapm", "driver=tapm number=5551234 pin=77 msg=hi", 10,
     "driver=tapm number=5551234 pin=77 msg=hi", true},
    {"tapm other number", "driver=tapm number=5559999 pin=77 msg=hi", 10,
     "driver=tapm number=5551234 pin=77 msg=hi", false},
    {"tapd", "driver=tapd pin=77 msg=hi display=service deviceid=acme", 10,
     "driver=tapd pin=77 msg=hi", true},
    {"tapd other driver", "driver=tapm number=1 pin=77 msg=hi", 10, "driver=tapd pin=77 msg=hi",
     false},
    {"snpp", "driver=snpp snpphost=h snppport=444 pin=7 msg=hi", 10,
     "driver=snpp snpphost=h snppport=444 pin=7 msg=hi", true},
    {"snpp other port", "driver=snpp snpphost=h snppport=445 pin=7 msg=hi", 10,
     "driver=snpp snpphost=h snppport=444 pin=7 msg=hi", false},
    {"touch", "driver=touch number=555 msg=911", 10, "driver=touch number=555 msg=911", true},
    {"queued lacking a field", "driver=touch msg=911", 10, "driver=touch number=555 msg=911",
     false},
    {"message without driver", "driver=touch number=555 msg=911", 10, "number=555 msg=911", false},
};

class DupTable : public FilterTest, public ::testing::WithParamInterface<DupCase> {};

TEST_P(DupTable, Check) {
  const DupCase& c = GetParam();
  std::string queued = c.queued;
  if (c.age >= 0) queued += " ts=" + std::to_string(clock_now - c.age);
  // A recent row that matches none of the cases comes first, so a duplicate is found only if the
  // check goes on past the first queued row.
  message("deviceid=first display=person msg=other ts=" + std::to_string(clock_now), queue_);
  message(queued, queue_);
  EXPECT_EQ(pag_dupcheck(msgs_, message(c.message), queue_, 300), c.duplicate ? 1 : 0);
}

// Test names may hold only letters, digits and underscores, so each other character is replaced:
// 'person at the window' becomes 'person_at_the_window'.
INSTANTIATE_TEST_SUITE_P(Filters, DupTable, ::testing::ValuesIn(kDup), [](const auto& info) {
  std::string n = info.param.name;
  // isalnum is undefined for negative values other than EOF, and plain char may be signed; hence
  // the cast.
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

TEST_F(FilterTest, DuptimeRowSuppressesRepeatsOnlyWithAQueue) {
  filters("newmsg deny duptime=300\nnewmsg permit\n");
  message("deviceid=bob display=person msg=hi ts=" + std::to_string(clock_now - 5), queue_);
  const df_row* row = message("deviceid=bob display=person msg=hi");
  EXPECT_EQ(evaluate(row, pag_filtermatch::newmsg, queue_), kDeny);
  EXPECT_EQ(evaluate(row, pag_filtermatch::newmsg, -1), kPermit);
}

// The message is for a person but lacks the deviceid that the comparison needs. The result is 'no
// duplicate' with one logged error, and the process goes on.
TEST_F(FilterTest, DupcheckOfADamagedMessageIsReportedNotFatal) {
  quorv_test::LogCapture log;
  message("deviceid=bob display=person msg=hi ts=" + std::to_string(clock_now), queue_);
  EXPECT_EQ(pag_dupcheck(msgs_, message("display=person msg=hi"), queue_, 300), 0);
  EXPECT_THAT(log.lines_after("error: "),
              ElementsAre("df_getfirstsvalue(test.msgs(" + std::to_string(msgs_) +
                          "),deviceid(19)) failed"));
}

// ---- the row check ----

struct RowCheckCase {
  // A whole filter row, as it would stand in the filter table's text.
  const char* line;
  const char* message;  // nullptr: accepted
};

// The cases tie actions and values to the match kind. Queue rows take escalate or expire, the
// other kinds deny or permit. In these cases duptime passes only with newmsg deny, priority and
// timeout only on queue rows, and recipients only with the escalate action. Patterns and calendar
// conditions pass on an admin row.
const RowCheckCase kRowCheck[] = {
    {"newmsg permit duptime=300", "'duptime' value not allowed here"},
    {"newmsg deny duptime=300", nullptr},
    {"newmsg escalate", "only 'deny' and 'permit' actions allowed here"},
    {"newmsg deny priority=1", "'priority' value not allowed here"},
    {"newmsg permit escalate=boss", "'escalate' value not allowed here"},
    {"queue permit", "only 'escalate' and 'expire' actions allowed here"},
    {"queue expire escalate=boss", "'escalate' value not allowed here"},
    {"queue escalate duptime=5", "'duptime' value not allowed here"},
    {"queue escalate escalate=boss priority=1 timeout=600 deviceid=^bob$", nullptr},
    {"queue expire timeout=86400", nullptr},
    {"killmsg deny duptime=5", "'duptime' value not allowed here"},
    {"lock deny timeout=5", "'timeout' value not allowed here"},
    {"listmsgall expire", "only 'deny' and 'permit' actions allowed here"},
    {"admin permit unixuname=^root$ unixip=^127\\. weekday=1-5 time=8:00-17:00", nullptr},
    {"unlock permit", nullptr},
};

class RowCheckTable : public FilterTest, public ::testing::WithParamInterface<RowCheckCase> {};

TEST_P(RowCheckTable, Combinations) {
  const RowCheckCase& c = GetParam();
  std::string errmsg;
  // The check runs while the row is being read, so a bad combination already makes read_line
  // return 2, before any evaluation.
  int rc = read_line(pag_table_filter, c.line, errmsg);
  if (c.message == nullptr) {
    EXPECT_EQ(rc, 0) << errmsg;
  } else {
    EXPECT_EQ(rc, 2) << c.line;
    // Compared as a substring, so text that the reader puts around the message does not matter.
    EXPECT_THAT(errmsg, HasSubstr(c.message));
  }
}

INSTANTIATE_TEST_SUITE_P(Filters, RowCheckTable, ::testing::ValuesIn(kRowCheck));

TEST_F(FilterTest, ClientModeAcceptsEveryRow) {
  // A global switch that turns the row check off. It must go back to 0 before the test ends, or
  // later tests in the process would accept bad rows. EXPECT_EQ does not return on failure, so the
  // reset is still reached.
  pag_client_mode = 1;
  std::string errmsg;
  // This row would otherwise be refused twice over: queue rows do not take permit, and duptime is
  // not allowed on them.
  EXPECT_EQ(read_line(pag_table_filter, "queue permit duptime=5", errmsg), 0) << errmsg;
  pag_client_mode = 0;
}

// A null row is a caller's mistake, not bad input, so it ends the process with code 1 instead of
// returning a result. Each call runs in a child process.
TEST_F(FilterTest, BrokenContractsAreInternalErrors) {
  const df_row* decided = nullptr;
  EXPECT_EXIT(pag_filter(msgs_, nullptr, -1, 0, decided), ::testing::ExitedWithCode(1),
              "NULL 'row' parameter");
  EXPECT_EXIT(pag_dupcheck(msgs_, nullptr, queue_, 1), ::testing::ExitedWithCode(1),
              "NULL 'row' parameter");
}

TEST_F(FilterTest, EmptyTableDecidesNothing) {
  EXPECT_EQ(evaluate(message("deviceid=bob"), pag_filtermatch::newmsg), kNomatch);
  EXPECT_EQ(decided_line_, 0);
}

}  // namespace
}  // namespace pag_test
