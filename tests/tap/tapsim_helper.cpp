// tapsim: a TAP paging carrier on a pseudo-terminal, for trying a
// transmitter by hand (scripts/demo).  It prints the slave's path, then
// answers TAP sessions on it one after another, as the test carrier does,
// until SIGTERM or SIGINT, appending each page it accepts to the record
// file as one line: pager id, a tab, the text.
//
//   tapsim RECORD [even|odd|none]
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "tests/tap/tap_carrier.h"

namespace {

volatile std::sig_atomic_t ending = 0;

extern "C" void on_signal(int) { ending = 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: tapsim RECORD [even|odd|none]\n";
    return 2;
  }
  tap_test::TapCarrier::Script script;
  std::string parity = argc == 3 ? argv[2] : "even";
  if (parity == "even")
    script.parity = 1;
  else if (parity == "odd")
    script.parity = 0;
  else if (parity == "none")
    script.parity = 2;
  else {
    std::cerr << "tapsim: parity is even, odd or none\n";
    return 2;
  }
  std::ofstream record(argv[1], std::ios::app);
  if (!record) {
    std::cerr << "tapsim: cannot open " << argv[1] << "\n";
    return 1;
  }
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);

  quorv_test::Pty pty;
  tap_test::TapCarrier carrier(pty, std::move(script));
  std::cout << pty.slave() << std::endl;

  // The carrier keeps every block it framed; the new good ones are recorded.
  size_t seen = 0;
  while (!ending) {
    auto pages = carrier.pages();
    for (; seen < pages.size(); ++seen)
      if (pages[seen].checksum_ok)
        record << pages[seen].pin << '\t' << pages[seen].message << std::endl;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}
