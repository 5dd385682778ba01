// One request over one connection against scripted fake servers: the
// request on the wire, region order and failover, every way an answer can
// fail, the client's own stream limit, and the reports of connect results
// and response rows.
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "paging/pag_client.h"
#include "tests/paging/pag_client_fixture.h"

namespace {

using pag_test::answer_with;
using pag_test::ClientTest;
using pag_test::close_at_once;
using pag_test::ClosedPort;
using pag_test::FakeServer;
using pag_test::never_answer;
using pag_test::Reply;

// Turns two hex digits into one byte, so "616e6e" gives "ann". Blanks and bars are skipped between
// bytes but must not split a pair, and a single digit left at the end is dropped.
std::string from_hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ' || hex[i] == '|') {
      ++i;
      continue;
    }
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    i += 2;
  }
  return out;
}

// Caps this process's address space (a death test's child).
void limit_address_space(rlim_t most) {
  // Both the soft and the hard limit are set, and an unprivileged process cannot raise the hard
  // one again; hence the use in a child process only.
  rlimit limit{most, most};
  setrlimit(RLIMIT_AS, &limit);
}

// Adds to the client fixture a response table, a fixed user and host, two ways to start the client
// (one server, or a region table), and builders for the streams that the fake servers send.
class ClientExchangeTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    response_ = df_table(pag_format_msg, "test.response", 0);
    // These names end up in the requests, so fixed values make the bytes on the wire predictable
    // on every machine.
    pag_myuname = "ann";
    pag_myhost = "ws1";
  }
  // A client talking to one server.
  void start_direct(const std::string& host, int port) {
    // The server and port go through the configuration file, so the client learns them the way it
    // would outside the tests.
    write_home_cf("server " + host + "\ntcpport " + std::to_string(port) + "\n");
    pag_clientinit(home().c_str(), nullptr, nullptr, nullptr, 0);
  }
  // A client of region east with this region table.
  void start_region(const std::string& lines, const char* region = "east") {
    use_regions(lines);
    pag_clientinit(home().c_str(), nullptr, region, nullptr, 0);
  }
  // n message rows as one data stream, each with a message text of size bytes.
  std::string messages(int n, size_t size = 5) {
    // The table is emptied before and after encoding, so rows of an earlier call cannot slip into
    // this stream and none are left for the test.
    df_empty(msg_);
    for (int i = 1; i <= n; ++i) {
      df_row* row = df_addrow(msg_, -1);
      EXPECT_EQ(df_setivalue(msg_, pag_field_msg_id, row, -1, i), 0);
      EXPECT_EQ(df_setsvalue(msg_, pag_field_msg_msg, row, -1, std::string(size, 'm').c_str()), 0);
    }
    std::string bytes = encode(msg_);
    df_empty(msg_);
    return bytes;
  }
  // An action table of newmsg rows in the scratch table: one without a
  // region, one with region north.
  tableindex newmsg_rows() {
    // The table is shared, and each call replaces the rows of the one before.
    tableindex t = pag.table_msg_temp;
    df_empty(t);
    // The cast gives both elements one type; a bare nullptr beside a string literal would not
    // deduce.
    for (const char* region : {static_cast<const char*>(nullptr), "north"}) {
      df_row* row = df_addrow(t, -1);
      // Code 4 is the one shown as "newmsg" when the rows of a request are decoded.
      EXPECT_EQ(df_setevalue(t, pag_field_msg_action, row, -1, 4), 0);
      EXPECT_EQ(df_setsvalue(t, pag_field_msg_deviceid, row, -1, "bob"), 0);
      if (region) {
        EXPECT_EQ(df_setsvalue(t, pag_field_msg_region, row, -1, region), 0);
      }
    }
    return t;
  }
  // Recomputes the header's checksum of one stream after its body changed.
  static void reseal(std::string& stream) {
    // Works in place and keeps the other header fields, including the size, so the body may be
    // altered but must not change its length. Without this step a changed body would fail at the
    // checksum and not reach the check under test.
    auto* b = reinterpret_cast<unsigned char*>(stream.data());
    df_streamheader h = df_streamdecheader(b);
    int32_t csum = df_streamchecksum(b + MESSAGE_HEADER_SIZE, h.size);
    df_streamencheader(b, h.version, h.level, h.format.c_str(), h.rowcnt, h.size, csum);
  }
  int list_all() {
    tableindex data = -1;
    return pag_clientlistmsg(response_, 2, data);
  }

  tableindex response_ = -1;
};

