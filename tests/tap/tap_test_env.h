// The fixture of the TAP tests: the packages started with the log in a
// file, over the scripted line of tests/tap/tap_scripted_line.h.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/com.h"
#include "support/str.h"
#include "support/utl.h"
#include "tap/tap.h"
#include "tests/tap/tap_scripted_line.h"
#include "tests/testlib/log_capture.h"

namespace tap_test {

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
