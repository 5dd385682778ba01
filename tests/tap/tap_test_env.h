// Test peers of the TAP package: a scripted line with a clock of its own,
// and a fixture that starts the packages with the log in a file.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "io/com.h"
#include "support/str.h"
#include "support/utl.h"
#include "tap/tap.h"
#include "tests/testlib/log_capture.h"

namespace tap_test {

// A line whose carrier answers each write with the next reply of a script
// ("" is silence).  A read that finds no byte left times out at once and
// counts its time-out on the line's own clock, so that 90 seconds of
// silence take no time at all.
class ScriptedLine : public tap_line {
 public:
  explicit ScriptedLine(std::vector<std::string> script = {})
      : replies(script.begin(), script.end()) {}

  struct Write {
    std::string bytes;  // as handed over, before parity
    int parity;
    bool secret;
  };

  std::deque<std::string> replies;  // one per write, in order
  std::string input;                // sent by the carrier, not read yet
  std::vector<Write> writes;
  std::vector<int> timeouts;  // the per-character time-out of each read that timed out
  std::vector<int> pauses;
  long long clock_ms = 0;  // time spent waiting
  int failing_write = -1;  // index of a write that fails
  bool reads_fail = false;

  int write(std::string bytes, int parity, bool secret) override {
    int index = static_cast<int>(writes.size());
    writes.push_back({bytes, parity, secret});
    if (index == failing_write) return 0;
    if (!replies.empty()) {
      input += replies.front();
      replies.pop_front();
    }
    return 1;
  }

  int read(char* buf, int size, int count, int ms) override {
    if (reads_fail) return -1;
    int got = 0;
    for (;;) {
      if (input.empty()) {
        timeouts.push_back(ms);
        clock_ms += ms;
        return got;
      }
      if (got >= size) return -3;
      char c = static_cast<char>(input.front() & 0x7f);
      input.erase(0, 1);
      buf[got++] = c;
      if (count > 0 ? got >= count : c == '\r') return got;
    }
  }

  void pause(int ms) override {
    pauses.push_back(ms);
    clock_ms += ms;
  }

  // The bytes of every write, in order.
  std::vector<std::string> written() const {
    std::vector<std::string> out;
    for (const auto& w : writes) out.push_back(w.bytes);
    return out;
  }
};

// The replies of a service that opens a session at once.
inline const std::vector<std::string> OPENING = {"ID=", "\x06\r\x1b[p\r"};

// The log-in that the session writes with prefix "PG", type "1" and the password.
inline std::string login(const std::string& password) { return "\x1bPG1" + password + "\r"; }

// The error, string, utility, serial and TAP packages with the log in a file.
class TapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    str_init(0);
    utl_init(0);
    com_init(0);
    tap_init(1);
  }
  void TearDown() override {
    if (tap_initialized) tap_cleanup();
    com_cleanup();
    utl_cleanup();
    str_cleanup();
  }

  // Every message of the log other than traces, as "<level>: <text>"
  // ("notice: got prompt ...", "internal error: [tap_send] no session").
  std::vector<std::string> messages() { return log.lines_after("***qtest "); }
  std::string logged() { return log.text(); }

  // Opens a session over line with the default opening replies in front
  // of its script; the line then starts its records afresh.
  void open(ScriptedLine& line, int parity = 1) {
    line.replies.insert(line.replies.begin(), OPENING.begin(), OPENING.end());
    ASSERT_EQ(tap_opensession(line, "svc", "PG", "1", "731946", parity), 1);
    line.writes.clear();
    line.timeouts.clear();
    line.pauses.clear();
    line.clock_ms = 0;
  }

  quorv_test::LogCapture log;
};

}  // namespace tap_test
