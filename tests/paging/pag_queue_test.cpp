// Transmitter queue steps against a spool directory in the test's folder:
// the driver filter, escalation with one and with two transmitters, expiry
// by keeptime under a moved clock, and the queue order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/paging/pag_spool_fixture.h"
#include "tests/testlib/log_capture.h"

namespace {

using pag_test::SpoolTest;

// An arbitrary fixed present. Ages in the tests are written as offsets from it, and the default ts
// of spool_message(), 999990000, lies 10000 seconds before it.
constexpr time_t kNow = 1000000000;
time_t clock_now = kNow;
// The clock hook takes a plain function, which cannot carry state, so the time it returns lives in
// clock_now, where a test can move it.
time_t test_clock() { return clock_now; }

// These values are joined with | to form the mask of drivers that a transmitter serves.
constexpr int kTouch = pag_code(pag_driver::touch);
constexpr int kSnpp = pag_code(pag_driver::snpp);
constexpr int kTapm = pag_code(pag_driver::tapm);
constexpr int kTapd = pag_code(pag_driver::tapd);

// The tests follow a transmitter's pass: spool_message() writes J files, scan() locks them with L
// files and loads them into queue, the steps work on queue, and unlock_all() releases what is
// left. A step that takes a row out of queue must also release its lock, because unlock_all()
// finds ids through queue alone.
class QueueTest : public SpoolTest {
 protected:
  void SetUp() override {
    SpoolTest::SetUp();
    // One test moves the clock forward, so it is set back for each test.
    clock_now = kNow;
    pag_filtersetclock(test_clock);
    // The table names matter: the exit tests below look for test.queue in the error text.
    queue = df_table(pag_format_msg, "test.queue", 0);
    newmsg = df_table(pag_format_msg, "test.newmsg", 0);
    templ = df_table(pag_format_msg, "test.templ", 0);
  }
  void TearDown() override {
    pag_filtersetclock(nullptr);
    // The debug level is a global that several tests raise, and it would otherwise change what
    // later tests log.
    pag_debug = 0;
    SpoolTest::TearDown();
  }

  // Spools J<id> from the text of a message row ("id=3 msg=hi driver=tapm
  // ..."); server, tcpport, msg and ts are added unless the text has them.
  void spool_message(const std::string& fields) {
    std::string line = fields;
    // The search includes a leading space so that a name matches only at the start of a field.
    // With uts=5 in the text, " ts=" is not found and the default ts is still added.
    for (std::string f : {"server=hub", "tcpport=1000", "msg=hello", "ts=999990000"})
      if ((" " + line).find(" " + f.substr(0, f.find('=') + 1)) == std::string::npos)
        line += " " + f;
    df_empty(other);
    std::string errmsg;
    ASSERT_EQ(read_line(other, line.c_str(), errmsg), 0) << line << ": " << errmsg;
    df_row* prev = nullptr;
    // The table was emptied before the line was read, so the new message is row 1.
    ASSERT_EQ(pag_msgqueuerow(spool.c_str(), other, df_findrow(other, 1, prev), 0), PAG_QUEUE_OK);
    df_empty(other);
  }
  // A delivered message of the driver with the last update uts.
  void spool_delivered(int id, const char* driver, time_t uts, const std::string& more = "") {
    // The number and pin are given for all drivers, so that callers need to name only what their
    // test is about.
    spool_message("id=" + std::to_string(id) + " status=delivered driver=" + driver +
                  " number=555 pin=1 uts=" + std::to_string(uts) + " " + more);
  }
  // One pass's scan: every free message locked into the queue.
  void scan() {
    // Emptying the queue releases no locks. A message still locked from an earlier scan is not
    // free and would be missed, so unlock_all() has to come before a second scan.
    df_empty(queue);
    pag_msgscan(spool.c_str(), queue, -1, 1);
  }
  // The end of a pass: every lock still held released.
  void unlock_all() {
    // The ids are read from queue, so the locks must be released before the table is emptied.
    for (int id : ids(queue)) pag_unlock(spool.c_str(), id);
    df_empty(queue);
  }
  void filters(const std::string& text) {
    // A failed ASSERT in a helper returns from the helper only; the calling test goes on with the
    // failure recorded.
    ASSERT_EQ(read_table(pag_table_filter, text, "filter.txt"), 0);
  }
  // The daemon entry of the transmitter, from a device-table line.
  void entry(const std::string& line) {
    std::string errmsg;
    ASSERT_EQ(read_line(pag_table_device, line.c_str(), errmsg), 0) << errmsg;
    df_row* prev = nullptr;
    // The line just read is the last row of the table, and its number equals the row count.
    pag_daemon_devicerow = df_findrow(pag_table_device, df_tablerows(pag_table_device), prev);
  }
  bool locked(int id) const { return has("L" + std::to_string(id)); }
  bool spooled(int id) const { return has("J" + std::to_string(id)); }
  // The values of a string field over the rows of t.
  static std::vector<std::string> texts(tableindex t, fieldindex fld) {
    std::vector<std::string> out;
    for (df_row* r = df_nextrow(t, nullptr); r != nullptr; r = df_nextrow(t, r)) {
      const char* v = nullptr;
      out.push_back(df_getfirstsvalue(t, fld, r, v) && v ? v : "<none>");
    }
    return out;
  }

