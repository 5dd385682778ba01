// quorv end to end: the built client against the built server (quorvd -i)
// on 127.0.0.1, whose caches quorvutil compiled from the sample
// configuration of the source tree.
#include <gtest/gtest.h>

#include <regex>

#include "tests/client/quorv_fixture.h"

namespace {

using quorv_client_test::ClosedPort;
using quorv_client_test::QuorvRun;
using quorv_client_test::QuorvTest;

// Two adjacent literals that form one line. The columns are 20 characters wide with a blank
// between them, which the row checks in AMessageIsQueuedListedAndKilled rely on.
constexpr char HEADER[] =
    "msgid                from                 to                   status              "
    "submitted\n";

// Each test gets its own running server with its own spool, port and home configuration, so
// messages, locks and table edits of one test do not reach another. The order in SetUp matters:
// the ports must be known before the tables are compiled, and the tables compiled before the
// server starts.
class ServerTest : public QuorvTest {
 protected:
  void SetUp() override {
    QuorvTest::SetUp();
    // port_ is filled in by this call. Its number then goes into the region table, the server's
    // arguments and the client's configuration, which all have to agree.
    int fd = quorv_test::loopback_socket(port_, 0);
    ASSERT_GE(fd, 0);
    close(fd);  // the server binds it next
    // The sample's second region has no server here.
    west_ = std::make_unique<ClosedPort>("127.0.0.2");
    // Reads port_ and west_, so both must be set by now.
    compile_sample();
    start_server();
    // The client asks the server directly, and knows the regions as the
    // server does: alias members of another region are checked against them.
    write_home_cf("server 127.0.0.1\ntcpport " + std::to_string(port_) + "\nregiontab " +
                  dir_.file("region.txt") + "\n");
  }
  void TearDown() override {
    // Holds for a live child alone. After a failed start server_ is -1, and kill with -1 would
    // signal every process the user is allowed to signal.
    if (server_ > 0) {
      kill(server_, SIGTERM);
      int ws = 0;
      // Polls without blocking so that a server that ignores SIGTERM cannot hang the test run.
      // When the wait gives up, SIGKILL follows and the blocking waitpid collects the child.
      if (!quorv_test::wait_for([&] { return waitpid(server_, &ws, WNOHANG) == server_; })) {
        kill(server_, SIGKILL);
        waitpid(server_, &ws, 0);
      }
    }
    QuorvTest::TearDown();
  }

  // Reads from the source tree, so the names expected in the tests below change whenever the
  // sample tables do.
  static std::string sample(const char* name) {
    return quorv_test::read_file(std::string(QUORV_SOURCE_DIR) + "/sample/" + name);
  }

  // The sample tables, with the regions of this test and a server entry
  // whose admin command stays inside the test.
  void compile_sample() {
    std::string devices = sample("device.txt");
    const std::string mail = "admincmd='echo %program% stopped at %now% | mail -s quorvd %email%'";
    // The sample's command would send mail. The program true does nothing but succeed, so no mail
    // leaves the test.
    if (size_t at = devices.find(mail); at != std::string::npos)
      devices.replace(at, mail.size(), "admincmd=true");
    // The sample's own region table is not used: these two rows carry the ports of this run, with
    // west pointing at a port where nobody answers.
    const std::string regions = "east 127.0.0.1 " + std::to_string(port_) + " 10\nwest 127.0.0.2 " +
                                std::to_string(west_->port()) + " 10\n";
    const std::pair<const char*, std::string> tables[] = {
        {"rule", sample("rule.txt")},
        {"region", regions},
        {"device", devices},
        {"alias", sample("alias.txt")},
        {"filter", sample("filter.txt")},
    };
    // The first member serves twice, as the table name for quorvutil and as the file name. That is
    // how region.txt comes to exist under the name the client's regiontab key points to.
    for (const auto& [table, text] : tables) {
      SCOPED_TRACE(table);
      ASSERT_FALSE(text.empty());
      std::string path = dir_.file(std::string(table) + ".txt");
      ASSERT_TRUE(quorv_test::write_file(path, text));
      // On failure the collected program output is shown, since spawn() sends both output streams
      // of the child to that file.
      ASSERT_EQ(run_program("quorvutil", {"-compile", table, spool(), path}), 0)
          << quorv_test::read_file(dir_.file("program.out"));
    }
  }

