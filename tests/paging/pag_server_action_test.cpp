// The request dispatcher: what gets no answer, the requester check against
// the connection's peer, the response rows, and one request through a
// forked server loop on loopback.
#include <gmock/gmock.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstring>

#include "tests/paging/pag_server_fixture.h"

namespace pag_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Feeds requests to the dispatcher and examines what comes back: outcome rows, the listing table,
// the spool and the log. Tests collect request rows with row(), then call serve(), or serve_raw()
// for bytes that are no proper request. test_peer and test_hosts supply the peer address and the
// host lookups, so the peer checks need no real network. Some tests call pag_daemonresponse
// directly to examine a single response row. The last one forks a server loop and talks to it over
// TCP on loopback.
class Dispatch : public ServerTest {};

// ---- requests that get no answer ----

TEST_F(Dispatch, UndecodableRequestsGetNoAnswer) {
  struct Case {
    const char* name;
    // A std::string with its own length, because the binary message contains zero bytes.
    std::string bytes;
    const char* logged;
  };
  std::string badsum;
  {
    // A valid request is written into a socket pair and read back, which yields its exact bytes as
    // raw material for the two damaged ones.
    row("action=listmsgall unixuname=ann unixhost=ws1");
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(df_streamwrite(req, sv[0], nullptr), 1);
    close(sv[0]);
    char buf[512];
    ssize_t n = read(sv[1], buf, sizeof buf);
    close(sv[1]);
    badsum.assign(buf, static_cast<size_t>(n));
  }
  // The action code 33, which no request kind has, with a checksum that
  // fits: the value at body offset 12 follows the line number, the value
  // count and the fieldindex of action.
  std::string badcode = badsum;
  // The value is four bytes with the highest first, so its lowest byte is at body offset 12 + 3 =
  // 15. The other three are zero already, as action codes are small.
  badcode[MESSAGE_HEADER_SIZE + 15] = 33;
  // The checksum covers the body only, so it can be computed before it is written into the header.
  const auto* body = reinterpret_cast<const unsigned char*>(badcode.data()) + MESSAGE_HEADER_SIZE;
  int32_t csum =
      df_streamchecksum(body, static_cast<int32_t>(badcode.size()) - MESSAGE_HEADER_SIZE);
  // The checksum fills the last four bytes of the header, highest byte first: the shifts are 24,
  // 16, 8 and 0.
  for (int i = 0; i < 4; ++i)
    badcode[static_cast<size_t>(MESSAGE_HEADER_SIZE - 4 + i)] =
        static_cast<char>((static_cast<uint32_t>(csum) >> (24 - 8 * i)) & 0xff);
  // This comes after badcode was copied, so that the copy keeps a sound body and fails for its
  // action code alone.
  badsum.back() ^= 1;  // a body byte changed, the checksum kept
  const Case cases[] = {
      {"nothing", "", "missing or invalid message from client"},
      {"short", std::string(10, 'x'), "missing or invalid message from client"},
      {"garbage", std::string(100, 'x'), "message of incompatable revision from client"},
      {"checksum", badsum, "checksum error in message from client"},
      {"unknown action code", badcode, "missing or invalid message from client"},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so a message logged by an earlier one cannot satisfy the check.
    quorv_test::LogCapture log;
    serve_raw(c.bytes);
    EXPECT_FALSE(responses.received) << c.name;
    EXPECT_THAT(log.text(), HasSubstr(c.logged)) << c.name;
  }
}

TEST_F(Dispatch, EmptyActionTableGetsNoAnswer) {
  quorv_test::LogCapture log;
  serve();
  EXPECT_FALSE(responses.received);
  EXPECT_THAT(log.text(), HasSubstr("empty action table from client"));
}

TEST_F(Dispatch, RowWithoutActionEndsTheChild) {
  row("unixuname=ann unixhost=ws1");
  // Unlike an empty table, a row without an action is fatal: the process ends instead of logging
  // and returning.
  EXPECT_EXIT(serve(), ::testing::ExitedWithCode(1), "df_getfirstevalue");
}

