/*
 * Runs the support packages with their messages in a temporary log file, and plays a modem on the
 * master side of a pseudo-terminal. The modem has its own thread, which cuts the input into
 * commands at each CR, records them and writes back the responder's answer. Tests read the
 * commands under a mutex, and the hang-up state through atomics.
 */
#include "tests/io/serial_test_env.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "support/err.h"
#include "support/str.h"
#include "support/utl.h"

namespace serial_test {

LoggedTest::LoggedTest() {
  log_ = std::fopen(dir_.file("log").c_str(), "w");
  if (log_ == nullptr) throw std::runtime_error("cannot create the log file");
  err_init("quorvutil", 0, log_, "", "", "", "", "", "", nullptr);
  str_init(0);
  utl_init(0);
}

// Cleans up in reverse order of the start; the file is closed last because the error package
// writes to it until its cleanup.
LoggedTest::~LoggedTest() {
  utl_cleanup();
  str_cleanup();
  err_cleanup();
  std::fclose(log_);
}

void LoggedTest::log_to_stderr() {
  err_cleanup();
  err_init("quorvutil", 0, stderr, "", "", "", "", "", "", nullptr);
}

std::string LoggedTest::log() const {
  // The stream is buffered, so unflushed messages would be missing from the file read next.
  std::fflush(log_);
  return quorv_test::read_file(dir_.file("log"));
}

FakeModem::FakeModem(Pty& pty, Responder responder)
    : pty_(pty), responder_(std::move(responder)), thread_([this] { serve(); }) {}

FakeModem::~FakeModem() {
  // The thread sees the flag within about one 20 ms poll, unless the responder is still busy.
  stop_ = true;
  thread_.join();
}

std::vector<std::string> FakeModem::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

void FakeModem::serve() {
  std::string pending;
  while (!stop_) {
    pollfd p{pty_.master(), POLLIN, 0};
    int n = poll(&p, 1, 20);
    if (n == 0) {
      hung_ = false;  // quiet and not hung up: the line is open
      continue;
    }
    char buf[256];
    ssize_t got = -1;
    if (n > 0 && (p.revents & POLLIN)) got = ::read(pty_.master(), buf, sizeof buf);
    if (got <= 0) {
      // No slave descriptor is open: the package closed the line.
      if (!hung_.exchange(true)) ++hangups_;
      pending.clear();
      // A hung-up master makes poll return at once, so without this pause the loop would spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    hung_ = false;
    pending.append(buf, static_cast<size_t>(got));
    size_t cr;
    while ((cr = pending.find('\r')) != std::string::npos) {
      std::string command = pending.substr(0, cr + 1);
      pending.erase(0, cr + 1);
      int index;
      {
        // The lock is released before the responder runs, so a responder may itself call
        // commands().
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(command);
        index = static_cast<int>(commands_.size()) - 1;
      }
      std::string reply = responder_(command, index);
      if (!reply.empty()) (void)!::write(pty_.master(), reply.data(), reply.size());
    }
  }
}

bool FakeModem::wait_until(const std::function<bool()>& condition) {
  return quorv_test::wait_for(condition, std::chrono::seconds(5));
}

}  // namespace serial_test