  void start_server() {
    const std::vector<std::string> args = {"-S", spool(), "-H", home(), "-p", std::to_string(port_),
                                           "-i", "-l",    "-"};
    server_ = spawn("quorvd", args);
    ASSERT_GT(server_, 0);
    // Two things end the wait: the server accepts a connection, or it has already exited. Checking
    // for the exit as well avoids sitting out the whole wait after a failed start.
    ASSERT_TRUE(quorv_test::wait_for([&] {
      int ws = 0;
      if (waitpid(server_, &ws, WNOHANG) == server_) {
        // The child has been collected here and its process number may be reused, so TearDown must
        // not signal it. The -1 also makes the check after the wait fail.
        server_ = -1;
        return true;
      }
      int fd = -1;
      bool up = pag_clientopen("127.0.0.1", port_, fd) == 0;
      // This connection was just a probe; it is closed at once and no request is sent over it.
      if (up) close(fd);
      return up;
    }));
    // Reached with -1 when the server exited during the wait; its output then tells why.
    ASSERT_GT(server_, 0) << quorv_test::read_file(dir_.file("program.out"));
  }

  std::string spool() const { return dir_.file("spool"); }

  // Starts a built program with empty standard input and both output streams in program.out, and
  // returns without waiting. The result is the child's process number, or -1 when fork fails.
  pid_t spawn(const char* program, const std::vector<std::string>& args) {
    std::vector<std::string> store{quorv_test::bin_dir() + "/" + program};
    store.insert(store.end(), args.begin(), args.end());
    const std::string out = dir_.file("program.out");
    pid_t pid = fork();
    if (pid == 0) {
      // Append mode lets the compile runs and the server share one file without overwriting each
      // other's output.
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      int null = open("/dev/null", O_RDONLY);
      // The child leaves through _exit so that it does not run the parent's exit handlers or flush
      // its copies of the output buffers. Status 99 means the redirection failed and 98 that the
      // program could not be executed.
      if (fd < 0 || null < 0 || dup2(null, 0) < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(99);
      std::vector<char*> argv;
      // The pointers refer to the strings in store, which stay in place until execv has taken
      // over.
      for (auto& a : store) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(98);
    }
    return pid;
  }
  int run_program(const char* program, const std::vector<std::string>& args) {
    pid_t pid = spawn(program, args);
    int ws = 0;
    // A signal may interrupt the wait before the child ends, so EINTR just means waiting again.
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {}
    // Death by a signal becomes 128 plus its number, so a program killed by signal 9 gives 137 and
    // cannot pass for a success.
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  }

  // The identifier in a "queued" line of the server.
  static std::string queued_id(const std::string& err) {
    std::smatch m;
    if (!std::regex_search(err, m, std::regex("([0-9]+_[^ ]+_[0-9]+)"))) return "";
    return m[1];
  }

  int port_ = 0;
  pid_t server_ = -1;
  std::unique_ptr<ClosedPort> west_;
};

TEST_F(ServerTest, AMessageIsQueuedListedAndKilled) {
  QuorvRun sent = quorv({"ann", "server test page"});
  EXPECT_EQ(sent.status, 0) << sent.err;
  const std::string id = queued_id(sent.err);
  ASSERT_FALSE(id.empty()) << sent.err;
  EXPECT_NE(sent.err.find("queued"), std::string::npos) << sent.err;
  EXPECT_EQ(sent.err.substr(sent.err.size() - 2), "\r\n");

  const std::string row_start = id + std::string(20 - std::min<size_t>(id.size(), 20), ' ') + " ";
  for (const char* option : {"-M", "-m"}) {
    SCOPED_TRACE(option);
    QuorvRun list = quorv({option});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.err, "");
    // Must hold before the header is cut off below, since the substr takes for granted that the
    // output starts with it.
    ASSERT_EQ(list.out.rfind(HEADER, 0), 0u) << list.out;
    const std::string row = list.out.substr(std::string(HEADER).size());
    EXPECT_EQ(row.rfind(row_start, 0), 0u) << row;
    // The test process runs as the same user on the same host as the client, so the library's own
    // values give the expected sender.
    const std::string from = pag_myuname + "@" + pag_myhost;
    EXPECT_NE(row.find(" " + from), std::string::npos) << row;
    EXPECT_NE(row.find(" ann "), std::string::npos) << row;
    EXPECT_NE(row.find(" queued              "), std::string::npos) << row;
    // Exactly one line after the header, so the listing holds this message and no other.
    EXPECT_EQ(std::count(row.begin(), row.end(), '\n'), 1) << row;
  }

  QuorvRun killed = quorv({"-k", id});
  EXPECT_EQ(killed.status, 0) << killed.err;
  EXPECT_EQ(killed.err, id + " killed\r\n");
  QuorvRun empty = quorv({"-M"});
  EXPECT_EQ(empty.status, 0);
  // An empty queue prints nothing at all, not even the header line.
  EXPECT_EQ(empty.out, "");