// ---- the requester and the peer ----

TEST_F(Dispatch, ForgedUnixhostIsRefusedOnEveryRow) {
  test_peer = ipv4("10.9.8.7");
  test_hosts["ws1"] = {"10.9.8.7"};
  test_hosts["ws2"] = {"10.1.1.1"};
  // The message belongs to ann on ws2, just what the first kill row claims. Without the peer check
  // the kill would look like the owner's.
  spool_line("id=7 msg=hi driver=tapm pin=1 unixuname=ann unixhost=ws2");
  row("action=killmsg id=7 unixuname=ann unixhost=ws2");
  // ws1 does resolve to the peer, yet this row is rejected too: one mismatched row refuses the
  // whole request.
  row("action=killmsg id=7 unixuname=ann unixhost=ws1");
  serve();
  EXPECT_THAT(
      outcomes(),
      ElementsAre("2 request rejected, unixhost 'ws2' does not match peer address 10.9.8.7",
                  "2 request rejected, unixhost 'ws1' does not match peer address 10.9.8.7"));
  // The message is still in the spool, so the refusal came before any action was carried out.
  EXPECT_TRUE(has("J7"));
}

TEST_F(Dispatch, PeerCheckCases) {
  struct Case {
    const char* name;
    const char* peer;
    const char* unixhost;
    bool passes;
  };
  // Two addresses for one host: the first case connects from the second of them and must still
  // match.
  test_hosts["ws1"] = {"10.1.1.1", "10.2.2.2"};
  test_hosts["host1"] = {"10.5.5.5"};  // the server of region east
  const Case cases[] = {
      {"claimed host is the peer", "10.2.2.2", "ws1", true},
      {"claimed host is another", "10.3.3.3", "ws1", false},
      {"claimed host unknown", "10.3.3.3", "nosuchhost", false},
      {"loopback relays", "127.0.0.1", "nosuchhost", true},
      {"loopback network relays", "127.4.5.6", "ws1", true},
      {"region server relays", "10.5.5.5", "ws1", true},
  };
  for (const Case& c : cases) {
    test_peer = ipv4(c.peer);
    // The request table keeps its rows after serve(), so the previous case has to be cleared out.
    df_empty(req);
    row(std::string("action=listmsgall unixuname=ann unixhost=") + c.unixhost);
    serve();
    ASSERT_EQ(outcomes().size(), 1u) << c.name;
    // An accepted listing of an empty spool gives exactly this text. Other text means the request
    // was refused.
    EXPECT_EQ(outcomes()[0] == "0 no messages", c.passes) << c.name << ": " << outcomes()[0];
    EXPECT_TRUE(listing.received) << c.name;
    EXPECT_THAT(listing.rows, IsEmpty()) << c.name;
  }
}