using ClientExchangeDeathTest = ClientExchangeTest;

TEST_F(ClientExchangeTest, ListingRequestIsByteExactAndTheAnswerLandsInItsTables) {
  // listmsgall by ann on ws1: the example stream of the protocol.
  FakeServer server("127.0.0.1",
                    {answer_with(responses({{0, "total of 2 messages"}}) + messages(2))}, recdir());
  ASSERT_TRUE(server.ok());
  start_direct(server.host(), server.port());
  tableindex data = -1;
  EXPECT_EQ(pag_clientlistmsg(response_, 2, data), PAG_CONNECT_SERVED);
  // The caller receives the index of the client's own table and not a copy of the rows.
  EXPECT_EQ(data, pag.table_msg_new);
  EXPECT_EQ(df_tablerows(pag.table_msg_new), 2);
  EXPECT_EQ(rows_of(response_),
            std::vector<std::string>{"action=listmsgall response=ok error='total of 2 messages'"});
  const std::vector<std::string> sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  // The header comes before the bar: version 1, level 2, the format name padded with zeros to 20
  // bytes, 1 row, size and checksum. The size 0x26 is 38, the bytes after the bar, and 0x26a is
  // 618, the sum of those bytes. A text follows its length, as in 00000003 616e6e for "ann".
  EXPECT_EQ(sent[0], from_hex("00000001 00000002 71756f7276616c696e2e6d7367 00000000000000 "
                              "00000001 00000026 0000026a | 00000000 00000003 00000000 00000002 "
                              "00000004 00000003 616e6e 00000003 00000003 777331"));
}

TEST_F(ClientExchangeTest, ASecondListingReplacesTheFirst) {
  FakeServer server("127.0.0.1",
                    {answer_with(responses({{0, "x"}}) + messages(3)),
                     answer_with(responses({{0, "y"}}) + messages(1))},
                    recdir());
  ASSERT_TRUE(server.ok());
  start_direct(server.host(), server.port());
  EXPECT_EQ(list_all(), PAG_CONNECT_SERVED);
  EXPECT_EQ(df_tablerows(pag.table_msg_new), 3);
  EXPECT_EQ(list_all(), PAG_CONNECT_SERVED);
  // One row and not four: the second answer replaces the three rows of the first, and the response
  // table likewise holds just the latest row.
  EXPECT_EQ(df_tablerows(pag.table_msg_new), 1);
  EXPECT_EQ(df_tablerows(response_), 1);
}

TEST_F(ClientExchangeTest, TheRegionsLowestPriorityServerIsTriedFirst) {
  FakeServer high("127.0.0.1", {answer_with(ok_response())}, recdir(), "high");
  FakeServer low("127.0.0.2", {answer_with(ok_response())}, recdir(), "low");
  ASSERT_TRUE(high.ok() && low.ok());
  // The server with priority 10 is listed second, so trying the rows in table order would reach
  // the other one and fail the test.
  start_region("east 127.0.0.1 " + std::to_string(high.port()) + " 20\n" + "east 127.0.0.2 " +
               std::to_string(low.port()) + " 10\n");
  EXPECT_EQ(pag_clientlock(response_, 29), PAG_CONNECT_SERVED);
  EXPECT_EQ(low.requests().size(), 1u);
  EXPECT_EQ(high.requests().size(), 0u);
}

