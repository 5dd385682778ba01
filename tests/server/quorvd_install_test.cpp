// The installed tree: cmake --install lays the programs out in <prefix>/BIN
// (where the server looks for its transmitters) with libQVDLL.so and
// quorvsvc, and the sample configuration in <prefix>/sample; the installed
// administration utility compiles the sample and the installed server
// serves a page with it.
#include <gmock/gmock.h>

#include <sys/stat.h>

#include "tests/server/quorvd_fixture.h"

namespace quorvd_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class Install : public QuorvdTest {};

TEST_F(Install, InstalledServerServesTheSampleConfiguration) {
  const std::string prefix = dir.file("opt");
  Process install;
  install.start(QUORV_CMAKE_COMMAND, {"cmake", "--install", QUORV_BINARY_DIR, "--prefix", prefix},
                {}, dir.file("install.out"));
  ASSERT_EQ(install.wait(120s), 0) << quorv_test::read_file(dir.file("install.out"));

  for (const char* file : {"BIN/quorvd", "BIN/quorvutil", "BIN/quorvsvc"}) {
    struct stat st;
    ASSERT_EQ(stat((prefix + "/" + file).c_str(), &st), 0) << file;
    EXPECT_TRUE(st.st_mode & S_IXUSR) << file;
  }
  for (const char* file : {"BIN/libQVDLL.so", "sample/rule.txt", "sample/device.txt",
                           "sample/alias.txt", "sample/region.txt", "sample/filter.txt"})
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

}  // namespace
}  // namespace quorvd_test
