// Crashes never cost an accepted message: while new messages arrive, request
// children and the server itself are killed with SIGKILL at random points
// and the server is started again; every message that was answered as
// accepted has its message file, whole, and no message file is partial.
#include <gmock/gmock.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>

#include "tests/server/quorvd_fixture.h"

namespace quorvd_test {
namespace {

// The request children of a process, from /proc.
std::vector<pid_t> children_of(pid_t parent) {
  std::string text = quorv_test::read_file("/proc/" + std::to_string(parent) + "/task/" +
                                           std::to_string(parent) + "/children");
  std::vector<pid_t> out;
  std::istringstream in(text);
  for (pid_t pid; in >> pid;) out.push_back(pid);
  return out;
}

class Crash : public QuorvdTest {};

TEST_F(Crash, KilledChildrenAndServerNeverLoseAnAcceptedMessage) {
  configure(devices());
  auto server = std::make_unique<Process>();
  start_server(*server);
  ASSERT_TRUE(listening()) << server_output();

  std::atomic<pid_t> server_pid{server->pid()};
  std::atomic<bool> done{false};
  std::atomic<int> kills{0};
  // Kills a request child every few milliseconds, and every tenth time the
  // server instead (the main thread starts it again).
  std::thread killer([&] {
    std::mt19937 rng(4711);
    std::uniform_int_distribution<int> pause_us(0, 3000);
    while (!done) {
      std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
      pid_t parent = server_pid;
      if (parent <= 0) continue;
      if (++kills % 10 == 0) {
        ::kill(parent, SIGKILL);
        server_pid = -1;
        continue;
      }
      std::vector<pid_t> children = children_of(parent);
      if (!children.empty()) ::kill(children[rng() % children.size()], SIGKILL);
    }
  });

  std::map<int, std::string> accepted;  // id -> text
  int answered = 0;
  for (int i = 0; i < 200; ++i) {
    if (server_pid <= 0 || !server->running()) {
      server->kill_now();
      server = std::make_unique<Process>();
      start_server(*server);
      server_pid = server->pid();
    }
    const std::string text = "page " + std::to_string(i);
    auto answer = request({"action=newmsg display=person deviceid=ann msg='" + text + "'"});
    if (!answer || response_codes() != std::vector<int>{0}) continue;
    ++answered;
    int32_t id = 0;
    ASSERT_TRUE(df_getfirstivalue(response_table, pag_field_msg_id,
                                  df_nextrow(response_table, nullptr), id));
    accepted[id] = text;
  }
  done = true;
  killer.join();
  server->kill_now();
  EXPECT_GT(answered, 0);
  EXPECT_GT(kills.load(), 0);

  // Every message file is whole, and every accepted one is there with its text.
  std::set<int> files;
  for (const std::string& name : message_files()) {
    df_empty(messages);
    EXPECT_EQ(pag_msgread(spoolfile(name).c_str(), messages), 1) << name << " is partial";
    EXPECT_EQ(df_tablerows(messages), 1) << name;
    files.insert(std::atoi(name.c_str() + 1));
  }
  for (const auto& [id, text] : accepted) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(files.count(id)) << "accepted message J" << id << " is missing";
    df_empty(messages);
    ASSERT_EQ(pag_msgread(spoolfile("J" + std::to_string(id)).c_str(), messages), 1);
    EXPECT_EQ(message_text(1, pag_field_msg_msg), text);
  }
}

}  // namespace
}  // namespace quorvd_test