TEST_F(ClientExchangeTest, AClosedPortFailsOverToTheNextPriority) {
  ClosedPort down("127.0.0.2");
  FakeServer up("127.0.0.1", {answer_with(ok_response() + messages(1))}, recdir());
  ASSERT_TRUE(up.ok());
  // The port that refuses has the better priority 10, so the client has to try it first and then
  // move on to priority 20.
  start_region("east 127.0.0.1 " + std::to_string(up.port()) + " 20\n" + "east 127.0.0.2 " +
               std::to_string(down.port()) + " 10\n");
  EXPECT_EQ(list_all(), PAG_CONNECT_SERVED);
  EXPECT_EQ(up.requests().size(), 1u);
}

TEST_F(ClientExchangeTest, RegionRowsWithoutAHostOrPortAreServersThatDoNotAnswer) {
  // Such rows may come from a server's own region table (a region listing).
  FakeServer up("127.0.0.1", {answer_with(ok_response())}, recdir());
  ASSERT_TRUE(up.ok());
  // The rows without a host and without a port have the better priorities 10 and 20, so the client
  // must pass over both to reach the working server at 30.
  start_region("east '' 4001 10\neast 127.0.0.1 0 20\neast 127.0.0.1 " + std::to_string(up.port()) +
               " 30\n");
  ASSERT_EQ(df_tablerows(pag_table_region), 3);
  EXPECT_EQ(pag_clientlock(response_, 29), PAG_CONNECT_SERVED);
  EXPECT_EQ(up.requests().size(), 1u);
  // Unusable rows are skipped silently; a logged error would alarm the user although the request
  // succeeded.
  EXPECT_EQ(errors(), std::vector<std::string>{});
}

TEST_F(ClientExchangeTest, ARegionOfSuchRowsOnlyHasNoServer) {
  start_region("east '' 4001 10\neast 127.0.0.1 0 20\n");
  EXPECT_EQ(pag_clientlock(response_, 29), PAG_CONNECT_NOSERVER);
  // The outputs start with leftover values, so the checks below prove that a failed connect resets
  // them and doesn't just leave them alone.
  std::string host = "left";
  int port = 7, fd = 7;
  EXPECT_EQ(pag_clientopen("", 4001, fd), PAG_CONNECT_NOSERVER);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(pag_clientropen("east", 1, host, port, fd), PAG_CONNECT_NOSERVER);
  EXPECT_EQ(host, "");
  EXPECT_EQ(port, 0);
  EXPECT_EQ(fd, -1);
}

TEST_F(ClientExchangeTest, ARequestThatReachesNoServerLeavesNoEarlierAnswer) {
  ClosedPort down("127.0.0.1");
  FakeServer cut("127.0.0.2", {close_at_once()}, recdir());
  ASSERT_TRUE(cut.ok());
  start_region("east 127.0.0.1 " + std::to_string(down.port()) + " 10\n" + "west 127.0.0.2 " +
               std::to_string(cut.port()) + " 10\n");
  // The three regions fail in three ways: east refuses the connection, west accepts it and closes
  // without an answer, and nowhere has no row at all.
  for (const char* region : {"east", "west", "nowhere"}) {
    // A stale row is put in before each request. If it survived, a caller reading the response
    // table could take it for the answer to the request that failed.
    df_row* old = df_addrow(response_, -1);
    ASSERT_EQ(df_setsvalue(response_, pag_field_msg_error, old, -1, "an earlier answer"), 0);
    EXPECT_NE(pag_clientaction(newmsg_rows(), -1, response_, -1, region, "", 0, 0),
              PAG_CONNECT_SERVED)
        << region;
    EXPECT_EQ(df_tablerows(response_), 0) << region;
  }
}