  tableindex queue = -1, newmsg = -1, templ = -1;
};

// ---- driver filter ----

TEST_F(QueueTest, FilterKeepsForwardedAndServedMessagesAndReleasesTheRest) {
  spool_message("id=1 status=queued driver=touch number=555");
  spool_message("id=2 status=queued driver=snpp snpphost=h pin=1");
  spool_message("id=3 status=queued driver=tapm number=555 pin=1");
  spool_message("id=4 status=queued driver=tapd pin=1");
  // This message has a region and no driver. It is forwarded to another server, so the driver mask
  // does not apply to it.
  spool_message("id=5 status=queued region=west");
  scan();
  // Makes sure all five were locked and loaded, since a message missed by the scan would look like
  // one that was filtered out.
  ASSERT_EQ(df_tablerows(queue), 5);
  quorv_test::LogCapture log;
  pag_debug = 3;
  pag_queuefilter(queue, kTapm);

  std::vector<int> kept = ids(queue);
  // Sorted because the filter makes no promise about row order; only the set of kept ids matters.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<int>{3, 5}));
  for (int id : {1, 2, 4}) {
    EXPECT_FALSE(locked(id)) << id << " is left for the transmitter that serves it";
    EXPECT_TRUE(spooled(id)) << id;
  }
  EXPECT_TRUE(locked(3));
  EXPECT_TRUE(locked(5));
  std::vector<std::string> lines = log.lines_after("qtest error: ");
  std::sort(lines.begin(), lines.end());
  // Messages are named id_server_tcpport, so id 1 with the default server hub and port 1000 reads
  // 1_hub_1000.
  EXPECT_EQ(lines,
            (std::vector<std::string>{"message 1_hub_1000 ignored, touch delivery disabled",
                                      "message 2_hub_1000 ignored, snpp delivery disabled",
                                      "message 4_hub_1000 ignored, tapd delivery disabled"}));
}

TEST_F(QueueTest, FilterReportsIgnoredMessagesOnlyFromDebugLevelThree) {
  spool_message("id=1 status=queued driver=touch number=555");
  scan();
  quorv_test::LogCapture log;
  pag_debug = 2;
  // The mask holds two drivers and touch is neither of them, so the message must go.
  pag_queuefilter(queue, kSnpp | kTapd);
  // The row and its lock go at debug level 2 as they do at 3; the level decides just whether this
  // is reported.
  EXPECT_EQ(df_tablerows(queue), 0);
  EXPECT_FALSE(locked(1));
  EXPECT_EQ(log.text(), "");
}

TEST_F(QueueTest, FilterDropsInvalidRowsWithAnInternalError) {
  struct Case {
    const char* fields;
    const char* report;
  };
  // An empty report marks a valid row. The first row lacks an id, the second lacks a driver, and a
  // row with a region passes without one.
  const Case cases[] = {
      {"msg=hi driver=tapm", "invalid message: missing id"},
      {"id=7 msg=hi", "invalid message: missing driver"},
      {"id=8 driver=tapm", "invalid message: missing 'msg' value"},
      {"id=9 msg=hi region=west", ""},
      {"id=10 region=west", "invalid message: missing 'msg' value"},
  };
  // Here forwarded messages need their text as well.
  std::string rules = queue_rules();
  const size_t forward = rules.find("msg.queue.forward");
  // The replacement runs up to the end of the rule's line, leaving the other queue rules as they
  // were. Requiring msg here is what makes id=10 invalid although it is forwarded.
  rules.replace(forward, rules.find('\n', forward) - forward,
                "msg.queue.forward quorvalin.msg required=id required=region required=msg");
  df_empty(pag_table_rule);
  ASSERT_EQ(read_table(pag_table_rule, rules, "rule2.txt"), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    df_empty(queue);
    std::string errmsg;
    // Read straight into the queue, because spool_message() would add the values whose absence is
    // being tested.
    ASSERT_EQ(read_line(queue, c.fields, errmsg), 0) << errmsg;
    int32_t id = 0;
    df_row* prev = nullptr;
    const bool has_id = df_getfirstivalue(queue, pag_field_msg_id, df_findrow(queue, 1, prev), id);
    if (has_id) {
      // No scan took a lock for this row, so it is taken by hand to let the test see the filter
      // release it.
      ASSERT_EQ(pag_lock(spool.c_str(), id, 0), 1);
    }
    quorv_test::LogCapture log;
    // A wide mask, so that a row is dropped for being invalid and not for its driver.
    pag_queuefilter(queue, 15);
    if (*c.report == '\0') {
      EXPECT_EQ(df_tablerows(queue), 1);
      EXPECT_EQ(log.text(), "");
      continue;
    }
    EXPECT_EQ(df_tablerows(queue), 0);
    EXPECT_EQ(log.lines_after("internal error: [pag_queuefilter] "),
              std::vector<std::string>{c.report});
    if (has_id) {
      EXPECT_FALSE(locked(id)) << "released";
    }
  }
}

// ---- expiry ----

TEST_F(QueueTest, ExpiryRemovesDeliveredMessagesPastTheirKeeptime) {
  // The age must exceed keeptime: 3600 seconds against 3600 stays, while 3601 in the next message
  // goes.
  spool_delivered(1, "tapm", kNow - 3600, "keeptime=3600");  // exactly its keeptime old
  spool_delivered(2, "tapm", kNow - 3601, "keeptime=3600");
  spool_delivered(3, "tapm", kNow);      // default keeptime 0, delivered this second
  spool_delivered(4, "tapm", kNow - 1);  // one second later it goes
  spool_message("id=5 status=queued driver=tapm number=555 pin=1 uts=1");  // never expires
  scan();
  quorv_test::LogCapture log;
  pag_debug = 2;
  pag_queueexpire(queue);

  std::vector<int> kept = ids(queue);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<int>{1, 3, 5}));
  for (int id : {2, 4}) {
    // Expiry removes the message file as well as the lock. The driver filter, in contrast, leaves
    // the file for another transmitter.
    EXPECT_FALSE(spooled(id)) << id;
    EXPECT_FALSE(locked(id)) << id;
  }
  for (int id : {1, 3, 5}) {
    EXPECT_TRUE(spooled(id)) << id << " stays, visible to listings";
    EXPECT_TRUE(locked(id)) << id;
  }
  std::vector<std::string> lines = log.lines_after("notice: ");
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "message 2_hub_1000 expired, keeptime (3600 seconds) exceeded",
                       "message 4_hub_1000 expired, keeptime (0 seconds) exceeded"}));
}

