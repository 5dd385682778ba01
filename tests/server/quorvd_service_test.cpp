// The server as a service of the platform's service manager: installed by
// quorvutil -is, started and stopped by quorvsvc, starting one transmitter
// per transmitter entry (the stand-in transmitter records its argv),
// reconciling them at each reload and stopping them on its way out.
#include <gmock/gmock.h>

#include <sys/stat.h>

#include "server/quorvd.h"
#include "tests/server/quorvd_fixture.h"

namespace quorvd_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class Service : public QuorvdTest {
 protected:
  void SetUp() override {
    QuorvdTest::SetUp();
    root = dir.file("root");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  }
  void TearDown() override {
    // Whatever the test left running: the server and its transmitters,
    // those a failed test never looked at included.
    if (DIR* d = opendir(spool.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.rfind("quorvxmit", 0) != 0 || name.size() < 5 ||
            name.compare(name.size() - 4, 4, ".pid") != 0)
          continue;
        pid_t pid = pid_in(spoolfile(name));
        std::string cmdline = quorv_test::read_file("/proc/" + std::to_string(pid) + "/cmdline");
        if (pid > 0 && quorvd_isxmitcmdline(cmdline, name.substr(0, name.size() - 4)))
          started.push_back(pid);
      }
      closedir(d);
    }
    // A pid is signalled only while it is still one of ours: the server
    // or a stand-in transmitter, never whoever has the number since.
    for (pid_t pid : started) {
      std::string cmdline = quorv_test::read_file("/proc/" + std::to_string(pid) + "/cmdline");
      std::string program = cmdline.substr(0, cmdline.find('\0'));
      program = program.substr(program.rfind('/') + 1);
      if (program == "quorvd" || program == "quorvxmit") ::kill(pid, SIGKILL);
    }
    QuorvdTest::TearDown();
  }

  // Runs one tool with the platform root of the test; its exit status.
  int tool(const std::vector<std::string>& args) {
    Process p;
    p.start(bin(args[0].c_str()), args, {{"QUORV_PLATFORM_ROOT", root}}, dir.file("tool.out"));
    return p.wait(60s);
  }
  std::string tool_output() const { return quorv_test::read_file(dir.file("tool.out")); }

  // Installs and starts the service; the server's pid.
  pid_t start_service() {
    std::string cmdline = bin("quorvd") + " -S " + spool + " -H " + home + " -p " +
                          std::to_string(port) + " -x 3 -l " + log();
    EXPECT_EQ(tool({"quorvutil", "-is", "quorvd", "Quorvalin server", cmdline}), 0)
        << tool_output();
    EXPECT_EQ(tool({"quorvsvc", "start", "quorvd"}), 0) << tool_output() << server_log();
    pid_t pid = pid_in(spoolfile("quorvd.pid"));
    started.push_back(pid);
    return pid;
  }
  // Stops it and waits until the server process is gone.
  void stop_service(pid_t server) {
    EXPECT_EQ(tool({"quorvsvc", "stop", "quorvd"}), 0) << tool_output();
    EXPECT_TRUE(quorv_test::wait_for([&] { return !alive(server); }));
  }
  // The pid of a transmitter from its pid file, remembered for clean-up.
  pid_t transmitter(const std::string& name) {
    pid_t pid = -1;
    quorv_test::wait_for([&] { return (pid = pid_in(spoolfile(name + ".pid"))) > 0; });
    started.push_back(pid);
    return pid;
  }
  // The argv line the stand-in transmitter records when the server starts
  // the entry name.
  std::string start_line(const std::string& name, const std::string& options = "") const {
    return "start quorvxmit -S " + spool + " -H " + home + " -C " + name + " " + options + "-i ";
  }
  bool events_hold(const std::string& text) const {
    return quorv_test::wait_for([&] { return events().find(text) != std::string::npos; });
  }
  // A configuration change and a connection, at which the server reloads.
  void change_and_connect(const std::string& device_text) {
    ASSERT_EQ(compile("device", device_text), 0);
    ASSERT_TRUE(listening());
  }

  std::string log() const { return spoolfile("quorvd.log"); }
  std::string server_log() const { return quorv_test::read_file(log()); }

  std::string root;
  std::vector<pid_t> started;
};