TEST_F(ClientExchangeTest, ANewMessageFallsBackToAnotherRegionWhichForwardsIt) {
  ClosedPort east1("127.0.0.1"), east2("127.0.0.2");
  FakeServer west("127.0.0.3", {answer_with(ok_response())}, recdir());
  ASSERT_TRUE(west.ok());
  // Both east servers refuse, at priorities 10 and 20, so the client has to run through its whole
  // region before it turns to west.
  start_region("east 127.0.0.1 " + std::to_string(east1.port()) + " 20\n" + "west 127.0.0.3 " +
               std::to_string(west.port()) + " 10\n" + "east 127.0.0.2 " +
               std::to_string(east2.port()) + " 10\n");
  tableindex action = newmsg_rows();
  EXPECT_EQ(pag_clientaction(action, -1, response_, -1, "east", "", 0, 1), PAG_CONNECT_OTHERREGION);
  // An answer by way of another region still counts as success.
  EXPECT_EQ(pag_clientshowcode(PAG_CONNECT_OTHERREGION, 0), 1);
  const std::vector<std::string> sent = west.requests();
  ASSERT_EQ(sent.size(), 1u);
  // The row without a region is given the client's; the other keeps its own.
  EXPECT_EQ(request_rows(sent[0]),
            (std::vector<std::string>{"action=newmsg deviceid=bob region=east",
                                      "action=newmsg deviceid=bob region=north"}));
}

TEST_F(ClientExchangeTest, AListingNeverFallsBackToAnotherRegion) {
  ClosedPort east1("127.0.0.1");
  FakeServer west("127.0.0.3", {answer_with(ok_response())}, recdir());
  ASSERT_TRUE(west.ok());
  start_region("east 127.0.0.1 " + std::to_string(east1.port()) + " 20\n" + "west 127.0.0.3 " +
               std::to_string(west.port()) + " 10\n");
  // West is up and would answer, so the zero requests counted below show that the listing stayed
  // within its own region.
  EXPECT_EQ(list_all(), PAG_CONNECT_NOSERVER);
  EXPECT_EQ(west.requests().size(), 0u);
  // With 0 as the second argument the error is logged as well as returned; 1 would keep it quiet.
  EXPECT_EQ(pag_clientshowcode(PAG_CONNECT_NOSERVER, 0), 0);
  EXPECT_EQ(errors(), std::vector<std::string>{"no (quorvd) server available"});
}

TEST_F(ClientExchangeTest, NoServerOfAnyRegionAnswering) {
  ClosedPort east1("127.0.0.1"), west1("127.0.0.3");
  start_region("east 127.0.0.1 " + std::to_string(east1.port()) + " 20\n" + "west 127.0.0.3 " +
               std::to_string(west1.port()) + " 10\n");
  // When the fallback finds nobody either, the result is the same as for a single region without a
  // server.
  EXPECT_EQ(pag_clientaction(newmsg_rows(), -1, response_, -1, "east", "", 0, 1),
            PAG_CONNECT_NOSERVER);
}

TEST_F(ClientExchangeTest, ARegionWithoutRowsIsResultThree) {
  start_region("east 127.0.0.1 4001 10\n");
  std::string host = "left";
  int port = 7, fd = 7;
  EXPECT_EQ(pag_clientropen("nowhere", 1, host, port, fd), PAG_CONNECT_BADREGION);
  EXPECT_EQ(host, "");
  EXPECT_EQ(port, 0);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(pag_clientaction(newmsg_rows(), -1, response_, -1, "nowhere", "", 0, 1),
            PAG_CONNECT_BADREGION);
  EXPECT_EQ(pag_clientshowcode(PAG_CONNECT_BADREGION, 0), 0);
  // The message names the client's own region, east, although the request was for nowhere: the
  // reporting call is given only the result code.
  EXPECT_EQ(errors(), std::vector<std::string>{"invalid region 'east'"});
}

