// The request kinds: the rows each one puts on the wire, field by field and
// in order, where each goes, the direct listing from a spool directory, and
// the broken call contracts.
#include <fcntl.h>

#include <functional>
#include <string>
#include <vector>

#include "paging/pag_client.h"
#include "tests/paging/pag_client_fixture.h"

namespace {

using pag_test::answer_with;
using pag_test::ClientTest;
using pag_test::ClosedPort;
using pag_test::FakeServer;
using pag_test::Reply;

// Gives each test three separate message-format tables and a pinned sender. A test names its
// server in a configuration file, starts the client on it, makes a call, and then compares what
// the FakeServer recorded with the expected rows, so both the return value and the request itself
// are checked.
class ClientRequestTest : public ClientTest {
 protected:
  void SetUp() override {
    // The base set-up runs first. The two names pinned below make the "unixuname=ann unixhost=ws1"
    // part of the expected rows independent of the account and machine that run the tests.
    ClientTest::SetUp();
    response_ = df_table(pag_format_msg, "test.response", 0);
    templ_ = df_table(pag_format_msg, "test.template", 0);
    action_ = df_table(pag_format_msg, "test.action", 0);
    pag_myuname = "ann";
    pag_myhost = "ws1";
  }
  // The answer of a listing: a response row and an empty data table of the
  // listed format.
  std::string listing_answer(tableindex empty_of_format) {
    // This empties the caller's table itself, not a copy, so rows put in it earlier are lost. The
    // answer is then two encoded tables back to back, the response first and the data second.
    df_empty(empty_of_format);
    return ok_response() + encode(empty_of_format);
  }
  // The only request a server recorded, as rows.
  std::vector<std::string> sent_rows(const FakeServer& server) {
    const std::vector<std::string> sent = server.requests();
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns void.
    // With no request recorded, the next line gives an empty list instead of reading sent[0], and
    // the caller's comparison then fails too.
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? std::vector<std::string>{} : request_rows(sent[0]);
  }