// The first IPv4 address of an interface of this machine other than
// loopback, if it has one.
std::optional<std::string> interface_address() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (const ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, which must be tested before its family
    // is read.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    in_addr a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
    if ((ntohl(a.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, text, sizeof text);
    found = text;
  }
  // The address was copied into a string, so the list can be released before returning.
  freeifaddrs(list);
  return found;
}

TEST_F(Dispatch, ThisHostsOwnAddressesRelay) {
  // The web interface and the transmitters of this host send with the
  // names of others.
  test_hosts[pag_myhost] = {"10.6.6.6"};
  // One address that this host's name resolves to, and its neighbour, which must be refused
  // although it differs only in the last number.
  std::vector<std::pair<std::string, bool>> cases = {{"10.6.6.6", true}, {"10.6.6.7", false}};
  // A real interface address counts as this host even though test_hosts does not list it. A
  // machine with loopback only skips this case.
  if (std::optional<std::string> own = interface_address()) cases.emplace_back(*own, true);
  for (const auto& [peer, passes] : cases) {
    test_peer = ipv4(peer.c_str());
    df_empty(req);
    row("action=listmsgall unixuname=ann unixhost=nosuchhost");
    serve();
    ASSERT_EQ(outcomes().size(), 1u) << peer;
    EXPECT_EQ(outcomes()[0] == "0 no messages", passes) << peer << ": " << outcomes()[0];
  }
}

TEST_F(Dispatch, RowWithoutUnixhostIsRefusedBehindAPeer) {
  test_peer = ipv4("10.3.3.3");
  // A missing unixhost is treated as an empty name, which matches no peer.
  row("action=listmsgall unixuname=ann");
  serve();
  EXPECT_THAT(outcomes(),
              ElementsAre("2 request rejected, unixhost '' does not match peer address 10.3.3.3"));
}

TEST_F(Dispatch, ListingRefusedForItsPeerStillSendsItsDataTable) {
  test_peer = ipv4("10.3.3.3");
  spool_line("id=7 msg=hi driver=tapm pin=1 unixuname=ann unixhost=ws1");
  row("action=listmsgall unixuname=ann unixhost=ws1");
  serve();
  EXPECT_THAT(outcomes(), ElementsAre(HasSubstr("2 request rejected")));
  EXPECT_TRUE(listing.received);
  // ann's own message is in the spool, but a refused request must not reveal it: the table arrives
  // without rows.
  EXPECT_THAT(listing.rows, IsEmpty());
}

// ---- response rows ----

TEST_F(Dispatch, ResponseRowCopiesTheActionRowWithoutItsPassword) {
  // The request brings its own server and tcpport, to show that the response replaces them with
  // those of the answering host.
  row("action=killmsg id=99 unixuname=ann unixhost=ws1 password=secret server=elsewhere "
      "tcpport=9");
  df_row* actionrow = df_nextrow(req, nullptr);
  // Code 1 becomes response=badid and the summary becomes the error text. With a delete flag of 0,
  // the request row stays where it is.
  df_row* r = pag_daemonresponse(req, rt, actionrow, nullptr, 1, "invalid message x", 0, nullptr);
  EXPECT_EQ(df_writerowvalue(rt, r, 0),
            "action=killmsg id=99 unixuname=ann unixhost=ws1 server=" + pag_myhost +
                " tcpport=4001 response=badid error='invalid message x'");
  EXPECT_EQ(df_tablerows(req), 1);
}

TEST_F(Dispatch, ResponseWithDeleteFlagReportsTheNextRow) {
  row("action=newmsg deviceid=a");
  row("action=newmsg deviceid=b");
  row("action=newmsg deviceid=c");
  df_row* first = df_nextrow(req, nullptr);
  df_row* second = df_nextrow(req, first);
  df_row* next = nullptr;
  // first is passed as the row before the one to delete, and next receives the row after it, so a
  // caller can continue its walk through the table.
  pag_daemonresponse(req, rt, second, first, 4, "invalid person (b)", 1, &next);
  EXPECT_EQ(text_of(req, next, pag_field_msg_deviceid), "c");
  EXPECT_THAT(lines(req), ElementsAre("action=newmsg deviceid=a", "action=newmsg deviceid=c"));
  EXPECT_EQ(df_tablerows(rt), 1);
}

TEST_F(Dispatch, ResponseToAFullRowStillCarriesItsOutcome) {
  std::string line = "action=killmsg";
  // With the action, this makes exactly PAG_MSG_MAXVALUE values. No room is left for response,
  // error and tcpport, so some copied values have to give way.
  for (int i = 0; i < PAG_MSG_MAXVALUE - 1; ++i) line += " history=h" + std::to_string(i);
  row(line);
  df_row* r =
      pag_daemonresponse(req, rt, df_nextrow(req, nullptr), nullptr, 16, "failed", 0, nullptr);
  EXPECT_EQ(text_of(rt, r, pag_field_msg_response), "error");
  EXPECT_EQ(text_of(rt, r, pag_field_msg_error), "failed");
  EXPECT_EQ(text_of(rt, r, pag_field_msg_tcpport), "4001");
  EXPECT_LE(r->valcnt(), PAG_MSG_MAXVALUE);
}

TEST_F(Dispatch, ResponseContractChecks) {
  row("action=killmsg");
  df_row* actionrow = df_nextrow(req, nullptr);
  EXPECT_EXIT(pag_daemonresponse(req, rt, nullptr, nullptr, 0, "x", 0, nullptr),
              ::testing::ExitedWithCode(1), "NULL 'actionrow' parameter");
  EXPECT_EXIT(pag_daemonresponse(req, rt, actionrow, nullptr, 0, nullptr, 0, nullptr),
              ::testing::ExitedWithCode(1), "NULL 'summary' parameter");
  // nextrow may be null while the delete flag is 0, as in the calls above. With the flag set, the
  // following row must have somewhere to go.
  EXPECT_EXIT(pag_daemonresponse(req, rt, actionrow, nullptr, 0, "x", 1, nullptr),
              ::testing::ExitedWithCode(1), "NULL 'nextrow' parameter");
}

// ---- through the server loop ----

int listen_port_fd = -1;
// Runs in the server process. The loop is started on port 0, so the system picks a free port, and
// this sends the number through the pipe to the test.
void remember_listener(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  uint16_t port = ntohs(a.sin_port);
  ssize_t n = write(listen_port_fd, &port, sizeof port);
  (void)n;
}
// The server loop passes its callback nothing but the connection, so the tables travel in globals.
// They are set before the fork and the child inherits them.
tableindex loop_at = -1, loop_rt = -1;
void serve_connection(int fd) { pag_daemonaction(loop_at, loop_rt, fd); }

TEST_F(Dispatch, ServesANewMessageThroughTheServerLoopOnLoopback) {
  pag_filtersetpeer(nullptr);  // the peer the server loop recorded
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  loop_at = at;
  loop_rt = rt;
  pid_t server = fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    close(pipefd[0]);
    listen_port_fd = pipefd[1];
    dmn_setsignal(0);
    // The hook has to be in place before the loop opens its socket, or the test would never learn
    // the port.
    dmn_setlistenhook(remember_listener);
    dmn_serverloop("0", "tcp_number", serve_connection, nullptr, nullptr);
  }
  // With the parent's write end closed, the read below ends if the server dies early instead of
  // waiting for good.
  close(pipefd[1]);
  uint16_t port = 0;
  // This blocks until the server has reported its port, so the connection below is not tried
  // before there is a number to use.
  ASSERT_EQ(read(pipefd[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  close(pipefd[0]);

  row("action=newmsg unixuname=ann unixhost=forged.example deviceid=ann display=person msg=hi");
  int fd = dmn_clientconnect(std::to_string(port).c_str(), "tcp_number", "127.0.0.1");
  ASSERT_GE(fd, 0);
  ASSERT_EQ(df_streamwrite(req, fd, nullptr), 1);
  // The answer may arrive in pieces, so it is collected until the server closes the connection.
  std::string answer;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) answer.append(buf, static_cast<size_t>(n));
  close(fd);
  // The loop would otherwise keep serving. Waiting for the process afterwards leaves no zombie
  // behind.
  kill(server, SIGTERM);
  int status = 0;
  waitpid(server, &status, 0);

  decode(answer);
  // Loopback is a trusted relay: the claimed host stands.
  ASSERT_THAT(outcomes(), ElementsAre(HasSubstr("0 message ")));
  int32_t id = 0;
  // The server chose the id, so it is taken from the response and then used to build the expected
  // text and find the message.
  ASSERT_TRUE(df_getfirstivalue(resp, pag_field_msg_id, response(1), id));
  EXPECT_THAT(outcomes()[0], HasSubstr("message " + name(id) + " queued (to ann)"));
  // The server was another process, so nothing it held in memory is visible here. Reading the
  // message back shows that it reached the spool.
  ASSERT_EQ(read_message(id), 1);
  EXPECT_EQ(text_of(other, df_nextrow(other, nullptr), pag_field_msg_msg), "hi");
}

}  // namespace
}  // namespace pag_test