TEST_F(ClientExchangeTest, RegionConnectNamesTheServerThatAnswered) {
  ClosedPort down("127.0.0.1");
  // The connect alone is under test, so the server needs no reply to send.
  FakeServer up("127.0.0.2", {close_at_once()}, recdir());
  ASSERT_TRUE(up.ok());
  start_region("east 127.0.0.1 " + std::to_string(down.port()) + " 10\n" + "east 127.0.0.2 " +
               std::to_string(up.port()) + " 20\n");
  std::string host;
  int port = 0, fd = -1;
  EXPECT_EQ(pag_clientropen("east", 0, host, port, fd), PAG_CONNECT_SERVED);
  EXPECT_EQ(host, "127.0.0.2");
  EXPECT_EQ(port, up.port());
  EXPECT_GE(fd, 0);
  // After a successful connect the open descriptor belongs to the caller, who has to close it.
  close(fd);
}

TEST_F(ClientExchangeTest, EveryUnreadableAnswerIsACommunicationsError) {
  const std::string good = ok_response();
  std::string bad_sum = good;
  // Flipping one bit of the last body byte changes the byte sum but leaves the header as it was,
  // so the two no longer agree.
  bad_sum.back() = static_cast<char>(bad_sum.back() ^ 1);
  std::string bad_revision = good;
  // Byte 7 is the low byte of the second header number, the level, which changes from 2 to 9.
  bad_revision[7] = 9;
  // An action code that does not exist, under a checksum that matches.
  std::string bad_code = good;
  // The offset 8 + 4 + 3 is 15: in a body that begins 00000000 00000003 00000000 00000002, like
  // the listing request above, byte 15 is the low byte of the action code.
  bad_code[MESSAGE_HEADER_SIZE + 8 + 4 + 3] = 99;
  reseal(bad_code);
  tableindex region = pag.table_region_temp;
  df_empty(region);
  // An empty table of another kind still encodes to a well-formed stream, so the format name is
  // what the client has to object to.
  const std::string wrong_format = encode(region);
  struct Case {
    const char* label;
    // The second argument of answer_with cuts the answer after that many bytes: 20 ends inside the
    // 40-byte header, and good.size() + 50 ends 10 bytes into the body of the second stream.
    Reply reply;
    // True where the response itself is good and the fault lies in the data table after it, which
    // a lock request does not read.
    bool listing;
    const char* error;
  } const cases[] = {
      {"closed without answering", close_at_once(), false,
       "'test.response' missing data or invalid"},
      {"closed in the middle of the header", answer_with(good, 20), false,
       "'test.response' missing data or invalid"},
      {"closed in the middle of the body", answer_with(good, good.size() - 3), false,
       "'test.response' missing data or invalid"},
      {"checksum", answer_with(bad_sum), false, "checksum error reading 'test.response'"},
      {"revision", answer_with(bad_revision), false, "'test.response' has invalid revision"},
      {"format", answer_with(wrong_format), false, "'test.response' has incompatable format"},
      {"an unknown code in the body", answer_with(bad_code), false,
       "'test.response' missing data or invalid"},
      {"the data table missing", answer_with(good), true,
       "'pag.table_msg_new' missing data or invalid"},
      {"the data table cut short", answer_with(good + messages(3), good.size() + 50), true,
       "'pag.table_msg_new' missing data or invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeServer server("127.0.0.1", {c.reply}, recdir(), c.label);
    ASSERT_TRUE(server.ok());
    // The client and its options are torn down and set up again for each case, so that it takes
    // the new server's port from the rewritten configuration.
    pag_clientcleanup();
    opt_cleanup();
    opt_init(0);
    start_direct(server.host(), server.port());
    // The log keeps growing over the cases, so each case compares with the count at its own start.
    const size_t before = errors().size();
    int rc = c.listing ? list_all() : pag_clientlock(response_, 29);
    EXPECT_EQ(rc, PAG_CONNECT_COMMS);
    std::vector<std::string> logged = errors();
    // Has to hold before back() is used, which is undefined on an empty vector; it also makes sure
    // that the message is from this case.
    ASSERT_GT(logged.size(), before);
    EXPECT_EQ(logged.back(), c.error);
    EXPECT_EQ(pag_clientshowcode(rc, 0), 0);
    EXPECT_EQ(errors().back(), "communications error with (quorvd) server");
  }
}

TEST_F(ClientExchangeTest, AServerThatNeverAnswersFailsAfterTheReadTimeOut) {
  FakeServer server("127.0.0.1", {never_answer()}, recdir());
  ASSERT_TRUE(server.ok());
  start_direct(server.host(), server.port());
  // The silent server leaves the connection open, so the time-out is what ends the read; one
  // second keeps the test short.
  dmn_setreadtimeout(1);
  EXPECT_EQ(pag_clientlock(response_, 29), PAG_CONNECT_COMMS);
  EXPECT_EQ(errors().back(), "'test.response' missing data or invalid");
}

TEST_F(ClientExchangeTest, AListingLargerThanTheServersOwnLimitComesThrough) {
  // 17 messages of 1 MiB: more than a server takes from a client.
  const std::string data = messages(17, 1024 * 1024);
  // Guards the test itself: if the socket limit were ever raised above this size, the listing
  // would prove nothing about the client's own limit.
  ASSERT_GT(data.size(), static_cast<size_t>(DF_STREAM_SOCKETLIMIT));
  FakeServer server("127.0.0.1", {answer_with(ok_response() + data)}, recdir());
  ASSERT_TRUE(server.ok());
  start_direct(server.host(), server.port());
  EXPECT_EQ(list_all(), PAG_CONNECT_SERVED);
  EXPECT_EQ(df_tablerows(pag.table_msg_new), 17);
  // The process's own limit is back for every other socket stream.
  EXPECT_EQ(df_setstreamlimit(DF_STREAM_SOCKETLIMIT), DF_STREAM_SOCKETLIMIT);
}

TEST_F(ClientExchangeTest, AnAnswerAnnouncingMoreThanTheClientsLimitIsCorrupt) {
  unsigned char h[MESSAGE_HEADER_SIZE];
  // One byte over the limit. The header alone must lead to the refusal, as the few bytes sent
  // after it come nowhere near the announced size.
  df_streamencheader(h, 1, 2, "quorvalin.msg", 1, PAG_CLIENT_STREAMLIMIT + 1, 0);
  FakeServer server(
      "127.0.0.1",
      {answer_with(std::string(reinterpret_cast<const char*>(h), sizeof h) + "short body")},
      recdir());
  ASSERT_TRUE(server.ok());
  start_direct(server.host(), server.port());
  EXPECT_EQ(pag_clientlock(response_, 29), PAG_CONNECT_COMMS);
  const std::string all = log_->text();
  EXPECT_NE(all.find("exceeds limit 1073741824"), std::string::npos) << all;
}

TEST_F(ClientExchangeTest, AnAnnouncedBodyIsNeverReservedOnTheServersWord) {
#if defined(__SANITIZE_ADDRESS__)
  // The skip keeps an allocator abort from being taken for a failure of the client.
  GTEST_SKIP() << "AddressSanitizer's allocator ends the program under an address space limit";
#else
  // A header that announces nearly the client's whole limit and a body that
  // never comes: the client fails the read, with far less memory than that.
  unsigned char h[MESSAGE_HEADER_SIZE];
  // One byte under the limit, so the size check lets it through and the client goes on to read a
  // body of which a single byte arrives.
  df_streamencheader(h, 1, 2, "quorvalin.msg", 1, PAG_CLIENT_STREAMLIMIT - 1, 0);
  FakeServer server("127.0.0.1",
                    {answer_with(std::string(reinterpret_cast<const char*>(h), sizeof h) + "x")},
                    recdir());
  ASSERT_TRUE(server.ok());
  start_direct(server.host(), server.port());
  // The child may use 512 MiB of address space, about half of what the header announces, so
  // reserving the whole body up front would fail there. Exit code 0 stands for the expected
  // communications error and 3 for another result, and the limit ends with the child.
  EXPECT_EXIT(
      {
        limit_address_space(512L * 1024 * 1024);
        std::exit(pag_clientlock(response_, 29) == PAG_CONNECT_COMMS ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
#endif
}

TEST_F(ClientExchangeTest, TracesTheTablesByDebugLevel) {
  FakeServer server(
      "127.0.0.1",
      {answer_with(ok_response() + messages(1)), answer_with(ok_response() + messages(1))},
      recdir());
  ASSERT_TRUE(server.ok());
  start_direct(server.host(), server.port());
  // Level 3 shows the request and the response rows but leaves out the data table, which can be
  // large; level 4 adds it.
  pag_debug = 3;
  EXPECT_EQ(list_all(), PAG_CONNECT_SERVED);
  std::string logged = log_->text();
  EXPECT_NE(logged.find("action TO server:"), std::string::npos);
  EXPECT_NE(logged.find("response FROM server:"), std::string::npos);
  EXPECT_EQ(logged.find("data FROM server:"), std::string::npos);
  pag_debug = 4;
  EXPECT_EQ(list_all(), PAG_CONNECT_SERVED);
  // The log still holds the text of the first listing, but the check above found no data trace in
  // that, so this one must come from the second.
  EXPECT_NE(log_->text().find("data FROM server:"), std::string::npos);
  pag_debug = 0;
}

TEST_F(ClientExchangeTest, APortAboveTheLargestFailsWhereItIsUsed) {
  start_direct("127.0.0.1", 70000);
  // The value is taken over as configured, although 65535 is the largest TCP port; the complaint
  // comes when a connection is tried.
  EXPECT_EQ(pag_client_tcpport, 70000);
  EXPECT_EQ(pag_clientlock(response_, 29), PAG_CONNECT_NOSERVER);
  EXPECT_EQ(errors(), std::vector<std::string>{"invalid port number '70000'"});
}

TEST_F(ClientExchangeTest, AKillGoesToTheServerOfTheMessageWhateverTheRegion) {
  FakeServer holder("127.0.0.3", {answer_with(responses({{0, "17_hostb_4002 killed"}}))}, recdir());
  ASSERT_TRUE(holder.ok());
  start_region("east 127.0.0.1 4001 10\n");
  // The host and port passed here decide where the request goes; the region table names a
  // different server, which is not asked.
  EXPECT_EQ(pag_clientkillmsg(response_, 0, 17, "127.0.0.3", holder.port()), PAG_CONNECT_SERVED);
  const std::vector<std::string> sent = holder.requests();
  ASSERT_EQ(sent.size(), 1u);
  // Unlike a new message, the row isn't given the client's region; it carries the id and who asked
  // for the kill.
  EXPECT_EQ(request_rows(sent[0]),
            std::vector<std::string>{"action=killmsg id=17 unixuname=ann unixhost=ws1"});
}

// ---- reports ----

TEST_F(ClientExchangeTest, ShowCodeReportsEachResult) {
  // The text for code 3 is built from this name.
  pag_client_region = "east";
  // Codes 0 and 2 both mean that a server took the request, so they give 1 and log nothing; the
  // other three give 0 and one error each.
  struct {
    int code;
    int result;
    const char* error;  // NULL: nothing logged
  } const cases[] = {
      {0, 1, nullptr},
      {1, 0, "no (quorvd) server available"},
      {2, 1, nullptr},
      {3, 0, "invalid region 'east'"},
      {4, 0, "communications error with (quorvd) server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const size_t before = errors().size();
    // The quiet call comes first and must leave the count unchanged, so that the one new error
    // found later belongs to the second call.
    EXPECT_EQ(pag_clientshowcode(c.code, 1), c.result);
    EXPECT_EQ(errors().size(), before) << "quiet";
    EXPECT_EQ(pag_clientshowcode(c.code, 0), c.result);
    std::vector<std::string> logged = errors();
    if (c.error == nullptr) {
      EXPECT_EQ(logged.size(), before);
    } else {
      ASSERT_EQ(logged.size(), before + 1);
      EXPECT_EQ(logged.back(), c.error);
    }
  }
  // A code outside 0 to 4 is logged even though quiet is set, since it points to a mistake in the
  // program and not to a server's state.
  EXPECT_EQ(pag_clientshowcode(5, 1), 0);
  EXPECT_NE(log_->text().find("unexpected code = 5"), std::string::npos);
}

class ShowResultTest : public ClientExchangeTest {
 protected:
  // Reads a response stream of rows (code, text) into the response table.
  void load(const std::vector<std::pair<int, std::string>>& rows) {
    // Encodes the rows and decodes them again without a connection, so the table is filled by the
    // stream decoder, as it would be from a server's answer.
    std::string bytes = responses(rows);
    auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    df_streamheader h = df_streamdecheader(b);
    ASSERT_EQ(df_streamdecbody(response_, b + MESSAGE_HEADER_SIZE, h.rowcnt, h.size), DF_OK);
  }
};

TEST_F(ShowResultTest, AFailingRowAmongGoodOnes) {
  load({{0, "1_h_1 killed"}, {4, "invalid person (bob)"}, {0, "2_h_1 killed"}});
  int last = 0;
  EXPECT_EQ(pag_clientshowresult(response_, 0, 1, ERR_NOTICE, last), 0);
  // The good row after the failing one does not set this back to 0, and its text is still
  // reported.
  EXPECT_EQ(last, 4);
  EXPECT_EQ(errors(), std::vector<std::string>{"invalid person (bob)"});
  EXPECT_EQ(log_->lines_after(" notice: "),
            (std::vector<std::string>{"1_h_1 killed", "2_h_1 killed"}));
}

TEST_F(ShowResultTest, QuietLogsNothingAndStopsAtTheFirstFailure) {
  load({{0, "a"}, {4, "b"}, {2, "c"}});
  int last = 0;
  EXPECT_EQ(pag_clientshowresult(response_, 1, 1, ERR_NOTICE, last), 0);
  // The value is 4 and not 2, so the third row was not looked at: with nothing to log, the first
  // failure settles the result.
  EXPECT_EQ(last, 4);
  EXPECT_EQ(log_->text(), "");
}

TEST_F(ShowResultTest, GoodTextsOnlyWhenVerbose) {
  load({{0, "queued"}, {0, "queued too"}});
  int last = -1;
  EXPECT_EQ(pag_clientshowresult(response_, 0, 0, ERR_NOTICE, last), 1);
  // Good rows do not write to last, so the caller's starting value is still there.
  EXPECT_EQ(last, -1);
  EXPECT_EQ(log_->text(), "");
}

TEST_F(ShowResultTest, ARowWithoutItsCodeOrTextIsAFailingRowNotAnEnd) {
  // The rows come from a server: a broken one is reported and counted.
  df_row* row = df_addrow(response_, -1);
  ASSERT_EQ(df_setsvalue(response_, pag_field_msg_error, row, -1, "no code"), 0);
  row = df_addrow(response_, -1);
  ASSERT_EQ(df_setevalue(response_, pag_field_msg_response, row, -1, 0), 0);
  int last = 0;
  EXPECT_EQ(pag_clientshowresult(response_, 0, 0, ERR_NOTICE, last), 0);
  EXPECT_EQ(last, 16);
  // The index depends on the tables created before this one, so the text is built at run time.
  const std::string t = "test.response(" + std::to_string(response_) + ")";
  // Three errors come from two rows: the first lacks its code, which is reported together with its
  // text "no code", and the second has the good code 0 but no text. The second being reported
  // shows that the broken first row did not end the loop.
  EXPECT_EQ(errors(),
            (std::vector<std::string>{"df_getfirstevalue(" + t + ",response(1)) failed", "no code",
                                      "df_getfirstsvalue(" + t + ",error(2)) failed"}));
}

}  // namespace
