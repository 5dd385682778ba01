// quorvxmit killed with SIGKILL at random points of its passes and started
// again, over 200 messages for an SNPP person, against Net::SNPP::Server on
// loopback: no message is ever lost.  A message may reach the carrier twice
// when the kill falls between the carrier's acceptance of the page and the
// removal (or rewrite) of its file, since the next transmitter finds it
// still queued; so duplicates are allowed, losses never, and the number of
// duplicates is reported when the test fails.
#include <random>
#include <set>

#include "tests/io/snpp_peers.h"
#include "tests/xmit/xmit_fixture.h"

namespace xmit_test {
namespace {

class QuorvxmitReliabilityTest : public XmitTest {
 protected:
  void SetUp() override {
    XmitTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(
        site.configure(local_region(), devices("quorvxmit1 daemon driver=snpp queuewait=1\n")));
  }
  // The message files still queued.
  int queued() {
    int n = 0;
    for (const std::string& name : site.message_files()) {
      std::string line = message_line(name);
      if (line.empty() || line.find("status=queued") != std::string::npos) ++n;
    }
    return n;
  }
};

TEST_F(QuorvxmitReliabilityTest, KilledAndRestartedTransmitterLosesNoMessage) {
  constexpr int kMessages = 200;
  const std::string record = dir.file("pages");
  serial_test::PerlSnppPeer peer(record);
  for (int id = 1; id <= kMessages; ++id)
    ASSERT_NO_FATAL_FAILURE(spool_message(
        id, "deviceid=ann driver=snpp snpphost=127.0.0.1 snppport=" + std::to_string(peer.port()) +
                " pin=5551212 msg='page " + std::to_string(id) + "'"));

  std::mt19937 random(20261227);
  std::uniform_int_distribution<int> delay_ms(10, 250);
  const auto deadline = std::chrono::steady_clock::now() + 45s;
  int kills = 0;
  // A few kills at random points, then a run left to finish the queue.
  // Each run is a process of its own (a Process is started once).
  std::unique_ptr<Process> run;
  const auto start = [&] {
    run = std::make_unique<Process>();
    run->start(bin("quorvxmit"),
               {"quorvxmit", "-S", site.spool, "-H", site.home, "-C", "quorvxmit1", "-l", logpath(),
                "-x", "1", "-i"},
               {{"QUORV_PORT", std::to_string(server_port)}}, dir.file("xmit.out"));
  };
  while (kills < 5 && queued() > 0 && std::chrono::steady_clock::now() < deadline) {
    start();
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    if (!run->running()) break;
    run->signal(SIGKILL);
    ASSERT_EQ(run->wait(), 128 + SIGKILL);
    ++kills;
  }
  if (!run || !run->running()) start();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  ASSERT_TRUE(quorv_test::wait_for([&] { return queued() == 0; },
                                   std::max(left, std::chrono::milliseconds(1000))))
      << queued() << " still queued after " << kills << " kills\n"
      << log();
  run->signal(SIGTERM);
  EXPECT_EQ(run->wait(), 0) << log();

  // Every text reached the carrier at least once.
  std::map<std::string, int> seen;
  std::istringstream in(quorv_test::read_file(record));
  for (std::string line; std::getline(in, line);) ++seen[line];
  int duplicates = 0;
  std::vector<int> lost;
  for (int id = 1; id <= kMessages; ++id) {
    int n = seen["5551212\tpage " + std::to_string(id)];
    if (n == 0) lost.push_back(id);
    if (n > 1) duplicates += n - 1;
  }
  std::string lost_ids;
  for (int id : lost) lost_ids += " " + std::to_string(id);
  EXPECT_TRUE(lost.empty()) << lost.size() << " lost:" << lost_ids << "; " << duplicates
                            << " duplicates; " << kills << " kills";
  EXPECT_EQ(seen.size(), static_cast<size_t>(kMessages))
      << "pages not spooled reached the carrier; " << duplicates << " duplicates";
  EXPECT_GE(kills, 1) << duplicates << " duplicates";
  RecordProperty("kills", kills);
  RecordProperty("duplicates", duplicates);
}

}  // namespace
}  // namespace xmit_test