TEST_F(QueueTest, ExpiryTakesTheEntrysKeeptimeForMessagesWithoutOne) {
  entry("quorvxmit1 daemon keeptime=60");
  // With the entry's 60 seconds, an age of 60 stays and 61 goes. Message 3 is also 61 seconds old
  // but is kept by its own keeptime of 100.
  spool_delivered(1, "tapm", kNow - 60);
  spool_delivered(2, "tapm", kNow - 61);
  spool_delivered(3, "tapm", kNow - 61, "keeptime=100");
  scan();
  pag_queueexpire(queue);
  std::vector<int> kept = ids(queue);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<int>{1, 3}));
  // The ages become 100 for message 1, past the entry's 60, and 101 for message 3, just past its
  // own 100. The queue is not scanned again, so expiry must judge the remaining rows by the
  // current clock.
  clock_now += 40;
  pag_queueexpire(queue);
  EXPECT_EQ(ids(queue), std::vector<int>{}) << "both past their keeptime now";
}

TEST_F(QueueTest, ExpiryKeepsMessagesThatWaitForTheirEscalation) {
  filters("queue escalate deviceid=^boss$ escalate=deputy\n");
  // Both messages are 100 seconds old with the default keeptime of 0, so age alone would remove
  // both. The filter match on boss is the only thing that holds message 1 back.
  spool_delivered(1, "tapm", kNow - 100, "deviceid=boss");
  spool_delivered(2, "tapm", kNow - 100, "deviceid=clerk");
  scan();
  pag_queueexpire(queue);
  EXPECT_EQ(ids(queue), std::vector<int>{1}) << "left for the transmitter that escalates";
  EXPECT_TRUE(spooled(1));
  EXPECT_FALSE(spooled(2));
}

