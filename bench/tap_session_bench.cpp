// TAP pages per second over a pseudo-terminal against a carrier that
// answers at once, beside the bare round trip of the same bytes on the
// same line: the block written with one write() and its ACK CR read back.
// The difference is what the package adds per page: building the block,
// the scan of the reply, and the serial package's one read per character
// with its wait.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "io/com.h"
#include "support/err.h"
#include "support/str.h"
#include "support/utl.h"
#include "tap/tap.h"
#include "tests/testlib/pty.h"

namespace {

// Answers the prompt, the log-in and every block at once.
class Carrier {
 public:
  Carrier() : thread_([this] { serve(); }) {}
  ~Carrier() {
    stop_ = true;
    thread_.join();
  }
  const std::string& slave() const { return pty_.slave(); }

 private:
  void serve() {
    std::string frame;
    while (!stop_) {
      pollfd p{pty_.master(), POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[512];
      ssize_t got = read(pty_.master(), buf, sizeof buf);
      if (got <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      for (ssize_t i = 0; i < got; ++i) {
        char c = static_cast<char>(buf[i] & 0x7f);
        frame += c;
        size_t etx = frame.find(TAP_ETX);
        bool block = frame[0] == TAP_STX;
        if (block ? etx == std::string::npos || frame.size() < etx + 5 : c != TAP_CR) continue;
        const char* reply = block ? "\x06\r" : frame[0] == TAP_ESC ? "\x06\r\x1b[p\r" : "ID=";
        (void)!write(pty_.master(), reply, std::char_traits<char>::length(reply));
        frame.clear();
      }
    }
  }
  quorv_test::Pty pty_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void start_packages() {
  static bool started = false;
  if (started) return;
  static FILE* sink = std::fopen("/dev/null", "w");
  err_init("bench", 0, sink, "", "", "", "", "", "", nullptr);
  str_init(0);
  utl_init(0);
  com_init(0);
  tap_init(0);
  started = true;
}

// The line as the utility's TAP test opens it: 9600 baud, 8 bits, no line
// parity, XON/XOFF, no hang-up on close.
int open_line(const Carrier& carrier) {
  return com_open(carrier.slave().c_str(), 12, 3, 0, 1, 2, 0, nullptr);
}

void BM_TapSend(benchmark::State& state) {
  start_packages();
  Carrier carrier;
  int comfd = open_line(carrier);
  if (comfd < 0 || !tap_opensession(&comfd, "bench", "PG", "1", "731946", 1)) {
    state.SkipWithError("no session");
    return;
  }
  for (auto _ : state) {
    if (tap_send(&comfd, "bench", "123", "Quorvalin test message: HI") != TAP_OK) {
      state.SkipWithError("page not accepted");
      break;
    }
  }
  tap_closesession(&comfd, "bench", 1);
  com_close(&comfd);
  state.SetItemsProcessed(state.iterations());
}

void BM_RawRoundTrip(benchmark::State& state) {
  start_packages();
  Carrier carrier;
  // The same line as the session's, settings and all.
  int comfd = open_line(carrier);
  if (comfd < 0) {
    state.SkipWithError("no line");
    return;
  }
  int fd = com_ttys[comfd].fd;
  std::string block = tap_block("123", "Quorvalin test message: HI");
  for (char& c : block) c = static_cast<char>(com_evenparity(static_cast<unsigned char>(c)));
  for (auto _ : state) {
    if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
      state.SkipWithError("write failed");
      break;
    }
    char reply[2];
    size_t got = 0;
    while (got < sizeof reply) {
      ssize_t n = read(fd, reply + got, sizeof reply - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got != sizeof reply) {
      state.SkipWithError("no reply");
      break;
    }
  }
  com_close(&comfd);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_RawRoundTrip)->UseRealTime();
BENCHMARK(BM_TapSend)->UseRealTime();