  QuorvRun again = quorv({"-k", id});
  // The first kill removed the message, so the identifier is now unknown to the server and the
  // same command ends with 7.
  EXPECT_EQ(again.status, 7);
  EXPECT_EQ(again.err, "***quorv error: invalid message " + id + "\r\n");
}

TEST_F(ServerTest, EverySendingFormAndARefusal) {
  const std::vector<std::vector<std::string>> good = {
      {"-n", "skytelsvc", "12345", "a page through the service"},
      {"-d", "5551234", "42", "a page through a modem number"},
      {"-t", "5551234", "911"},
  };
  for (const auto& args : good) {
    SCOPED_TRACE(args[0]);
    QuorvRun r = quorv(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("queued"), std::string::npos) << r.err;
  }
  QuorvRun unknown = quorv({"nosuchperson", "hello"});
  // The person is unknown to the server. Just the error prefix is checked, as the rest of the line
  // is the server's own wording.
  EXPECT_EQ(unknown.status, 2) << unknown.err;
  EXPECT_EQ(unknown.err.rfind("***quorv error: ", 0), 0u) << unknown.err;
}

TEST_F(ServerTest, PersonsServicesAndAliasesFromTheSampleTables) {
  QuorvRun persons = quorv({"-T", "person"});
  EXPECT_EQ(persons.status, 0) << persons.err;
  EXPECT_EQ(persons.out, "ann Ann Archer\nbob Bob Baker\ncarl Carl Cole\ndora Dora Dunn\n");

  QuorvRun services = quorv({"-T", "service"});
  EXPECT_EQ(services.status, 0) << services.err;
  EXPECT_EQ(services.out, "skytelsvc Skytel (give the pin)\n");

  QuorvRun aliases = quorv({"-T", "expalias"});
  EXPECT_EQ(aliases.status, 0) << aliases.err;
  // The member erin@west lies in the other region and stays as written instead of being expanded
  // to a device. It appears under its own alias and again through the alias all.
  EXPECT_EQ(aliases.out,
            "all Everybody\n\tann\n\tbob\n\tcarl\n\tdora\n\terin@west\n"
            "erin Erin Ennis (west)\n\terin@west\n"
            "oncall On-call staff\n\tann\n\tbob\n\tcarl\n\tdora\n");
  EXPECT_EQ(aliases.err, "");
}

TEST_F(ServerTest, TableEditsUnderTheLock) {
  // Without the lock the edit is refused, so the row added later is the first and only one named
  // team.
  QuorvRun unlocked = quorv({"-A", "alias", "-1", "team expand=ann"});
  EXPECT_EQ(unlocked.status, 30) << unlocked.err;

  // The lock is held by the server between client runs: locking, adding, deleting and unlocking
  // are four separate processes.
  QuorvRun lock = quorv({"-L"});
  EXPECT_EQ(lock.status, 0) << lock.err;
  EXPECT_EQ(lock.err, "tables locked\r\n");

  QuorvRun add = quorv({"-A", "alias", "-1", "team name=Team expand=ann"});
  EXPECT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.err, "new table row added\r\n");
  QuorvRun list = quorv({"-T", "alias"});
  EXPECT_EQ(list.status, 0) << list.err;
  // The sample has three aliases, so the new one is appended as row 4. The row number shown here
  // is the one that -D takes.
  EXPECT_NE(list.out.find("4: team name=Team expand=ann\r\n"), std::string::npos) << list.out;

  QuorvRun del = quorv({"-D", "alias", "4"});
  EXPECT_EQ(del.status, 0) << del.err;
  EXPECT_EQ(del.err, "row 4 deleted\r\n");
  // After the deletion three rows are left, so row 9 does not exist.
  QuorvRun bad = quorv({"-D", "alias", "9"});
  EXPECT_EQ(bad.status, 22) << bad.err;

  QuorvRun unlock = quorv({"-U"});
  EXPECT_EQ(unlock.status, 0) << unlock.err;
  EXPECT_EQ(unlock.err, "tables unlocked\r\n");
}

TEST_F(ServerTest, StatusOfTransmittersThatAreNotRunning) {
  // The fixture starts quorvd alone, so the three transmitters of the sample device table are not
  // running. Each gets its own error line, and the client ends with 1.
  QuorvRun r = quorv({"-I", "daemon"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "***quorv error: daemon 'quorvxmit1' is NOT operational\r\n"
            "***quorv error: daemon 'quorvxmit2' is NOT operational\r\n"
            "***quorv error: daemon 'quorvxmit3' is NOT operational\r\n");
}

}  // namespace