// ---- escalation ----

TEST_F(QueueTest, EscalationSendsOnePersonMessagePerEscalateValueAndRemovesTheMessage) {
  filters("queue escalate deviceid=^boss$ escalate=deputy escalate=chief\n");
  spool_delivered(1, "tapm", kNow, "deviceid=boss msg='Boss: fire' unixuname=ann unixhost=ws1");
  // Matches the filter but has not been delivered, so it shows that the status counts. Message 3
  // is the reverse: delivered, but with no matching filter.
  spool_message("id=2 status=queued driver=tapm number=555 pin=1 deviceid=boss");
  spool_delivered(3, "tapm", kNow, "deviceid=clerk");
  scan();
  quorv_test::LogCapture log;
  pag_debug = 2;
  pag_queueescalate(queue, newmsg, templ);

  ASSERT_EQ(df_tablerows(newmsg), 2);
  EXPECT_EQ(texts(newmsg, pag_field_msg_deviceid), (std::vector<std::string>{"deputy", "chief"}));
  EXPECT_EQ(texts(newmsg, pag_field_msg_msg),
            (std::vector<std::string>{"Boss: fire", "Boss: fire"}));
  // The prefix and postfix are present and empty, not missing. The text already carries its
  // prefix, and since request values win over entries, the empty ones keep the server from adding
  // another.
  EXPECT_EQ(texts(newmsg, pag_field_msg_prefix), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(texts(newmsg, pag_field_msg_postfix), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(texts(newmsg, pag_field_msg_unixuname), (std::vector<std::string>{"ann", "ann"}));
  EXPECT_EQ(texts(newmsg, pag_field_msg_unixhost), (std::vector<std::string>{"ws1", "ws1"}));
  for (df_row* r = df_nextrow(newmsg, nullptr); r != nullptr; r = df_nextrow(newmsg, r)) {
    // Starting from -1 makes a missing value fail the comparison below.
    int action = -1, display = -1;
    df_getfirstevalue(newmsg, pag_field_msg_action, r, action);
    df_getfirstevalue(newmsg, pag_field_msg_display, r, display);
    EXPECT_EQ(action, pag_code(pag_msgaction::newmsg));
    EXPECT_EQ(display, pag_code(pag_display::person));
    // A priority in the request would keep the message out of an escalation group, as the
    // new-message tests show, so the row must not have one.
    EXPECT_LT(df_findfieldindex(newmsg, pag_field_msg_priority, r), 0)
        << "the server gives the request's own escalation group";
  }
  EXPECT_EQ(df_tablerows(templ), 0);

  std::vector<int> kept = ids(queue);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<int>{2, 3})) << "a queued message is never escalated";
  EXPECT_FALSE(spooled(1));
  EXPECT_FALSE(locked(1));
  // The original goes as soon as it has been escalated. It is 0 seconds old here, so its age would
  // not have removed it, yet the expired notice is logged too.
  EXPECT_EQ(
      log.lines_after("notice: "),
      (std::vector<std::string>{"message 1_hub_1000 escalated",
                                "message 1_hub_1000 expired, keeptime (0 seconds) exceeded"}));

  // The next pass finds nothing to escalate again.
  unlock_all();
  scan();
  pag_queueescalate(queue, newmsg, templ);
  EXPECT_EQ(df_tablerows(newmsg), 0);
}

TEST_F(QueueTest, EscalationEmptiesTheNewMessageTableFirst) {
  // A leftover row from an earlier pass would be sent again, so the step has to empty the table
  // even when there is nothing to escalate.
  df_addrow(newmsg, -1);
  scan();
  pag_queueescalate(queue, newmsg, templ);
  EXPECT_EQ(df_tablerows(newmsg), 0);
}

