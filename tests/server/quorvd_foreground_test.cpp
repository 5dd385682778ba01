// The server run in the foreground (-i) as a user runs it: requests served
// over loopback, the single-instance lock, reloads when a cache changes,
// the ways it ends, and configurations it refuses to start with.
#include <gmock/gmock.h>

#include <sys/stat.h>

#include "tests/server/quorvd_fixture.h"

namespace quorvd_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class Foreground : public QuorvdTest {
 protected:
  // The base set-up must come first: configure() compiles into the spool directory and writes the
  // chosen port into the region table.
  void SetUp() override {
    QuorvdTest::SetUp();
    configure(devices());
  }
  // A new message from ann to each recipient, as one request.
  std::optional<std::vector<std::string>> newmsg(std::initializer_list<const char*> to,
                                                 const char* text) {
    // Each recipient becomes one row, and all rows travel in a single stream, so response_codes()
    // afterwards holds the codes of this one answer. The text is placed between single quotes and
    // must not contain one itself.
    std::vector<std::string> rows;
    for (const char* deviceid : to)
      rows.push_back(std::string("action=newmsg display=person deviceid=") + deviceid + " msg='" +
                     text + "'");
    return request(rows);
  }
};

TEST_F(Foreground, ServesNewMessagesToPersonsAndAliasesIntoMessageFiles) {
  Process server;
  start_server(server);
  ASSERT_TRUE(listening()) << server_output();
  // The lock and the pid file name the serving process.
  EXPECT_EQ(pid_in(spoolfile("quorvd.lock")), server.pid());
  EXPECT_EQ(pid_in(spoolfile("quorvd.pid")), server.pid());

  auto answer = newmsg({"ann"}, "first page");
  ASSERT_TRUE(answer);
  EXPECT_THAT(response_codes(), ElementsAre(0)) << (*answer)[0] << server_output();
  // The alias table expands staff to ann, so this message also ends up addressed to her.
  ASSERT_TRUE(newmsg({"staff"}, "to the staff"));
  EXPECT_THAT(response_codes(), ElementsAre(0));
  ASSERT_TRUE(newmsg({"nobody"}, "lost"));
  EXPECT_THAT(response_codes(), ElementsAre(4));  // badperson

  // Three requests were sent but two files are expected: the refused recipient must leave nothing
  // in the spool.
  ASSERT_EQ(read_messages(), 2);
  std::vector<std::string> texts = {message_text(1, pag_field_msg_msg),
                                    message_text(2, pag_field_msg_msg)};
  // File names are sorted as text, where J10 comes before J9, so row order need not be the order
  // of sending. Both messages are for ann, which is why the checks on row 1 below hold for either
  // of them.
  std::sort(texts.begin(), texts.end());
  EXPECT_THAT(texts, ElementsAre("first page", "to the staff"));
  EXPECT_EQ(message_text(1, pag_field_msg_deviceid), "ann");
  EXPECT_EQ(message_text(1, pag_field_msg_pin), "1234567");
  struct stat st;
  ASSERT_FALSE(message_files().empty());
  ASSERT_EQ(stat(spoolfile(message_files()[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A request that cannot be decoded gets no answer; the server serves on.
  int fd = connect_server();
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "garbage, not a table stream", 27), 27);
  // Closing only the sending side gives the server an end of input while this side can still read.
  // Without it the server could go on waiting for more bytes.
  shutdown(fd, SHUT_WR);
  char c;
  EXPECT_EQ(read(fd, &c, 1), 0);
  close(fd);
  ASSERT_TRUE(newmsg({"ann"}, "after garbage"));
  EXPECT_THAT(response_codes(), ElementsAre(0));
  EXPECT_TRUE(server.running());
}

// The bytes of one request stream, as the client writes them.
std::string stream_bytes(tableindex t) {
  // The whole stream is written before anything is read, so it has to fit in the pipe's buffer; a
  // larger table would block in the write. The one-row request used here is far below that.
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(df_streamwrite(t, fds[1], nullptr), 1);
  // The read loop ends at end of file, which comes only once the write end is closed.
  close(fds[1]);
  std::string bytes;
  char buf[4096];
  for (ssize_t got; (got = read(fds[0], buf, sizeof buf)) > 0;) bytes.append(buf, size_t(got));
  close(fds[0]);
  return bytes;
}

// Overwrites four existing bytes, most significant first; the string must already reach at + 4.
// For 20 MiB, 0x01400000, the bytes become 01 40 00 00.
void put_be32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = char(value >> (24 - 8 * i));
}

TEST_F(Foreground, HostileRequestStreamsGetNoAnswerAndTheServerServesOn) {
  Process server;
  start_server(server);
  ASSERT_TRUE(listening()) << server_output();

  df_empty(request_table);
  int state = -1;
  std::unique_ptr<df_row> row;
  std::string err;
  // The row is built by hand because request() would send it at once, and the test needs its bytes
  // to damage. It carries the same user and host fields that request() appends.
  ASSERT_EQ(df_readrow(request_table, 1, state, row,
                       "action=listmsgall unixuname=ann unixhost=localhost", -1, err),
            0);
  const std::string good = stream_bytes(request_table);
  constexpr size_t HEADER = 40, SIZE_AT = 32, CSUM_AT = 36;
  // The unknown-action case overwrites bytes 52 to 55, so the stream must be at least 56 bytes
  // long for that to stay inside it.
  ASSERT_GT(good.size(), HEADER + 16);

  struct Case {
    const char* name;
    std::string bytes;
    const char* logged;
  };
  std::string bad_sum = good;
  // XOR with a nonzero value is certain to change the byte, whatever the checksum happens to be.
  bad_sum[CSUM_AT + 3] ^= 0x5a;
  // Only the header is sent, announcing 20971520 bytes against a limit of 16777216. The size has
  // to be refused from the announcement alone, as no body follows.
  std::string huge = good.substr(0, HEADER);
  put_be32(huge, SIZE_AT, 20u * 1024 * 1024);
  // The action's value (the first of the row) set to a code no action
  // has, under a checksum that matches.
  std::string unknown = good;
  put_be32(unknown, HEADER + 12, 10);
  // The checksum covers everything after the header, so it must be computed after the action has
  // been changed. In the other order the stream would fail as a bad checksum and never reach the
  // action check.
  put_be32(
      unknown, CSUM_AT,
      uint32_t(df_streamchecksum(reinterpret_cast<const unsigned char*>(unknown.data()) + HEADER,
                                 int32_t(unknown.size() - HEADER))));
  // Dropping the last 5 bytes leaves the header announcing the full body, so the announced and
  // actual sizes differ.
  const Case cases[] = {{"truncated", good.substr(0, good.size() - 5), "actual body size"},
                        {"header only", good.substr(0, HEADER), "actual body size 0"},
                        {"bad checksum", bad_sum, "actual checksum"},
                        {"20 MiB announced", huge, "size:20971520 exceeds limit 16777216"},
                        {"unknown action", unknown, "action enum value 10 invalid"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = connect_server();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
    shutdown(fd, SHUT_WR);
    char buf[64];
    // Zero is an orderly close. A negative result is accepted too, because closing a socket with
    // unread input can reset the connection.
    EXPECT_LE(read(fd, buf, sizeof buf), 0);  // closed without an answer
    close(fd);
    EXPECT_THAT(server_output(), HasSubstr(c.logged));
    // A good request after each bad one shows which stream broke the server, if one did.
    ASSERT_TRUE(newmsg({"ann"}, c.name));
    EXPECT_THAT(response_codes(), ElementsAre(0));
  }
  EXPECT_TRUE(server.running());
  // The good stream itself is answered.
  ASSERT_TRUE(request({"action=listmsgall"}));
  EXPECT_THAT(response_codes(), ElementsAre(0));
}

TEST_F(Foreground, SecondServerOnTheSpoolIsRefusedByTheLock) {
  Process first;
  start_server(first);
  ASSERT_TRUE(listening()) << server_output();

  Process second;
  // Started directly, since start_server() would be satisfied by the first server listening on the
  // shared port. The different port rules out an address conflict as the cause of the refusal, and
  // the separate output file keeps the two logs apart.
  second.start(bin("quorvd"), {"quorvd", "-S", spool, "-H", home, "-p", "1", "-i", "-l", "-"}, {},
               dir.file("second.out"));
  EXPECT_EQ(second.wait(), 1);
  EXPECT_THAT(quorv_test::read_file(dir.file("second.out")), HasSubstr("quorvd already running"));
  // Nothing of the first server's was touched.
  EXPECT_EQ(pid_in(spoolfile("quorvd.lock")), first.pid());
  EXPECT_EQ(pid_in(spoolfile("quorvd.pid")), first.pid());
  EXPECT_TRUE(first.running());

  // A lock left by a server that died is taken over.
  first.kill_now();
  // The killed server had no chance to clean up, so the third one meets a lock file that still
  // names a dead process.
  Process third;
  start_server(third);
  EXPECT_TRUE(listening()) << server_output();
  EXPECT_EQ(pid_in(spoolfile("quorvd.lock")), third.pid());
}

TEST_F(Foreground, StartUpRemovesLeftoverLockFiles) {
  // One leftover holds a pid and the other does not, so removal cannot depend on the content. The
  // name beginning with a small l must survive, which makes the match case-sensitive.
  ASSERT_TRUE(quorv_test::write_file(spoolfile("L17"), "     99999\n"));
  ASSERT_TRUE(quorv_test::write_file(spoolfile("Lstale"), "x"));
  ASSERT_TRUE(quorv_test::write_file(spoolfile("lower"), "kept"));
  Process server;
  start_server(server);
  ASSERT_TRUE(listening()) << server_output();
  EXPECT_FALSE(exists("L17"));
  EXPECT_FALSE(exists("Lstale"));
  EXPECT_TRUE(exists("lower"));
}

TEST_F(Foreground, ReloadsWhenACacheChanges) {
  Process server;
  start_server(server, {"-x", "3"});
  ASSERT_TRUE(listening()) << server_output();
  ASSERT_TRUE(newmsg({"bob"}, "hello bob"));
  EXPECT_THAT(response_codes(), ElementsAre(4));  // no such person yet

  // The server gets no signal about the new cache; the next request has to be enough for it to
  // notice the change.
  ASSERT_EQ(compile("device", devices("", "bob person driver=tapm number=5550000 pin=7654321\n")),
            0);
  ASSERT_TRUE(newmsg({"bob"}, "hello bob"));
  EXPECT_THAT(response_codes(), ElementsAre(0));
  ASSERT_EQ(read_messages(), 1);
  EXPECT_EQ(message_text(1, pag_field_msg_pin), "7654321");
  // Loaded at start, and again once for the change.
  std::string out = server_output();
  size_t first = out.find("(re)reading configuration");
  ASSERT_NE(first, std::string::npos) << out;
  // Searching from one past the first match demands a second occurrence of the text.
  EXPECT_NE(out.find("(re)reading configuration", first + 1), std::string::npos) << out;
}

TEST_F(Foreground, EndingSignalsRunTheAdminCommandAndRemoveTheLockAndPidFiles) {
  struct Case {
    int sig;
    const char* notice;
  };
  for (const Case& c : {Case{SIGTERM, "SIGTERM: exiting..."}, Case{SIGINT, "SIGINT: exiting..."},
                        Case{SIGQUIT, "SIGQUIT: exiting..."}}) {
    SCOPED_TRACE(c.notice);
    // The runs share one spool and the admin command appends to its log, so text left by an
    // earlier signal could otherwise satisfy the checks of the next.
    unlink(output().c_str());
    unlink(spoolfile("events.log").c_str());
    Process server;
    start_server(server);
    ASSERT_TRUE(listening()) << server_output();
    server.signal(c.sig);
    EXPECT_EQ(server.wait(), 0);
    EXPECT_THAT(server_output(), HasSubstr(c.notice));
    // Comparing the whole log, not a part, also proves that the command ran exactly once.
    EXPECT_EQ(events(), "admin exiting on signal\n");
    EXPECT_FALSE(exists("quorvd.lock"));
    EXPECT_FALSE(exists("quorvd.pid"));
  }
}

TEST_F(Foreground, UnrecognizedSignalEndsThroughTheExitPathAndAborts) {
  Process server;
  start_server(server);
  ASSERT_TRUE(listening()) << server_output();
  server.signal(SIGTRAP);
  // A process killed by a signal is reported as 128 plus its number, here 128 + 6 = 134. SIGTRAP
  // is signal 5, which is the number in the messages.
  EXPECT_EQ(server.wait(), 128 + SIGABRT);
  EXPECT_THAT(server_output(), HasSubstr("unrecognized signal 5"));
  // The exit callback ran before the abort: the admin command, and the
  // lock and pid files removed.
  EXPECT_THAT(events(), HasSubstr("admin unrecognized signal 5"));
  EXPECT_FALSE(exists("quorvd.lock"));
  EXPECT_FALSE(exists("quorvd.pid"));
}

TEST_F(Foreground, StartsNoTransmitters) {
  // Replaces the device cache compiled in SetUp() with one that has a transmitter entry, so there
  // is something the server could start.
  configure(devices("quorvxmit1 daemon driver=snpp\n"));
  Process server;
  start_server(server);
  ASSERT_TRUE(listening()) << server_output();
  ASSERT_EQ(compile("filter", "\n"), 0);  // a reload as well
  ASSERT_TRUE(newmsg({"ann"}, "no transmitters"));
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 0);
  EXPECT_EQ(events(), "admin exiting on signal\n");
  EXPECT_FALSE(exists("quorvxmit1.pid"));
}

TEST_F(Foreground, HangUpIsIgnored) {
  Process server;
  start_server(server);
  ASSERT_TRUE(listening()) << server_output();
  server.signal(SIGHUP);
  // Signals are delivered asynchronously, and two pending SIGHUPs merge into one. Waiting for the
  // first log line makes sure that the second is a separate delivery, which would end the process
  // if the handler had been reset to the default action.
  ASSERT_TRUE(quorv_test::wait_for(
      [&] { return server_output().find("SIGHUP signal ignored") != std::string::npos; }));
  server.signal(SIGHUP);  // the handler is still in place
  ASSERT_TRUE(newmsg({"ann"}, "still here"));
  EXPECT_THAT(response_codes(), ElementsAre(0));
  EXPECT_TRUE(server.running());
}

// The request children of the server, from /proc.
std::vector<pid_t> children_of(pid_t parent) {
  // The kernel lists children by the thread that created them, and this path names the main
  // thread, so children forked by another thread would not appear. An unreadable file yields an
  // empty list.
  std::string text = quorv_test::read_file("/proc/" + std::to_string(parent) + "/task/" +
                                           std::to_string(parent) + "/children");
  std::vector<pid_t> out;
  std::istringstream in(text);
  for (pid_t pid; in >> pid;) out.push_back(pid);
  return out;
}

TEST_F(Foreground, TerminatingARequestChildEndsOnlyThatChild) {
  Process server;
  start_server(server);
  ASSERT_TRUE(listening()) << server_output();
  // A client that connects and sends nothing keeps its child waiting.
  int fd = connect_server();
  ASSERT_GE(fd, 0);
  std::vector<pid_t> children;
  // Probe connections made by listening() may still have children for a moment, so the test waits
  // until exactly one is left.
  ASSERT_TRUE(quorv_test::wait_for([&] {
    children = children_of(server.pid());
    return children.size() == 1;
  }));
  ::kill(children[0], SIGTERM);
  char c;
  // End of file arrives only when every copy of the socket is closed, so this also requires that
  // the main process keeps none open.
  EXPECT_EQ(read(fd, &c, 1), 0);  // closed without an answer
  close(fd);
  // alive() counts a zombie as alive, so this wait succeeds only once the server has reaped the
  // child.
  ASSERT_TRUE(quorv_test::wait_for([&] { return !alive(children[0]); }));
  EXPECT_THAT(server_output(), HasSubstr("SIGTERM: child exiting (main process still running)..."));
  // The main process, its lock and pid file and its admin command are untouched.
  EXPECT_TRUE(server.running());
  EXPECT_EQ(pid_in(spoolfile("quorvd.lock")), server.pid());
  EXPECT_EQ(pid_in(spoolfile("quorvd.pid")), server.pid());
  EXPECT_EQ(events(), "");
  ASSERT_TRUE(newmsg({"ann"}, "served on"));
  EXPECT_THAT(response_codes(), ElementsAre(0));
}

TEST_F(Foreground, DamagedCachesAtStartEndTheServer) {
  struct Case {
    const char* name;
    const char* cache;
    bool remove;  // else cut short
  };
  for (const Case& c : {Case{"rule cache missing", "rule.cache", true},
                        Case{"device cache cut short", "device.cache", false},
                        Case{"alias cache missing", "alias.cache", true}}) {
    SCOPED_TRACE(c.name);
    // The previous case removed or shortened a cache, so all five are compiled afresh and only the
    // one named here is damaged.
    configure(devices());
    unlink(output().c_str());
    std::string path = spoolfile(c.cache);
    if (c.remove) {
      ASSERT_EQ(unlink(path.c_str()), 0);
    } else {
      std::string bytes = quorv_test::read_file(path);
      ASSERT_TRUE(quorv_test::write_file(path, bytes.substr(0, bytes.size() - 7)));
    }
    Process server;
    // The wait inside ends because the process is gone, not because it listens; the exit status is
    // then collected below.
    start_server(server);
    EXPECT_EQ(server.wait(), 1);
    EXPECT_THAT(server_output(), HasSubstr("unable to read '" + path + "'"));
    EXPECT_FALSE(exists("quorvd.pid"));
  }
}

TEST_F(Foreground, CacheDamagedWhileServingEndsTheMainProcessInOrder) {
  Process server;
  start_server(server);
  ASSERT_TRUE(listening()) << server_output();
  ASSERT_TRUE(quorv_test::write_file(spoolfile("region.cache"), "not a table stream"));
  // The answer is ignored because the server may end before sending one. The request serves to
  // make it look at its caches again.
  newmsg({"ann"}, "after the damage");
  EXPECT_EQ(server.wait(), 1);
  EXPECT_THAT(server_output(), HasSubstr("region.cache"));
  EXPECT_THAT(events(), HasSubstr("admin"));
  EXPECT_FALSE(exists("quorvd.lock"));
  EXPECT_FALSE(exists("quorvd.pid"));
}

TEST_F(Foreground, WithoutInteractiveOutsideTheServiceManagerItEnds) {
  ASSERT_EQ(mkdir(dir.file("root").c_str(), 0755), 0);
  Process server;
  // Leaving out -i and -l - means the reason is not expected on standard error. The environment
  // variable moves the platform's files under the test's directory, where the event log is read
  // back.
  server.start(bin("quorvd"), {"quorvd", "-S", spool, "-H", home, "-p", std::to_string(port)},
               {{"QUORV_PLATFORM_ROOT", dir.file("root")}}, output());
  EXPECT_EQ(server.wait(), 1);
  // Status 1 is also what a held lock gives, so this check rules that reason out.
  EXPECT_THAT(server_output(), Not(HasSubstr("already running")));
  EXPECT_FALSE(exists("quorvd.pid"));
  EXPECT_THAT(quorv_test::read_file(dir.file("root") + "/eventlog/Application.log"),
              HasSubstr("not started by the service control manager, use -i to run in the "
                        "foreground"));
}

TEST_F(Foreground, CommandLineUsage) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* text;
  };
  // Asking for help and giving a wrong option end with the same status, 12. A port with a letter
  // in it is refused as a whole, not read as 40, and -x refuses 10 although the reload test runs
  // with 3.
  const Case cases[] = {
      {{"-h"}, 12, "Usage: quorvd [option...]\n"},
      {{"-X"}, 12, "\tQUORV_PORT\toverride default tcp port (optional)\n"},
      {{"-p", "40a1"}, 12, "\t-p port\t\t\tspecify tcp port # (default: /etc/services)\n"},
      {{"-x", "10"}, 12, "Usage: quorvd [option...]\n"},
      {{"-Z"}, 12, "Usage: quorvd [option...]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    unlink(output().c_str());
    std::vector<std::string> args = {"quorvd", "-S", spool, "-H", home};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Process server;
    server.start(bin("quorvd"), args, {}, output());
    EXPECT_EQ(server.wait(), c.status);
    EXPECT_THAT(server_output(), HasSubstr(c.text));
    // Options have to be checked before the lock is taken, so a usage error leaves nothing in the
    // spool.
    EXPECT_FALSE(exists("quorvd.lock"));
  }
}

TEST_F(Foreground, PortFromTheEnvironment) {
  Process server;
  // start_server() always passes -p, so the server is started by hand here and the environment is
  // the only place that names the test's port.
  server.start(bin("quorvd"), {"quorvd", "-S", spool, "-H", home, "-i", "-l", "-"},
               {{"QUORV_PORT", std::to_string(port)}}, output());
  // The wait also ends if the server dies early; the request after it then gets no connection and
  // fails the test.
  ASSERT_TRUE(quorv_test::wait_for([&] { return listening() || !server.running(); }));
  ASSERT_TRUE(newmsg({"ann"}, "by QUORV_PORT"));
  EXPECT_THAT(response_codes(), ElementsAre(0));
}

}  // namespace
}  // namespace quorvd_test
