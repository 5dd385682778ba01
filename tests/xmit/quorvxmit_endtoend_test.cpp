// The system pages end to end: the built client sends a message to a
// running quorvd, which spools it, and quorvxmit delivers it to
// Net::SNPP::Server on loopback.
#include "tests/io/snpp_peers.h"
#include "tests/xmit/xmit_fixture.h"

namespace xmit_test {
namespace {

TEST_F(ChainTest, ClientServerAndTransmitterDeliverAPageOverSnpp) {
  serial_test::PerlSnppPeer peer(dir.file("pages"));
  ASSERT_NO_FATAL_FAILURE(site.configure(
      local_region(), devices("quorvxmit1 daemon driver=snpp queuewait=1 keeptime=3600\n",
                              "dora person driver=snpp snpphost=127.0.0.1 snppport=" +
                                  std::to_string(peer.port()) + " pin=5551212 pagertype=alpha\n")));
  ASSERT_TRUE(start_server());
  start_xmit();
  ASSERT_EQ(send({"dora", "lunch is ready"}), 0) << client_out();

  ASSERT_TRUE(quorv_test::wait_for([&] {
    return !quorv_test::read_file(dir.file("pages")).empty();
  })) << log();
  EXPECT_EQ(quorv_test::read_file(dir.file("pages")), "5551212\tlunch is ready\n");
  ASSERT_TRUE(wait_logged("delivered (via SNPP " + std::to_string(peer.port()) + "@127.0.0.1)"))
      << log();
  // The delivered message stays queued as delivered until its keeptime ends.
  ASSERT_EQ(site.message_files().size(), 1u);
  EXPECT_NE(message_line(site.message_files()[0]).find("status=delivered"), std::string::npos);

  EXPECT_EQ(stop_xmit(), 0);
  EXPECT_EQ(stop_server(), 0);
}

// The holder of the escalation lock escalates a delivered message that its
// own drivers do not serve: escalation comes before the driver filter.
TEST_F(ChainTest, HolderEscalatesDeliveredMessagesOfEveryDriver) {
  serial_test::RefusingPort refused;
  ASSERT_NO_FATAL_FAILURE(site.configure(
      local_region(),
      devices("quorvxmit1 daemon driver=snpp queuewait=1\n",
              "boss person driver=snpp snpphost=127.0.0.1 snppport=1 pin=1 pagertype=alpha\n"
              "deputy person driver=snpp snpphost=127.0.0.1 snppport=" +
                  std::to_string(refused.port()) + " pin=2 pagertype=alpha\n"),
      "queue escalate deviceid=^boss$ escalate=deputy\nnewmsg permit\n"));
  ASSERT_TRUE(start_server());
  // Delivered over the leased line, which this transmitter does not serve.
  spool_message(1,
                "deviceid=boss display=person driver=tapd pin=1 msg='boiler alarm' "
                "status=delivered");
  start_xmit();
  // The escalation may be numbered 1 again, since the delivered message is
  // removed before it is sent: look for the deputy's message, not for J1 to
  // vanish. It stays queued for the five attempts at its refused port.
  std::string escalated;
  ASSERT_TRUE(quorv_test::wait_for([&] {
    for (const std::string& name : site.message_files()) {
      std::string line = message_line(name);
      if (line.find("deviceid=deputy") != std::string::npos) escalated = line;
    }
    return !escalated.empty();
  })) << log()
      << server_out();
  EXPECT_NE(escalated.find("boiler alarm"), std::string::npos) << escalated;
  for (const std::string& name : site.message_files())
    EXPECT_EQ(message_line(name).find("deviceid=boss"), std::string::npos) << name;
  EXPECT_EQ(stop_xmit(), 0);
  EXPECT_EQ(stop_server(), 0);
}

}  // namespace
}  // namespace xmit_test
