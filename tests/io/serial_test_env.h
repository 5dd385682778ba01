// Test peers of the serial and SNPP packages: a fake Hayes modem on the
// master side of a pseudo-terminal, and the error package routed into a log
// file the tests can read.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/testlib/pty.h"
#include "tests/testlib/test_env.h"

namespace serial_test {

// Starts the error, string and utility packages with their output in a
// fresh log file; the packages under test are started by the fixtures.
class LoggedTest {
 public:
  LoggedTest();
  ~LoggedTest();
  LoggedTest(const LoggedTest&) = delete;
  LoggedTest& operator=(const LoggedTest&) = delete;
  std::string log() const;  // everything logged so far
  // Sends every later message to standard error (inside death tests).
  void log_to_stderr();
  const quorv_test::TempDir& dir() const { return dir_; }

 private:
  quorv_test::TempDir dir_{"qser"};
  FILE* log_ = nullptr;
};

// The pseudo-terminal standing in for a serial line (tests/testlib/pty.h).
using Pty = quorv_test::Pty;

// A modem on the master side of a Pty: collects each command line (up to
// CR), answers it with what the responder returns (nothing for ""), and
// counts the times the line was closed after being open (DTR drops).
class FakeModem {
 public:
  using Responder = std::function<std::string(const std::string& command, int index)>;
  FakeModem(Pty& pty, Responder responder);
  ~FakeModem();
  FakeModem(const FakeModem&) = delete;
  FakeModem& operator=(const FakeModem&) = delete;
  std::vector<std::string> commands() const;
  int hangups() const { return hangups_.load(); }
  bool line_open() const { return !hung_.load(); }
  // Polls a condition for at most 5 s; true once it holds.
  static bool wait_until(const std::function<bool()>& condition);

 private:
  void serve();
  Pty& pty_;
  Responder responder_;
  std::atomic<bool> stop_{false};
  std::atomic<int> hangups_{0};
  // The slave is not open yet when the modem starts, so the first hang-up
  // state seen is not a close of the line.
  std::atomic<bool> hung_{true};
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  std::thread thread_;
};

}  // namespace serial_test