TEST_F(QueueTest, ForwardedMessagesAreNotEscalatedButGoWhenTheFilterSaysEscalate) {
  // The rule has no condition, so it matches the forwarded message too. The message is removed
  // without producing a request.
  filters("queue escalate escalate=deputy\n");
  spool_delivered(1, "tapm", kNow, "region=west");
  scan();
  pag_queueescalate(queue, newmsg, templ);
  EXPECT_EQ(df_tablerows(newmsg), 0);
  EXPECT_EQ(df_tablerows(queue), 0);
  EXPECT_FALSE(spooled(1));
}

// Two transmitters on one spool: the SNPP transmitter delivered the
// message, the tapm one holds the escalation lock.  Whoever scans first,
// the message is escalated exactly once.
TEST_F(QueueTest, TwoTransmittersEscalateADeliveredMessageOnce) {
  filters("queue escalate deviceid=^boss$ escalate=deputy\n");
  for (bool holder_first : {false, true}) {
    SCOPED_TRACE(holder_first ? "holder scans first" : "other scans first");
    // At 7200 seconds against a keeptime of 60 the message is long overdue, so the other
    // transmitter would delete it if expiry ignored the pending escalation.
    spool_delivered(1, "snpp", kNow - 7200, "deviceid=boss snpphost=h keeptime=60");
    int escalations = 0;
    auto other_pass = [&] {  // mask snpp, no escalation lock
      scan();
      pag_queuefilter(queue, kSnpp);
      pag_queueexpire(queue);
      unlock_all();
    };
    // Escalation has to run before the filter. The message was delivered by snpp, so the tapm mask
    // would drop it from the queue before it could be escalated.
    auto holder_pass = [&] {  // mask tapm, holds the escalation lock
      scan();
      pag_queueescalate(queue, newmsg, templ);
      // Added up here because the next escalation step empties newmsg.
      escalations += df_tablerows(newmsg);
      pag_queuefilter(queue, kTapm);
      pag_queueexpire(queue);
      unlock_all();
    };
    if (holder_first) {
      holder_pass();
      other_pass();
    } else {
      other_pass();
      EXPECT_TRUE(spooled(1)) << "kept for the holder, keeptime or not";
      holder_pass();
    }
    // Another round for both transmitters, which would raise the count if the message could be
    // escalated twice.
    other_pass();
    holder_pass();
    EXPECT_EQ(escalations, 1);
    EXPECT_FALSE(spooled(1));
    EXPECT_FALSE(locked(1));
  }
}

// ---- rows that lack what a step reads ----