TEST_F(Service, StartsReconcilesAndStopsTheTransmitters) {
  const std::string transmitters =
      "quorvxmit1 daemon driver=tapm tty=/dev/ttyQ1 log=" + spoolfile("x1.log") +
      " debug=3\n"
      "quorvxmit2 daemon driver=snpp\n"
      "quorvxmit3 daemon driver=snpp driver=touch\n"
      "quorvxmit4 daemon driver=tapd tty=/dev/ttyQ1\n";
  configure(devices(transmitters));
  pid_t server = start_service();
  ASSERT_GT(server, 0) << server_log();
  EXPECT_EQ(pid_in(spoolfile("quorvd.lock")), server);

  ASSERT_TRUE(events_hold(start_line("quorvxmit2"))) << events();
  ASSERT_TRUE(events_hold(start_line("quorvxmit1", "-l " + spoolfile("x1.log") + " -x 3 ")))
      << events();
  pid_t xmit1 = transmitter("quorvxmit1");
  pid_t xmit2 = transmitter("quorvxmit2");
  // An entry without the tty its driver needs, and a second entry on a
  // taken tty, are reported; the server serves on.
  EXPECT_THAT(server_log(), HasSubstr("invalid quorvxmit3 configuration, missing tty value"));
  EXPECT_THAT(server_log(), HasSubstr("tty '/dev/ttyQ1' already in use by daemon 'quorvxmit1', "
                                      "daemon 'quorvxmit4' not started"));
  EXPECT_THAT(events(), Not(HasSubstr("-C quorvxmit3 ")));
  EXPECT_THAT(events(), Not(HasSubstr("-C quorvxmit4 ")));
  EXPECT_THAT(server_log(), HasSubstr("starting 'quorvxmit1' daemon"));

  // The entry quorvxmit2 is removed: its transmitter is stopped at the
  // next connection.
  change_and_connect(devices(
      "quorvxmit1 daemon driver=tapm tty=/dev/ttyQ1 log=" + spoolfile("x1.log") + " debug=3\n"));
  ASSERT_TRUE(events_hold("stop quorvxmit2 lock=1\n")) << events();
  EXPECT_TRUE(quorv_test::wait_for([&] { return !alive(xmit2); }));
  EXPECT_THAT(server_log(), HasSubstr("terminating 'quorvxmit2' daemon"));

  // A transmitter that died is started again at the next reload.
  ::kill(xmit1, SIGKILL);
  ASSERT_TRUE(quorv_test::wait_for([&] { return !alive(xmit1); }));
  change_and_connect(devices(
      "quorvxmit1 daemon driver=tapm tty=/dev/ttyQ1 log=" + spoolfile("x1.log") + " debug=3\n"));
  ASSERT_TRUE(quorv_test::wait_for([&] {
    pid_t now = pid_in(spoolfile("quorvxmit1.pid"));
    return now > 0 && now != xmit1 && alive(now);
  })) << events();
  transmitter("quorvxmit1");

  // The stop: the admin command first, then the transmitters (while the
  // lock is still held), then the lock and pid files go.
  stop_service(server);
  std::string ev = events();
  size_t admin = ev.find("admin exiting on signal\n");
  size_t stop1 = ev.find("stop quorvxmit1 lock=1\n");
  ASSERT_NE(admin, std::string::npos) << ev;
  ASSERT_NE(stop1, std::string::npos) << ev;
  EXPECT_LT(admin, stop1);
  EXPECT_FALSE(exists("quorvd.lock"));
  EXPECT_FALSE(exists("quorvd.pid"));
  EXPECT_FALSE(exists("quorvxmit1.pid"));
  EXPECT_EQ(tool({"quorvsvc", "status", "quorvd"}), 0);
  EXPECT_THAT(tool_output(), HasSubstr("state=STOPPED"));
}

TEST_F(Service, EntryWhoseNameIsNoFileNameIsReportedAndSkipped) {
  // Its pid file would be "<spool>/quorvxmit/../victim.pid".
  ASSERT_TRUE(quorv_test::write_file(dir.file("victim.pid"), "1\n"));
  configure(
      devices("quorvxmit/../../victim daemon driver=snpp\n"
              "quorvxmit1 daemon driver=snpp\n"));
  pid_t server = start_service();
  ASSERT_GT(server, 0) << server_log();
  ASSERT_TRUE(events_hold(start_line("quorvxmit1"))) << events();
  transmitter("quorvxmit1");
  EXPECT_THAT(server_log(),
              HasSubstr("configuration 'quorvxmit/../../victim': 'deviceid' option value "
                        "'quorvxmit/../../victim' is invalid"));
  EXPECT_THAT(events(), Not(HasSubstr("victim")));
  EXPECT_TRUE(listening());
  stop_service(server);
  EXPECT_EQ(quorv_test::read_file(dir.file("victim.pid")), "1\n");
}

