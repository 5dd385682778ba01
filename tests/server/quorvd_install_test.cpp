// The installed tree: cmake --install lays the programs out in <prefix>/BIN
// (where the server looks for its transmitters) with libQVDLL.so and
// quorvsvc, the sample configuration in <prefix>/sample and the web page
// templates in <prefix>/HTML; the installed administration utility compiles
// the sample and the installed server serves a page with it, and the
// service commands of the README run the installed server as written.
#include <gmock/gmock.h>

#include <sys/stat.h>

#include "platform/plt_svc.h"
#include "tests/server/quorvd_fixture.h"

namespace quorvd_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class Install : public QuorvdTest {
 protected:
  void TearDown() override {
    // A server the service manager started runs detached: ended by its pid
    // file, while that still names an installed quorvd.
    pid_t pid = pid_in(spoolfile("quorvd.pid"));
    std::string cmdline = quorv_test::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::string program = cmdline.substr(0, cmdline.find('\0'));
    if (pid > 0 && program == prefix + "/BIN/quorvd") ::kill(pid, SIGKILL);
    QuorvdTest::TearDown();
  }

  // cmake --install of the build tree into prefix.
  void install() {
    Process install;
    install.start(QUORV_CMAKE_COMMAND, {"cmake", "--install", QUORV_BINARY_DIR, "--prefix", prefix},
                  {}, dir.file("install.out"));
    ASSERT_EQ(install.wait(120s), 0) << quorv_test::read_file(dir.file("install.out"));
  }

  const std::string prefix = dir.file("opt");
};

TEST_F(Install, InstalledServerServesTheSampleConfiguration) {
  install();
  for (const char* file : {"BIN/quorvd", "BIN/quorvxmit", "BIN/quorvutil", "BIN/quorv",
                           "BIN/quorvweb", "BIN/quorvweb.cgi", "BIN/quorvsvc"}) {
    struct stat st;
    ASSERT_EQ(stat((prefix + "/" + file).c_str(), &st), 0) << file;
    EXPECT_TRUE(st.st_mode & S_IXUSR) << file;
  }
  for (const char* file :
       {"BIN/libQVDLL.so", "sample/rule.txt", "sample/device.txt", "sample/alias.txt",
        "sample/region.txt", "sample/filter.txt", "sample/quorv.cf", "HTML/HOME.HTM",
        "HTML/HEAD.HTM", "HTML/TAIL.HTM", "HTML/PERSON.HTM", "HTML/ALIAS.HTM"})
    EXPECT_EQ(access((prefix + "/" + file).c_str(), R_OK), 0) << file;

  // The sample compiled in the order its rule file gives.
  for (const char* table : {"rule", "region", "device", "alias", "filter"}) {
    Process util;
    util.start(prefix + "/BIN/quorvutil",
               {"quorvutil", "-compile", table, spool, prefix + "/sample/" + table + ".txt"}, {},
               dir.file("compile.out"));
    ASSERT_EQ(util.wait(), 0) << table << quorv_test::read_file(dir.file("compile.out"));
  }

  Process server;
  server.start(prefix + "/BIN/quorvd",
               {"quorvd", "-S", spool, "-H", prefix, "-p", std::to_string(port), "-i", "-l", "-"},
               {}, output());
  ASSERT_TRUE(quorv_test::wait_for([&] { return listening() || !server.running(); }));
  ASSERT_TRUE(listening()) << server_output();
  ASSERT_TRUE(request({"action=newmsg display=person deviceid=ann msg='installed'"}));
  EXPECT_THAT(response_codes(), ElementsAre(0)) << server_output();
  ASSERT_EQ(read_messages(), 1);
  EXPECT_THAT(message_text(1, pag_field_msg_msg), HasSubstr("installed"));
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 0);
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The commands of the README's section on running as a service: its
// indented quorvutil and quorvsvc lines, comments cut off.
std::vector<std::string> readme_service_commands() {
  const std::string text = quorv_test::read_file(std::string(QUORV_SOURCE_DIR) + "/README.md");
  size_t begin = text.find("## Running as a service");
  if (begin == std::string::npos) return {};
  size_t end = text.find("\n## ", begin);
  std::vector<std::string> out;
  for (std::string line : lines_of(text.substr(begin, end - begin))) {
    if (line.rfind("    quorvutil ", 0) != 0 && line.rfind("    quorvsvc ", 0) != 0) continue;
    line = line.substr(0, line.find(" #"));
    line.erase(line.find_last_not_of(' ') + 1);
    out.push_back(line.substr(4));
  }
  return out;
}

TEST_F(Install, ReadmeServiceCommandsRunTheInstalledServer) {
  // Only what the README names gives the server its port.
  unsetenv("QUORV_PORT");
  const std::string root = dir.file("root");
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  install();
  configure(devices());

  const std::vector<std::string> commands = readme_service_commands();
  ASSERT_EQ(commands.size(), 4u);
  for (std::string command : commands) {
    SCOPED_TRACE(command);
    // The README's installation, spool and port are this test's.
    replace_all(command, "/var/spool/quorv", spool);
    replace_all(command, "/opt/quorv", prefix);
    replace_all(command, "-p 4001", "-p " + std::to_string(port));
    // Split as a shell splits it: at blanks, with double quotes grouping.
    std::vector<std::string> args = plt_svcsplitcmdline(command);
    unlink(dir.file("tool.out").c_str());
    Process tool;
    tool.start(prefix + "/BIN/" + args[0], args, {{"QUORV_PLATFORM_ROOT", root}},
               dir.file("tool.out"));
    ASSERT_EQ(tool.wait(60s), 0) << quorv_test::read_file(dir.file("tool.out"))
                                 << quorv_test::read_file(root + "/eventlog/Application.log");
    const std::string said = quorv_test::read_file(dir.file("tool.out"));
    if (args[1] == "start") {
      ASSERT_TRUE(listening());
      EXPECT_EQ(pid_in(spoolfile("quorvd.lock")), pid_in(spoolfile("quorvd.pid")));
      ASSERT_TRUE(request({"action=newmsg display=person deviceid=ann msg='as a service'"}));
      EXPECT_THAT(response_codes(), ElementsAre(0));
    } else if (args[1] == "status") {
      EXPECT_THAT(said, HasSubstr("state=RUNNING"));
    } else if (args[1] == "stop") {
      EXPECT_TRUE(quorv_test::wait_for([&] { return !exists("quorvd.lock"); }));
      EXPECT_TRUE(quorv_test::wait_for([&] { return !listening(); }));
    }
  }
  EXPECT_EQ(events(), "admin exiting on signal\n");
}

}  // namespace
}  // namespace quorvd_test
