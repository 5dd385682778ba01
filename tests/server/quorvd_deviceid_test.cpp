// The server's configuration name becomes the name of its pid file in the
// spool directory: a name that is no single file name is refused before the
// server writes or removes any pid file, so nothing outside the spool is
// touched.
#include <gmock/gmock.h>

#include "tests/server/quorvd_fixture.h"

namespace quorvd_test {
namespace {

using ::testing::HasSubstr;

class DeviceidName : public QuorvdTest {};

TEST_F(DeviceidName, NameThatIsNoFileNameIsRefusedAndNothingOutsideTheSpoolIsRemoved) {
  configure(devices());
  // What "<spool>/../victim.pid" names.
  const std::string victim = dir.file("victim.pid");
  ASSERT_TRUE(quorv_test::write_file(victim, "1\n"));
  Process server;
  start_server(server, {"-C", "../victim"});
  EXPECT_EQ(server.wait(), 1);
  EXPECT_THAT(server_output(),
              HasSubstr("configuration '../victim': 'deviceid' option value '../victim' is "
                        "invalid"));
  EXPECT_EQ(quorv_test::read_file(victim), "1\n");
  EXPECT_FALSE(exists("quorvd.pid"));
}

}  // namespace
}  // namespace quorvd_test