TEST_F(QueueTest, ARowLackingWhatAStepReadsEndsTheProgram) {
  filters("queue escalate escalate=deputy\n");
  struct Case {
    const char* fields;
    // Lambdas without captures convert to this plain function pointer, so the queue tables are
    // passed in as arguments.
    void (*step)(tableindex queue, tableindex newmsg, tableindex templ);
    const char* report;
  };
  // The reports are regular expressions, hence the escaped parentheses, and the digits stand for a
  // number that is not fixed. The third row lacks both status and uts but reports status, so
  // expiry reads the status first.
  const Case cases[] = {
      {"id=1 msg=hi driver=tapm status=delivered tcpport=1",
       [](tableindex q, tableindex n, tableindex t) { pag_queueescalate(q, n, t); },
       "df_getfirstsvalue\\(test.queue\\([0-9]+\\),server"},
      {"id=1 msg=hi driver=tapm status=delivered server=hub",
       [](tableindex q, tableindex n, tableindex t) { pag_queueescalate(q, n, t); },
       "df_getfirstivalue\\(test.queue\\([0-9]+\\),tcpport"},
      {"id=1 msg=hi driver=tapm", [](tableindex q, tableindex, tableindex) { pag_queueexpire(q); },
       "df_getfirstevalue\\(test.queue\\([0-9]+\\),status"},
      {"id=1 msg=hi driver=tapm status=delivered",
       [](tableindex q, tableindex, tableindex) { pag_queueexpire(q); },
       "df_getfirstivalue\\(test.queue\\([0-9]+\\),uts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    df_empty(queue);
    std::string errmsg;
    ASSERT_EQ(read_line(queue, c.fields, errmsg), 0) << errmsg;
    // The step runs in a child process, so its exit leaves this process and its tables intact for
    // the next case.
    EXPECT_EXIT(c.step(queue, newmsg, templ), ::testing::ExitedWithCode(1), c.report);
  }
}

TEST_F(QueueTest, ATapmRowWithoutNumberCannotBeSorted) {
  std::string errmsg;
  ASSERT_EQ(read_line(queue, "id=1 msg=hi driver=tapm", errmsg), 0) << errmsg;
  ASSERT_EQ(read_line(queue, "id=2 msg=hi driver=tapm number=5", errmsg), 0) << errmsg;
  df_row* prev = nullptr;
  const df_row* a = df_findrow(queue, 1, prev);
  const df_row* b = df_findrow(queue, 2, prev);
  // Row 1 has no number while row 2 does. The comparison needs both for tapm and ends the program
  // instead of treating a missing number as empty.
  EXPECT_EXIT(pag_cb_queuesort(queue, a, b), ::testing::ExitedWithCode(1),
              "df_getfirstsvalue\\(test.queue\\([0-9]+\\),number");
}

// ---- queue order ----

TEST(QueueOrder, GroupsThenDialTextThenId) {
  using G = pag_queuegroup;
  struct Case {
    pag_queuekey a, b;
    int order;
  };
  // The group cases give the smaller id to the later group, so an order by id would fail them. In
  // the last case the dial text and the id disagree outside tapm, and the id decides.
  const Case cases[] = {
      {{G::forward, "", 9}, {G::snpp, "", 1}, -1},
      {{G::snpp, "", 9}, {G::tapd, "", 1}, -1},
      {{G::tapd, "", 9}, {G::touch, "", 1}, -1},
      {{G::touch, "", 9}, {G::tapm, "", 1}, -1},
      {{G::forward, "", 2}, {G::forward, "", 3}, -1},
      {{G::touch, "", 3}, {G::touch, "", 2}, 1},
      {{G::snpp, "", 3}, {G::snpp, "", 3}, 0},
      {{G::tapm, "555", 8}, {G::tapm, "777", 2}, -1},     // dial text before id
      {{G::tapm, "777", 2}, {G::tapm, "777", 3}, -1},     // same number: by id
      {{G::tapm, "9555", 1}, {G::tapm, "95551", 1}, -1},  // a prefix sorts first
      {{G::tapm, "\x80", 1}, {G::tapm, "1", 1}, 1},       // bytes compare unsigned
      {{G::tapm, "777", 3}, {G::tapm, "777", 3}, 0},
      {{G::snpp, "x", 1}, {G::snpp, "a", 2}, -1},  // dial text only counts for tapm
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a.id) + " vs " + std::to_string(c.b.id));
    EXPECT_EQ(pag_queueorder(c.a, c.b), c.order);
    // Swapping the arguments must flip the sign, because a sort given an inconsistent comparison
    // has no defined order.
    EXPECT_EQ(pag_queueorder(c.b, c.a), -c.order);
  }
}

TEST_F(QueueTest, SortedQueueRunsForwardSnppTouchThenTapmByNumber) {
  spool_message("id=7 status=queued driver=snpp snpphost=h pin=1");
  spool_message("id=3 status=queued driver=tapm number=777 pin=1");
  spool_message("id=9 status=queued region=west");
  spool_message("id=2 status=queued driver=tapm number=777 pin=1");
  spool_message("id=1 status=queued driver=touch number=555");
  spool_message("id=8 status=queued driver=tapm number=555 pin=1");
  // Sorted by the full dial text: prefix 9 and number 111 give 9111, which comes after 777. By its
  // number alone this message would be ahead of 555.
  spool_message("id=4 status=queued driver=tapm numberprefix=9 number=111 pin=1");
  scan();
  std::unique_ptr<df_sortindex> sorted = df_sort(queue, pag_cb_queuesort);
  ASSERT_TRUE(sorted);
  std::vector<int> order;
  for (const df_row* r : sorted->rows) {
    int32_t id = 0;
    df_getfirstivalue(queue, pag_field_msg_id, r, id);
    order.push_back(id);
  }
  // Forwarded 9, snpp 7 and touch 1 come first. Then the tapm messages follow by dial text: 8 with
  // 555, 2 and 3 sharing 777 in id order, and 4 with 9111.
  EXPECT_EQ(order, (std::vector<int>{9, 7, 1, 8, 2, 3, 4}));
  // The sort index is separate from the table and is given back here, after its last use.
  df_oldsort(sorted);
}

}  // namespace