TEST_F(Service, EndingSignalDuringTheExitWorkOfAFatalErrorWaitsForIt) {
  // Started by hand without -i: the transmitters start, then the service
  // start fails and the exit work runs, a slow admin command first and the
  // transmitters' stop after it.  A SIGTERM meanwhile must not cut it short.
  configure(
      "lastclass class\n"
      "quorvd daemon email=ops@localhost "
      "admincmd='echo begin >> events.log; sleep 1; echo admin %summary% >> events.log'\n"
      "quorvxmit1 daemon driver=snpp\n"
      "lastdaemon daemon\n"
      "lastservice service\n"
      "ann person driver=tapm number=5551234 pin=1234567 pagertype=alpha\n");
  Process server;
  server.start(bin("quorvd"),
               {"quorvd", "-S", spool, "-H", home, "-p", std::to_string(port), "-l", log()},
               {{"QUORV_PLATFORM_ROOT", root}}, output());
  transmitter("quorvxmit1");
  ASSERT_TRUE(events_hold("begin\n")) << events() << server_log();
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 1) << server_log();
  EXPECT_THAT(events(), HasSubstr("stop quorvxmit1 lock=1\n"));
  EXPECT_FALSE(exists("quorvd.lock"));
}

TEST_F(Service, StalePidFileNamingAnotherProcessIsNeverSignalled) {
  // An unrelated process whose pid a transmitter's pid file names.
  Process bystander;
  bystander.start("/bin/sleep", {"sleep", "120"}, {}, dir.file("sleep.out"));
  ASSERT_TRUE(bystander.running());
  const std::string bystander_pid = std::to_string(bystander.pid()) + "\n";
  ASSERT_TRUE(quorv_test::write_file(spoolfile("quorvxmit1.pid"), bystander_pid));

  configure(devices("quorvxmit1 daemon driver=snpp\n"));
  pid_t server = start_service();
  ASSERT_GT(server, 0) << server_log();
  // The pid file was stale, so the transmitter was started all the same.
  ASSERT_TRUE(events_hold(start_line("quorvxmit1"))) << events();
  pid_t xmit1 = transmitter("quorvxmit1");
  ASSERT_NE(xmit1, bystander.pid());

  // At the stop the pid file names the bystander again: nobody is signalled
  // and the stale file is removed.
  ASSERT_TRUE(quorv_test::write_file(spoolfile("quorvxmit1.pid"), bystander_pid));
  stop_service(server);
  EXPECT_TRUE(bystander.running());
  EXPECT_FALSE(exists("quorvxmit1.pid"));
  // Never told to stop (it dies with its server, without a word).
  EXPECT_THAT(events(), Not(HasSubstr("stop quorvxmit1")));
}

TEST_F(Service, AtMostTwentyTransmitters) {
  std::string transmitters;
  for (int i = 1; i <= 21; ++i)
    transmitters += "quorvxmit" + std::to_string(i) + " daemon driver=snpp\n";
  configure(devices(transmitters));
  pid_t server = start_service();
  ASSERT_GT(server, 0) << server_log();
  ASSERT_TRUE(events_hold(start_line("quorvxmit20"))) << events();
  for (int i = 1; i <= 20; ++i) transmitter("quorvxmit" + std::to_string(i));
  EXPECT_THAT(server_log(), HasSubstr("max number 20 of quorvxmit daemons exceeded"));
  EXPECT_THAT(events(), Not(HasSubstr("-C quorvxmit21 ")));
  stop_service(server);
  for (int i = 1; i <= 20; ++i)
    EXPECT_THAT(events(), HasSubstr("stop quorvxmit" + std::to_string(i) + " lock=1\n"));
}

TEST_F(Service, RenamedEntryKeepingItsTtyStartsAtTheReloadAfterTheNext) {
  configure(devices("quorvxmit1 daemon driver=tapm tty=/dev/ttyQ1\n"));
  pid_t server = start_service();
  ASSERT_GT(server, 0) << server_log();
  ASSERT_TRUE(events_hold(start_line("quorvxmit1"))) << events();
  transmitter("quorvxmit1");

  // The old entry still holds the tty while this reload walks the table,
  // and is stopped at its end.
  change_and_connect(devices("quorvxmitB daemon driver=tapm tty=/dev/ttyQ1\n"));
  ASSERT_TRUE(events_hold("stop quorvxmit1 lock=1\n")) << events();
  EXPECT_THAT(server_log(), HasSubstr("tty '/dev/ttyQ1' already in use by daemon 'quorvxmit1', "
                                      "daemon 'quorvxmitB' not started"));
  EXPECT_THAT(events(), Not(HasSubstr("-C quorvxmitB ")));

  change_and_connect(devices("quorvxmitB daemon driver=tapm tty=/dev/ttyQ1\n"));
  ASSERT_TRUE(events_hold(start_line("quorvxmitB"))) << events();
  transmitter("quorvxmitB");
  stop_service(server);
  EXPECT_THAT(events(), HasSubstr("stop quorvxmitB lock=1\n"));
}

