// A scripted TAP paging carrier on the master side of a pseudo-terminal.
//
// It frames what the terminal sends (a lone CR asking for the prompt, a
// log-in line, a page block, the close-out), checks the parity of every
// byte and the checksum of every block, and answers each frame with the
// next reply of its script for that kind of frame.  Where the script runs
// out it answers as a willing carrier does: "ID=", ACK CR ESC [ p CR, ACK
// CR for a good block and NAK CR for a bad one, ESC EOT CR.  An empty reply
// is silence.  It never sends NUL, 0x80, XON or XOFF: a script holding one
// is refused when the carrier is made.  A hang-up (the terminal closing
// the line) ends the session as a close-out does: the next one starts
// with a prompt again.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/testlib/pty.h"

namespace tap_test {

class TapCarrier {
 public:
  struct Script {
    std::vector<std::string> prompts;  // the answer to each CR before the log-in
    std::vector<std::string> logins;   // the answer to each log-in
    std::vector<std::string> pages;    // the answer to each block
    std::string closeout = "\x1b\x04\r";
    int parity = 1;  // every byte received must have it: 0 odd, 1 even, 2 not checked
  };
  struct Page {
    std::string pin;
    std::string message;
    bool checksum_ok;
  };
  // One byte of the line, as it passed the master, with its time.
  struct Event {
    std::chrono::steady_clock::duration at;  // since the carrier started
    bool received;                           // from the terminal (else sent to it)
    unsigned char byte;
  };

  TapCarrier(quorv_test::Pty& pty, Script script);
  ~TapCarrier();
  TapCarrier(const TapCarrier&) = delete;
  TapCarrier& operator=(const TapCarrier&) = delete;

  std::string received() const;             // every byte from the terminal, parity bits included
  std::vector<std::string> logins() const;  // each log-in line, without its parity bits
  std::vector<Page> pages() const;
  int parity_errors() const;
  int closeouts() const;
  int hangups() const;  // closes of the line after it carried bytes
  std::vector<Event> events() const;
  // Waits (at most 5 s) until the carrier has answered n frames.
  bool wait_frames(int n) const;

 private:
  void serve();
  void take(unsigned char byte);
  void answer(const std::string& frame);
  void send(const std::string& reply);
  static std::string next(std::vector<std::string>& replies, size_t& used, std::string fallback);

  quorv_test::Pty& pty_;
  Script script_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<bool> stop_{false};
  std::atomic<int> frames_{0};

  mutable std::mutex mutex_;  // guards everything below
  std::string pending_;       // the frame being received, 7-bit
  bool logged_in_ = false;
  size_t prompts_used_ = 0, logins_used_ = 0, pages_used_ = 0;
  std::string received_;
  std::vector<std::string> logins_;
  std::vector<Page> pages_;
  int parity_errors_ = 0;
  int closeouts_ = 0;
  bool line_open_ = false;  // bytes came since the last hang-up
  int hangups_ = 0;
  std::vector<Event> events_;

  std::thread thread_;  // last: it starts once everything else is made
};

}  // namespace tap_test
