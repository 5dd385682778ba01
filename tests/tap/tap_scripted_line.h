// A scripted serial line with a clock of its own, for the TAP tests and
// the TAP fuzz target (so no GoogleTest here).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "tap/tap_line.h"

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

}  // namespace tap_test
