/*
 * A thread started by the constructor polls the pty master and hands each byte read by serve to
 * take, which strips parity and collects a frame, then to answer, which records the frame and
 * sends the scripted or default reply. The test thread reads the records through getters that copy
 * them under the same mutex serve holds while it handles a chunk. The stop flag and the frame
 * count are atomics outside that mutex. The pty must outlive the carrier, since the thread uses
 * its descriptor until the destructor has joined it.
 */
#include "tests/tap/tap_carrier.h"

#include <poll.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/testlib/test_env.h"

namespace tap_test {

namespace {

constexpr char STX = 0x02, ETX = 0x03, EOT = 0x04, CR = 0x0d, ESC = 0x1b;

// Computed here on its own, so that a fault of the package's checksum
// cannot hide behind the same fault in the carrier.
bool checksum_ok(const std::string& block, size_t etx) {
  // The size test comes first and keeps the indexing below in range. For pin 123 and text HI, ETX
  // is at index 8 and the block has 13 bytes.
  if (block.size() != etx + 5 || block[etx + 4] != CR) return false;
  unsigned sum = 0;
  for (size_t i = 0; i <= etx; ++i) sum += static_cast<unsigned char>(block[i]);
  sum &= 0xfff;
  for (int k = 0; k < 3; ++k) {
    // Takes the high nibble first: a sum of 0x146 gives 1, 4 and 6, sent as "146", while a nibble
    // of 0xA is sent as ':'.
    unsigned nibble = (sum >> (8 - 4 * k)) & 0xf;
    if (static_cast<unsigned char>(block[etx + 1 + static_cast<size_t>(k)]) != 0x30 + nibble)
      return false;
  }
  return true;
}

void refuse_unsafe(const std::vector<std::string>& replies) {
  for (const auto& reply : replies)
    for (char c : reply) {
      // Bit 7 is dropped before the comparison, so 0x91 is refused as XON just as 0x11 is.
      auto low = static_cast<unsigned char>(c) & 0x7f;
      if (low == 0x00 || low == 0x11 || low == 0x13)
        throw std::invalid_argument("a carrier never sends NUL, 0x80, XON or XOFF");
    }
}

}  // namespace

TapCarrier::TapCarrier(quorv_test::Pty& pty, Script script)
    : pty_(pty), script_(std::move(script)) {
  // The scripts are checked before the thread starts, because a throw with a joinable thread would
  // end the program.
  refuse_unsafe(script_.prompts);
  refuse_unsafe(script_.logins);
  refuse_unsafe(script_.pages);
  refuse_unsafe({script_.closeout});
  thread_ = std::thread([this] { serve(); });
}

TapCarrier::~TapCarrier() {
  stop_ = true;
  thread_.join();
}

void TapCarrier::serve() {
  while (!stop_) {
    pollfd p{pty_.master(), POLLIN, 0};
    int n = poll(&p, 1, 20);
    if (n <= 0) continue;
    unsigned char buf[256];
    ssize_t got = -1;
    if (p.revents & POLLIN) got = ::read(pty_.master(), buf, sizeof buf);
    if (got <= 0) {
      // No slave descriptor is open: the terminal has not opened the line
      // yet, or has closed it.  A close ends the session and what was half
      // sent.
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // This branch is reached again and again while the line is down; the flag counts each
        // hang-up once and leaves out the time before the first byte.
        if (line_open_) {
          line_open_ = false;
          ++hangups_;
          logged_in_ = false;
          pending_.clear();
        }
      }
      // A hung-up master makes poll return at once, so without this pause the loop would spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    line_open_ = true;
    for (ssize_t i = 0; i < got; ++i) take(buf[i]);
  }
}

void TapCarrier::take(unsigned char byte) {
  events_.push_back({std::chrono::steady_clock::now() - start_, true, byte});
  received_ += static_cast<char>(byte);
  // True for an odd number of one bits: 0x8D has four and passes as even, while a bare 0x0D has
  // three and counts as an error.
  bool odd_ones = __builtin_parity(byte) != 0;
  if ((script_.parity == 1 && odd_ones) || (script_.parity == 0 && !odd_ones)) ++parity_errors_;

  char c = static_cast<char>(byte & 0x7f);
  pending_ += c;
  bool complete;
  if (pending_[0] == STX) {
    // A block holds CRs of its own: it ends with the CR after ETX and the
    // three checksum characters.
    size_t etx = pending_.find(ETX);
    complete = etx != std::string::npos && pending_.size() >= etx + 5;
  } else {
    complete = c == CR;
  }
  if (!complete) return;
  std::string frame;
  frame.swap(pending_);
  answer(frame);
  // Counted after the answer, so when wait_frames sees the number, the frame is recorded and its
  // reply written.
  ++frames_;
}

void TapCarrier::answer(const std::string& frame) {
  if (frame[0] == STX) {
    size_t etx = frame.find(ETX);
    size_t first_cr = frame.find(CR);
    size_t second_cr = frame.find(CR, first_cr + 1);
    // The second CR must stand right before ETX, so a CR inside the message makes the block bad
    // even with a correct checksum.
    bool ok = checksum_ok(frame, etx) && second_cr == etx - 1;
    std::string pin = frame.substr(1, first_cr - 1);
    std::string message =
        second_cr == std::string::npos ? "" : frame.substr(first_cr + 1, second_cr - first_cr - 1);
    pages_.push_back({pin, message, ok});
    send(next(script_.pages, pages_used_, ok ? "\x06\r" : "\x15\r"));
  } else if (frame[0] == ESC) {
    logged_in_ = true;
    logins_.push_back(frame);
    send(next(script_.logins, logins_used_, "\x06\r\x1b[p\r"));
  } else if (frame == std::string{EOT, CR}) {
    ++closeouts_;
    logged_in_ = false;  // the next session starts with a prompt again
    send(script_.closeout);
  } else if (frame == "\r" && !logged_in_) {
    send(next(script_.prompts, prompts_used_, "ID="));
  }
  // Anything else goes unanswered, as on a real line.
}

void TapCarrier::send(const std::string& reply) {
  // Stamped before the write, so a sent byte's time is never later than its arrival.
  for (char c : reply)
    events_.push_back(
        {std::chrono::steady_clock::now() - start_, false, static_cast<unsigned char>(c)});
  if (!reply.empty()) (void)!::write(pty_.master(), reply.data(), reply.size());
}

std::string TapCarrier::next(std::vector<std::string>& replies, size_t& used,
                             std::string fallback) {
  if (used < replies.size()) return replies[used++];
  return fallback;
}

std::string TapCarrier::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::vector<std::string> TapCarrier::logins() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return logins_;
}

std::vector<TapCarrier::Page> TapCarrier::pages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pages_;
}

int TapCarrier::parity_errors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return parity_errors_;
}

int TapCarrier::closeouts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closeouts_;
}

int TapCarrier::hangups() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hangups_;
}

std::vector<TapCarrier::Event> TapCarrier::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

bool TapCarrier::wait_frames(int n) const {
  return quorv_test::wait_for([&] { return frames_.load() >= n; }, std::chrono::seconds(5));
}

}  // namespace tap_test
