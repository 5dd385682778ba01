// Page blocks: framing, checksum, and the control characters of a text.
#include <gtest/gtest.h>

#include <string>

#include "io/com.h"
#include "tap/tap_block.h"

namespace {

std::string even(std::string bytes) {
  for (char& c : bytes) c = static_cast<char>(com_evenparity(static_cast<unsigned char>(c)));
  return bytes;
}

TEST(TapBlock, GoldenBlockAndItsEvenParityForm) {
  const std::string block = tap_block("123", "HI");
  EXPECT_EQ(block, std::string("\x02\x31\x32\x33\x0D\x48\x49\x0D\x03\x31\x34\x36\x0D", 13));
  // As the serial package puts it on the wire with even parity.
  EXPECT_EQ(even(block), "\x82\xB1\xB2\x33\x8D\x48\xC9\x8D\x03\xB1\xB4\x36\x8D");
}

TEST(TapBlock, ChecksumSumsSevenBitValuesInTwelveBits) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* sum;
  };
  const Case cases[] = {
      {"nothing", "", "000"},
      {"STX and ETX only", "\x02\x03", "005"},
      {"every nibble to the question mark", std::string(1, '\x7f') + std::string(1, '\x7f'), "0?>"},
      // 0xC8 counts as 0x48: bit 7 is parity, not data.
      {"bit 7 left out", "\xC8", "048"},
      // 33 * 127 = 4191 = 0x105F, of which 0x05F is kept.
      {"sum above twelve bits", std::string(33, '\x7f'), "05?"},
      // 32 * 127 + 31 = 4095.
      {"largest twelve-bit sum", std::string(32, '\x7f') + "\x1f", "???"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sum = tap_checksum(c.bytes);
    EXPECT_EQ(std::string(sum.begin(), sum.end()), c.sum);
    for (char ch : sum) {
      EXPECT_GE(ch, 0x30);
      EXPECT_LE(ch, 0x3f);
    }
  }
}

TEST(TapBlock, ControlCharactersOfATextGoOutAsBlanks) {
  struct Case {
    const char* name;
    std::string pin, message;
    std::string pin_out, message_out;  // as framed
  };
  const Case cases[] = {
      {"plain", "123", "HI", "123", "HI"},
      {"empty pin and text", "", "", "", ""},
      {"CR and ETX cannot end a field", "12\r3",
       "A\x03"
       "B\r",
       "12 3", "A B "},
      {"STX cannot start a block", "1",
       "\x02"
       "2\r000\r\x03"
       "000\r",
       "1", " 2 000  000 "},
      {"LF, ESC and DEL", "9",
       "a\nb\x1b"
       "c\x7f",
       "9", "a b c "},
      // Bit 7 is replaced by parity on the wire: 0x8D would arrive as CR.
      {"bytes whose low seven bits are control characters", "5", "x\x8Dy\x82z", "5", "x y z"},
      {"other bytes above 0x7F as given", "5", "caf\xE9", "5", "caf\xE9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = "\x02" + c.pin_out + "\r" + c.message_out + "\r\x03";
    auto sum = tap_checksum(body);
    EXPECT_EQ(tap_block(c.pin, c.message), body + std::string(sum.begin(), sum.end()) + "\r");
  }
}

TEST(TapBlock, LongTextsStayInOneBlock) {
  std::string message(2000, 'M');
  std::string block = tap_block("42", message);
  ASSERT_EQ(block.size(), 1u + 2 + 1 + 2000 + 1 + 1 + 3 + 1);
  EXPECT_EQ(block.substr(4, 2000), message);
  // 2 + '4' + '2' + CR + 2000 * 'M' + CR + 3 = 154133 = 0x25A15: 0xA15 kept.
  EXPECT_EQ(block.substr(block.size() - 4), ":15\r");
}

}  // namespace