TEST_F(Service, StatusRequestShowsWhichTransmittersRun) {
  configure(
      devices("quorvxmit1 daemon driver=snpp\n"
              "quorvxmit2 daemon driver=touch\n"));  // no tty: never started
  pid_t server = start_service();
  ASSERT_GT(server, 0) << server_log();
  ASSERT_TRUE(events_hold(start_line("quorvxmit1"))) << events();
  transmitter("quorvxmit1");
  ASSERT_TRUE(request({"action=daemonstatus"}));
  EXPECT_EQ(response_errors(),
            (std::vector<std::string>{"daemon 'quorvxmit1' is operational",
                                      "daemon 'quorvxmit2' is NOT operational"}));
  EXPECT_EQ(response_codes(), (std::vector<int>{0, 16}));
  stop_service(server);
}

TEST_F(Service, EntryDeletedThroughATableEditIsStoppedAtTheNextConnection) {
  // Rows: 1 lastclass, 2 quorvd, 3 quorvxmit1, 4 quorvxmit2, 5 lastdaemon.
  configure(
      devices("quorvxmit1 daemon driver=snpp\n"
              "quorvxmit2 daemon driver=snpp\n"));
  pid_t server = start_service();
  ASSERT_GT(server, 0) << server_log();
  ASSERT_TRUE(events_hold(start_line("quorvxmit2"))) << events();
  transmitter("quorvxmit1");
  pid_t xmit2 = transmitter("quorvxmit2");

  ASSERT_TRUE(request({"action=lock"}));
  ASSERT_EQ(response_codes(), std::vector<int>{0}) << response_errors()[0];
  // The request child rewrites the cache; the main process reloads at the
  // next connection, before and after its fork.
  ASSERT_TRUE(request({"action=deletedevice pos=4"}));
  ASSERT_EQ(response_codes(), std::vector<int>{0}) << response_errors()[0];
  ASSERT_TRUE(request({"action=unlock"}));
  ASSERT_TRUE(events_hold("stop quorvxmit2 lock=1\n")) << events();
  EXPECT_TRUE(quorv_test::wait_for([&] { return !alive(xmit2); }));
  EXPECT_THAT(events(), Not(HasSubstr("stop quorvxmit1")));
  stop_service(server);
}

TEST_F(Service, StartsAndStopsTheRealTransmitter) {
  ASSERT_EQ(unlink((home + "/BIN/quorvxmit").c_str()), 0);
  ASSERT_EQ(symlink(bin("quorvxmit").c_str(), (home + "/BIN/quorvxmit").c_str()), 0);
  configure(devices("quorvxmit1 daemon driver=snpp queuewait=1 log=" + spoolfile("x1.log") + "\n"));
  pid_t server = start_service();
  ASSERT_GT(server, 0) << server_log();
  pid_t xmit1 = transmitter("quorvxmit1");
  ASSERT_GT(xmit1, 0) << server_log() << quorv_test::read_file(spoolfile("x1.log"));
  ASSERT_TRUE(request({"action=daemonstatus"}));
  EXPECT_EQ(response_errors(), std::vector<std::string>{"daemon 'quorvxmit1' is operational"});
  stop_service(server);
  EXPECT_TRUE(quorv_test::wait_for([&] { return !alive(xmit1); }));
  EXPECT_FALSE(exists("quorvxmit1.pid"));
}

TEST_F(Service, TransmitterThatCannotBeStartedIsReportedAndTheServerServesOn) {
  ASSERT_EQ(unlink((home + "/BIN/quorvxmit").c_str()), 0);
  configure(devices("quorvxmit1 daemon driver=snpp\n"));
  pid_t server = start_service();
  ASSERT_GT(server, 0) << server_log();
  EXPECT_THAT(server_log(), HasSubstr("exec of '" + home + "/BIN/quorvxmit' failed"));
  EXPECT_TRUE(listening());
  stop_service(server);
  EXPECT_FALSE(exists("quorvd.lock"));
}

}  // namespace
}  // namespace quorvd_test
