// TAP page blocks: the bytes of one page and their checksum, before parity.
//
// A block is STX, the pager id, CR, the message text, CR, ETX, three
// checksum characters and CR.  The checksum is the sum of the 7-bit values
// of every character from the STX through the ETX, cut to its low 12 bits
// and written as three characters 0x30 + nibble, most significant first.
// Parity is applied afterwards by the serial package as the bytes go out.
//
// The pager id and the text travel as given, except that every character
// whose 7-bit value is a control character (below 0x20, or 0x7F) goes out
// as a blank of the same length: a CR or ETX inside a text would otherwise
// end its field early and let a sender frame blocks of its own, and the
// carrier sees only the low 7 bits of each byte.
//
// Pure functions without state; the checksum is usable in constant
// expressions.
#pragma once

#include <array>
#include <string>
#include <string_view>

inline constexpr char TAP_STX = 0x02;
inline constexpr char TAP_ETX = 0x03;
inline constexpr char TAP_EOT = 0x04;
inline constexpr char TAP_ACK = 0x06;
inline constexpr char TAP_CR = 0x0D;
inline constexpr char TAP_NAK = 0x15;
inline constexpr char TAP_ESC = 0x1B;
inline constexpr char TAP_RS = 0x1E;

// The character as it goes into a block: a blank in place of a control
// character (judged by its low 7 bits, as the carrier reads it).
constexpr char tap_blockchar(char c) {
  auto low = static_cast<unsigned char>(c) & 0x7f;
  return (low < 0x20 || low == 0x7f) ? ' ' : c;
}

// The three checksum characters of the bytes from the STX through the ETX.
constexpr std::array<char, 3> tap_checksum(std::string_view stx_through_etx) {
  unsigned sum = 0;
  for (char c : stx_through_etx) sum += static_cast<unsigned char>(c) & 0x7fu;
  sum &= 0xfffu;
  return {static_cast<char>(0x30 + ((sum >> 8) & 0xf)),
          static_cast<char>(0x30 + ((sum >> 4) & 0xf)), static_cast<char>(0x30 + (sum & 0xf))};
}

// The whole block of one page, ready for the parity of the session.
inline std::string tap_block(std::string_view pin, std::string_view message) {
  std::string block;
  block.reserve(pin.size() + message.size() + 8);
  block += TAP_STX;
  for (char c : pin) block += tap_blockchar(c);
  block += TAP_CR;
  for (char c : message) block += tap_blockchar(c);
  block += TAP_CR;
  block += TAP_ETX;
  for (char c : tap_checksum(block)) block += c;
  block += TAP_CR;
  return block;
}

// The block for pager 123 and text HI: the sum 326 = 0x146 gives "146".
static_assert(tap_checksum("\x02"
                           "123\r"
                           "HI\r"
                           "\x03") == std::array<char, 3>{'1', '4', '6'});
static_assert(tap_checksum("") == std::array<char, 3>{'0', '0', '0'});