  // The handles are -1 until SetUp has made the tables.
  tableindex response_ = -1, templ_ = -1, action_ = -1;
  // The killegroup case reads this through its captured this pointer when it is called, since the
  // case list is built before any server has a port.
  int port_ = 0;
};

using ClientRequestDeathTest = ClientRequestTest;

// Runs each request kind against a server of its own. The small integers passed to the calls
// select the action: 5 sends listrule and 6 listdevice, for example, while 11 and 12 send addrule
// and adddevice.
TEST_F(ClientRequestTest, SingleRowRequestsPutTheirFieldsOnTheWireInOrder) {
  struct Case {
    const char* label;
    // Deferred, so that the call is made only after the loop has started the server and the client
    // for this case.
    std::function<int()> run;
    tableindex data_format_of;  // -1: the answer has no data table
    const char* row;
  };
  // The entry goes out as one quoted value, with each quote inside it doubled: name='Bob B'
  // becomes name=''Bob B'', and the third quote at the end closes the entry. A negative position
  // such as -3 is sent unchanged. A delete sends just the position, although the call was given
  // the entry "ignored".
  const Case cases[] = {
      {"killegroup", [this] { return pag_clientkillmsg(response_, 1, 42, "127.0.0.1", port_); }, -1,
       "action=killegroup id=42 unixuname=ann unixhost=ws1"},
      {"listmsgown",
       [this] {
         tableindex d;
         return pag_clientlistmsg(response_, 3, d);
       },
       pag.table_msg_temp, "action=listmsgown unixuname=ann unixhost=ws1"},
      {"listrule",
       [this] {
         tableindex d;
         return pag_clientlisttable(response_, 5, d);
       },
       pag.table_rule_temp, "action=listrule unixuname=ann unixhost=ws1"},
      {"listdevice",
       [this] {
         tableindex d;
         return pag_clientlisttable(response_, 6, d);
       },
       pag.table_device_temp, "action=listdevice unixuname=ann unixhost=ws1"},
      {"listalias",
       [this] {
         tableindex d;
         return pag_clientlisttable(response_, 7, d);
       },
       pag.table_alias_temp, "action=listalias unixuname=ann unixhost=ws1"},
      {"listfilter",
       [this] {
         tableindex d;
         return pag_clientlisttable(response_, 9, d);
       },
       pag.table_filter_temp, "action=listfilter unixuname=ann unixhost=ws1"},
      {"adddevice before the service section",
       [this] { return pag_clientmodtable(response_, 12, "bob person name='Bob B'", -3); }, -1,
       "action=adddevice unixuname=ann unixhost=ws1 pos=-3 entry='bob person name=''Bob B'''"},
      {"deletealias carries no entry",
       [this] { return pag_clientmodtable(response_, 19, "ignored", 4); }, -1,
       "action=deletealias unixuname=ann unixhost=ws1 pos=4"},
      {"replacefilter", [this] { return pag_clientmodtable(response_, 27, "newmsg deny", 2); }, -1,
       "action=replacefilter unixuname=ann unixhost=ws1 pos=2 entry='newmsg deny'"},
      {"addrule at the head", [this] { return pag_clientmodtable(response_, 11, "r f", 0); }, -1,
       "action=addrule unixuname=ann unixhost=ws1 pos=0 entry='r f'"},
      {"lock", [this] { return pag_clientlock(response_, 29); }, -1,
       "action=lock unixuname=ann unixhost=ws1"},
      {"unlock", [this] { return pag_clientlock(response_, 30); }, -1,
       "action=unlock unixuname=ann unixhost=ws1"},
      {"daemonstatus", [this] { return pag_clientstatus(response_, 32); }, -1,
       "action=daemonstatus unixuname=ann unixhost=ws1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A listing needs a data table of its own format after the response row, even when that table
    // is empty; the other requests are answered by the response row alone.
    std::string answer = c.data_format_of >= 0 ? listing_answer(c.data_format_of) : ok_response();
    FakeServer server("127.0.0.1", {answer_with(answer)}, recdir(), c.label);
    ASSERT_TRUE(server.ok());
    // Must be set before c.run(), which reads it for the kill request.
    port_ = server.port();
    // The client and its options are reset before the new configuration is written and read,
    // because each pass has a server on another port. Without this, settings of the previous pass
    // could carry over and send the request to a server that is gone.
    pag_clientcleanup();
    opt_cleanup();
    opt_init(0);
    // The file can be written only now that the server has its port, and must be in place before
    // pag_clientinit is given the home directory.
    write_home_cf("server 127.0.0.1\ntcpport " + std::to_string(port_) + "\n");
    pag_clientinit(home().c_str(), nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(c.run(), PAG_CONNECT_SERVED);
    EXPECT_EQ(sent_rows(server), std::vector<std::string>{c.row});
    // response_ is shared by all the cases, so a count of one also shows that the rows of earlier
    // answers were not left in it.
    EXPECT_EQ(df_tablerows(response_), 1);
  }
}

// The same edit is looked at twice: in the log, where the password must be masked, and on the
// wire, where it must be complete.
TEST_F(ClientRequestTest, AnEditTracedAtEveryLevelShowsItsPasswordMasked) {
  FakeServer server("127.0.0.1", {answer_with(ok_response())}, recdir());
  ASSERT_TRUE(server.ok());
  write_home_cf("server 127.0.0.1\ntcpport " + std::to_string(server.port()) + "\n");
  pag_clientinit(home().c_str(), nullptr, nullptr, nullptr, 0);
  // Raised after the client has started, so that the captured trace is about the edit, and set
  // back to 0 afterwards because it is a global.
  pag_debug = 9;
  EXPECT_EQ(pag_clientmodtable(response_, 24, "bob person pin=1002 password='sesame 77'", 7),
            PAG_CONNECT_SERVED);
  pag_debug = 0;
  const std::string logged = log_->text();
  // Shows that the request was traced at all. Without it, the check that the password is absent
  // would also pass on an empty log.
  EXPECT_NE(logged.find("action TO server:"), std::string::npos);
  EXPECT_NE(logged.find("password=********"), std::string::npos) << logged;
  // Searches for one word of the password rather than the whole value, so it is found however the
  // trace might quote or double the quotes around it.
  EXPECT_EQ(logged.find("sesame"), std::string::npos) << logged;
  // What goes on the wire is the entry as given.
  EXPECT_EQ(sent_rows(server),
            std::vector<std::string>{"action=replacedevice unixuname=ann unixhost=ws1 pos=7 "
                                     "entry='bob person pin=1002 password=''sesame 77'''"});
}

TEST_F(ClientRequestTest, ATableListingArrivesInTheLiveTable) {
  // In client mode the alias members need no device table.
  pag_client_mode = 1;
  // The row is read into the temp table and encoded from there, while the result is expected in
  // pag_table_alias, so the listing has to travel through the server's answer to get there.
  tableindex canned = pag.table_alias_temp;
  int state = -1;
  std::unique_ptr<df_row> row;
  std::string err;
  ASSERT_EQ(
      df_readrow(canned, 1, state, row, "staff name='The staff' expand=bob expand=carol", -1, err),
      0)
      << err;
  FakeServer server("127.0.0.1", {answer_with(ok_response() + encode(canned))}, recdir());
  ASSERT_TRUE(server.ok());
  write_home_cf("server 127.0.0.1\ntcpport " + std::to_string(server.port()) + "\n");
  pag_clientinit(home().c_str(), nullptr, nullptr, nullptr, 0);
  // Starts as no table, so a call that succeeds without setting it fails the next check.
  tableindex listed = -1;
  EXPECT_EQ(pag_clientlisttable(response_, 7, listed), PAG_CONNECT_SERVED);
  EXPECT_EQ(listed, pag_table_alias);
  EXPECT_EQ(rows_of(pag_table_alias),
            std::vector<std::string>{"staff name='The staff' expand=bob expand=carol"});
}

TEST_F(ClientRequestTest, ARegionListingReplacesTheStartUpRegionsAndTheirOrder) {
  // The listing brings region east's servers as the server knows them; the
  // next request by region goes to them, not to the regiontab file's.
  FakeServer now("127.0.0.3", {answer_with(ok_response())}, recdir(), "now");
  ASSERT_TRUE(now.ok());
  tableindex canned = pag.table_region_temp;
  // Leaves the row read below as the only one in the listing; the sorted count checked at the end
  // depends on that.
  df_empty(canned);
  int state = -1;
  std::unique_ptr<df_row> row;
  std::string err;
  ASSERT_EQ(df_readrow(canned, 1, state, row,
                       ("east 127.0.0.3 " + std::to_string(now.port()) + " 10").c_str(), -1, err),
            0)
      << err;
  FakeServer before("127.0.0.1", {answer_with(ok_response() + encode(canned))}, recdir(), "before");
  ASSERT_TRUE(before.ok());
  // At start-up region east leads to the server named before, which is therefore the one asked for
  // the listing.
  use_regions("east 127.0.0.1 " + std::to_string(before.port()) + " 10\n");
  pag_clientinit(home().c_str(), nullptr, "east", nullptr, 0);
  tableindex listed = -1;
  EXPECT_EQ(pag_clientlisttable(response_, 8, listed), PAG_CONNECT_SERVED);
  EXPECT_EQ(listed, pag_table_region);
  // Fatal, since the next line dereferences the pointer.
  ASSERT_NE(pag_sort_region, nullptr);
  // One row means the listing took the place of the start-up row for east; had it been added to
  // it, there would be two.
  EXPECT_EQ(pag_sort_region->n, 1);
  EXPECT_EQ(pag_clientstatus(response_, 32), PAG_CONNECT_SERVED);
  EXPECT_EQ(now.requests().size(), 1u);
}

// Builds one row for each way of addressing a recipient, all copied from the same template row,
// then sends the whole table.
TEST_F(ClientRequestTest, NewMessageRowsCopyTheTemplateAndAddTheirRecipient) {
  FakeServer server("127.0.0.1", {answer_with(ok_response())}, recdir());
  ASSERT_TRUE(server.ok());
  use_regions("east 127.0.0.1 " + std::to_string(server.port()) + " 10\n");
  pag_clientinit(home().c_str(), nullptr, "east", nullptr, 0);

  // The returned row lies in templ_ and is passed with that table to each call below, so the
  // template must stay unchanged until the last row is made.
  df_row* t = pag_clientnewmsginit(templ_);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(rows_of(templ_), std::vector<std::string>{"action=newmsg unixhost=ws1 unixuname=ann"});
  ASSERT_NE(pag_clientnewmsgperson(templ_, t, action_, "bob", "hello", nullptr), nullptr);
  // The receipt is an empty string here and null in the call above; the expected rows show that
  // both leave the receipt field out.
  ASSERT_NE(pag_clientnewmsgperson(templ_, t, action_, "staff", "hello", ""), nullptr);
  ASSERT_NE(pag_clientnewmsgservice(templ_, t, action_, "acme", "12345", "hello", "ann@ws1"),
            nullptr);
  // The 1 before the pin makes the row pagertype=numeric; the 0 in the next two calls makes it
  // alpha.
  ASSERT_NE(pag_clientnewmsgtapm(templ_, t, action_, "5551234", 1, "777", "42", nullptr), nullptr);
  ASSERT_NE(pag_clientnewmsgtapd(templ_, t, action_, 0, "778", "hi", nullptr), nullptr);
  ASSERT_NE(pag_clientnewmsgsnpp(templ_, t, action_, "snpp.example", 444, 0, "779", "hi", nullptr),
            nullptr);
  ASSERT_NE(pag_clientnewmsgtouch(templ_, t, action_, "5550000", "911", "r"), nullptr);
  const std::string head = "action=newmsg unixhost=ws1 unixuname=ann ";
  // The fields follow one fixed order, whatever the order of the arguments: msg and region come
  // before the recipient's fields. The region was given only to pag_clientinit, yet each row
  // carries it.
  const std::vector<std::string> expected = {
      head + "msg=hello region=east deviceid=bob display=person",
      head + "msg=hello region=east deviceid=staff display=person",
      head + "msg=hello region=east deviceid=acme display=service pin=12345 receipt=ann@ws1",
      head + "msg=42 region=east driver=tapm number=5551234 pin=777 pagertype=numeric",
      head + "msg=hi region=east driver=tapd pin=778 pagertype=alpha",
      head +
          "msg=hi region=east driver=snpp snpphost=snpp.example snppport=444 pin=779 "
          "pagertype=alpha",
      head + "msg=911 region=east driver=touch number=5550000 receipt=r",
  };
  EXPECT_EQ(rows_of(action_), expected);
  EXPECT_EQ(pag_clientnewmsgsend(action_, response_), PAG_CONNECT_SERVED);
  // sent_rows also requires a single recorded request, so this shows that all the rows travelled
  // together and in the order they were added.
  EXPECT_EQ(sent_rows(server), expected);
}

TEST_F(ClientRequestTest, NewMessageRowsWithoutARegionCarryNone) {
  // Building rows contacts no server, so the port just has to be acceptable to the configuration.
  write_home_cf("server 127.0.0.1\ntcpport 1\n");
  pag_clientinit(home().c_str(), nullptr, nullptr, nullptr, 0);
  df_row* t = pag_clientnewmsginit(templ_);
  pag_clientnewmsgperson(templ_, t, action_, "bob", "hello", nullptr);
  EXPECT_EQ(rows_of(action_),
            std::vector<std::string>{
                "action=newmsg unixhost=ws1 unixuname=ann msg=hello deviceid=bob display=person"});
}

TEST_F(ClientRequestTest, ADirectListingReadsTheCacheWithoutAServer) {
  // Nothing listens on the configured port, so a served result can come only from the cache file.
  ClosedPort nobody("127.0.0.1");
  tableindex canned = pag.table_device_temp;
  int state = -1;
  std::unique_ptr<df_row> row;
  std::string err;
  ASSERT_EQ(df_readrow(canned, 1, state, row, "bob person name=Bob", -1, err), 0) << err;
  // The cache file holds the encoded table alone, with no response row in front of it as a
  // server's answer would have.
  const std::string cache = encode(canned);
  ASSERT_TRUE(quorv_test::write_file(dir_.file("spool/device.cache"), cache));
  write_home_cf("server 127.0.0.1\ntcpport " + std::to_string(nobody.port()) + "\n");
  pag_clientinit(home().c_str(), nullptr, nullptr, nullptr, 0);
  // Set after pag_clientinit; a spool directory here makes the listing read device.cache instead
  // of connecting.
  pag_client_spooldir = dir_.file("spool");
  // A stale response row from an earlier request does not survive.
  df_addrow(response_, -1);
  tableindex listed = -1;
  EXPECT_EQ(pag_clientlisttable(response_, 6, listed), PAG_CONNECT_SERVED);
  EXPECT_EQ(listed, pag_table_device);
  EXPECT_EQ(rows_of(pag_table_device), std::vector<std::string>{"bob person name=Bob"});
  EXPECT_EQ(df_tablerows(response_), 0);
}

TEST_F(ClientRequestDeathTest, ADirectListingWithoutItsCacheEndsWithStatusOne) {
  write_home_cf("server 127.0.0.1\ntcpport 1\n");
  pag_clientinit(home().c_str(), nullptr, nullptr, nullptr, 0);
  // No device.cache was written in this test, so the direct listing has nothing to read and must
  // end the process rather than return an error.
  pag_client_spooldir = dir_.file("spool");
  EXPECT_EXIT(
      {
        quorv_test::log_to_stderr();
        tableindex listed = -1;
        pag_clientlisttable(response_, 6, listed);
      },
      testing::ExitedWithCode(1), "unable to read '.*/spool/device.cache'");
}

TEST_F(ClientRequestDeathTest, BrokenCallContractsAreInternalErrors) {
  write_home_cf("server 127.0.0.1\ntcpport 1\n");
  pag_clientinit(home().c_str(), nullptr, nullptr, nullptr, 0);
  // A valid template row, so that each case below breaks one argument and the message can be tied
  // to it.
  df_row* t = pag_clientnewmsginit(templ_);
  tableindex d = -1;
  struct Case {
    const char* label;
    std::function<void()> call;
    // Several of the rejected actions are valid for another call: 30 is unlock for pag_clientlock
    // but is refused by pag_clientstatus. Each function therefore has to check its own range.
    const char* text;
  } const cases[] = {
      {"kill action", [&] { pag_clientkillmsg(response_, 2, 1, "h", 1); },
       "invalid 'action' parameter value 2"},
      {"kill id", [&] { pag_clientkillmsg(response_, 0, 0, "h", 1); },
       "invalid 'id' parameter value 0"},
      {"kill host", [&] { pag_clientkillmsg(response_, 0, 1, nullptr, 1); },
       "NULL 'host' parameter"},
      {"kill port", [&] { pag_clientkillmsg(response_, 0, 1, "h", 0); },
       "invalid 'port' parameter value 0"},
      {"list action", [&] { pag_clientlistmsg(response_, 4, d); },
       "invalid 'action' parameter value 4"},
      {"table action", [&] { pag_clientlisttable(response_, 10, d); },
       "invalid 'action' parameter value 10"},
      {"edit action", [&] { pag_clientmodtable(response_, 16, "x", 0); },
       "invalid 'action' parameter value 16"},
      {"edit entry", [&] { pag_clientmodtable(response_, 24, nullptr, 0); },
       "NULL 'entry' parameter"},
      {"lock action", [&] { pag_clientlock(response_, 31); },
       "invalid 'action' parameter value 31"},
      {"status action", [&] { pag_clientstatus(response_, 30); },
       "invalid 'action' parameter value 30"},
      {"template row", [&] { pag_clientnewmsgperson(templ_, nullptr, action_, "b", "m", nullptr); },
       "NULL 'templaterow' parameter"},
      {"person", [&] { pag_clientnewmsgperson(templ_, t, action_, nullptr, "m", nullptr); },
       "NULL 'person' parameter"},
      {"msg", [&] { pag_clientnewmsgperson(templ_, t, action_, "b", nullptr, nullptr); },
       "NULL 'msg' parameter"},
      {"service", [&] { pag_clientnewmsgservice(templ_, t, action_, nullptr, "1", "m", nullptr); },
       "NULL 'service' parameter"},
      {"pin", [&] { pag_clientnewmsgservice(templ_, t, action_, "s", nullptr, "m", nullptr); },
       "NULL 'pin' parameter"},
      {"number", [&] { pag_clientnewmsgtapm(templ_, t, action_, nullptr, 0, "1", "m", nullptr); },
       "NULL 'number' parameter"},
      {"pagertype", [&] { pag_clientnewmsgtapd(templ_, t, action_, 2, "1", "m", nullptr); },
       "invalid 'pagertype' parameter value 2"},
      {"snpphost",
       [&] { pag_clientnewmsgsnpp(templ_, t, action_, nullptr, 444, 0, "1", "m", nullptr); },
       "NULL 'snpphost' parameter"},
      {"snppport", [&] { pag_clientnewmsgsnpp(templ_, t, action_, "h", 0, 0, "1", "m", nullptr); },
       "invalid 'snppport' parameter value 0"},
      {"touch number", [&] { pag_clientnewmsgtouch(templ_, t, action_, nullptr, "m", nullptr); },
       "NULL 'number' parameter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Every call ends its process, so each one runs in a child and the loop can go on. The log is
    // sent to stderr there because that is where the message is matched.
    EXPECT_EXIT(
        {
          quorv_test::log_to_stderr();
          c.call();
        },
        testing::ExitedWithCode(1), std::string("internal error.*") + c.text);
  }
}

}  // namespace
