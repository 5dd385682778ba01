// Fuzz target: a hostile carrier and hostile page texts against a whole
// TAP session, with the properties the package promises: results from
// their documented sets, the session state in step with them, and nothing
// on the wire but the session's own frames, a page always one well-formed
// block whatever its texts hold.
#include "tests/tap/tap_fuzz_target.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/com.h"
#include "support/err.h"
#include "support/str.h"
#include "support/utl.h"
#include "tap/tap.h"
#include "tests/tap/tap_scripted_line.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "tap fuzz: property broken: %s\n", what);
  std::abort();
}

// Takes a length byte and that many bytes (fewer when the input ends).
std::string take_text(const uint8_t*& data, const uint8_t* end) {
  if (data == end) return "";
  size_t n = *data++;
  n = std::min(n, static_cast<size_t>(end - data));
  std::string text(reinterpret_cast<const char*>(data), n);
  data += n;
  return text;
}

// A block that the carrier can frame: STX, the id, CR, the text, CR, ETX,
// three checksum characters, CR, with no control character inside the
// two texts.
void check_block(const std::string& block, size_t pin_size, size_t message_size) {
  check(block.size() == pin_size + message_size + 8, "block length");
  check(block[0] == TAP_STX && block[pin_size + 1] == TAP_CR &&
            block[pin_size + message_size + 2] == TAP_CR &&
            block[pin_size + message_size + 3] == TAP_ETX && block.back() == TAP_CR,
        "block framing");
  for (size_t i = 1; i < pin_size + message_size + 2; ++i) {
    if (i == pin_size + 1) continue;
    auto low = static_cast<unsigned char>(block[i]) & 0x7f;
    check(low >= 0x20 && low != 0x7f, "no control character inside a text");
  }
  auto sum = tap_checksum(std::string_view(block).substr(0, block.size() - 4));
  check(block.compare(block.size() - 4, 3, sum.data(), 3) == 0, "block checksum");
}

}  // namespace

void quorv_tapfuzz_setup() {
  static bool started = false;
  if (started) return;
  static FILE* sink = std::fopen("/dev/null", "w");
  err_init("quorvfuzz", 0, sink, "", "", "", "", "", "", nullptr);
  str_init(0);
  utl_init(0);
  com_init(0);
  tap_init(0);
  started = true;
}

int quorv_tapfuzz_one(const uint8_t* data, size_t size) {
  const uint8_t* end = data + size;
  uint8_t control = data == end ? 0 : *data++;
  const int parity = control % 3;
  const int hangup = (control >> 2) & 1;
  tap_debug = (control >> 3) & 1 ? 9 : (control >> 4) & 1;
  const std::string pin = take_text(data, end);
  const std::string message = take_text(data, end);
  std::vector<std::string> replies(1);
  for (; data != end; ++data) {
    if (*data == 0xff) {
      replies.emplace_back();
    } else {
      replies.back() += static_cast<char>(*data);
    }
  }

  tap_test::ScriptedLine line(replies);
  int opened = tap_opensession(line, "fuzz", "PG", "1", "731946", parity);
  check(opened == 0 || opened == 1, "opening result");
  check(tap_havesession == (opened == 1), "session after the opening");
  if (opened) {
    for (int page = 0; page < 2; ++page) {
      int sent = tap_send(line, "fuzz", pin.c_str(), message.c_str());
      check(
          sent == TAP_OK || sent == TAP_ABANDONED || sent == TAP_DISCONNECT || sent == TAP_IOERROR,
          "send result");
      check(tap_havesession, "the session stays open after a page");
    }
    int closed = tap_closesession(line, "fuzz", hangup);
    check(closed == 0 || closed == 1, "close result");
    check(!tap_havesession, "the session ends at the close");
  }

  // Texts with a NUL end there, as the callers' C strings do.
  const size_t pin_size = std::string(pin.c_str()).size();
  const size_t message_size = std::string(message.c_str()).size();
  const std::string block = tap_block(pin.c_str(), message.c_str());
  for (const auto& w : line.writes) {
    check(w.parity == parity, "every write with the session parity");
    if (w.bytes[0] == TAP_STX) {
      check(w.bytes == block, "every transmission the same block");
      check_block(w.bytes, pin_size, message_size);
    } else {
      check(w.bytes == "\r" || w.bytes == "\x1bPG1731946\r" || w.bytes == "\x04\r",
            "only the session's own frames");
      check(w.secret == (w.bytes[0] == TAP_ESC), "only the log-in is secret");
    }
  }
  return 0;
}
