/*
 * Checks the bema protocol helpers against fixed bytes. frame() wraps a command for the wire.
 * toBcd, fromBcd and bcdDigits convert packed BCD. amountField, textField and toPrinterText build
 * the fixed-width fields that commands carry.
 */
#include "fiscal/ecf/bema_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fiscal/ecf/ecf_driver.h"

namespace fiscal::ecf::bema {
namespace {

// Builds a byte string from int values, each cast to char, so that 0x00 and bytes above 0x7F can
// be written inline in the tables.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

std::string zeros(int n) { return std::string(static_cast<size_t>(n), '0'); }

// Frames checked against traffic recorded with a real printer.
TEST(BemaProtocol, FramesMatchRecordedTraffic) {
  // Each frame is 0x02, then a little-endian 16-bit length (the command plus two checksum bytes),
  // then the command, then the little-endian 16-bit sum of the command bytes. For 1C 1E the length
  // is 2+2=4 and the sum is 0x1C+0x1E=0x3A.
  const std::pair<std::string, std::string> cases[] = {
      {bytes({0x1C, 0x1E}), bytes({0x02, 0x04, 0x00, 0x1C, 0x1E, 0x3A, 0x00})},
      {bytes({0x1C, 0x13}), bytes({0x02, 0x04, 0x00, 0x1C, 0x13, 0x2F, 0x00})},
      {bytes({0x1B, 0x13}), bytes({0x02, 0x04, 0x00, 0x1B, 0x13, 0x2E, 0x00})},
      {bytes({0x1C, 0x23, 0x17}), bytes({0x02, 0x05, 0x00, 0x1C, 0x23, 0x17, 0x56, 0x00})},
      {bytes({0x1C, 0x23, 0x28}), bytes({0x02, 0x05, 0x00, 0x1C, 0x23, 0x28, 0x67, 0x00})},
      {bytes({0x1C, 0x06}), bytes({0x02, 0x04, 0x00, 0x1C, 0x06, 0x22, 0x00})},
      {bytes({0x1C, 0x05}), bytes({0x02, 0x04, 0x00, 0x1C, 0x05, 0x21, 0x00})},
      {bytes({0x1C, 0x1F}) + "0001", bytes({0x02, 0x08, 0x00, 0x1C, 0x1F, 0x30, 0x30, 0x30, 0x31, 0xFC, 0x00})},
      {bytes({0x1C, 0x20}) + "a" + zeros(14),
       bytes({0x02, 0x13, 0x00, 0x1C, 0x20, 0x61}) + zeros(14) + bytes({0x3D, 0x03})},
      {bytes({0x1C, 0x48}) + "01" + "00000000010000",
       bytes({0x02, 0x14, 0x00, 0x1C, 0x48}) + "0100000000010000" + bytes({0x66, 0x03})},
      {bytes({0x1C, 0x19}) + "SU" + "00000000001000",
       bytes({0x02, 0x14, 0x00, 0x1C, 0x19}) + "SU00000000001000" + bytes({0x7E, 0x03})},
      {bytes({0x1C, 0x08}) + "000001000010I",
       bytes({0x02, 0x11, 0x00, 0x1C, 0x08}) + "000001000010I" + bytes({0xAF, 0x02})},
      {bytes({0x1C, 0x3E, 0x37}), bytes({0x02, 0x05, 0x00, 0x1C, 0x3E, 0x37, 0x91, 0x00})},
  };
  for (const auto& [command, expected] : cases) EXPECT_EQ(frame(command), expected);
}

TEST(BemaProtocol, PackedBcd) {
  // Packed BCD holds two decimal digits per byte, most significant first, left-padded with zero
  // bytes to the requested width, so 7100 in 7 bytes ends 0x71 0x00.
  EXPECT_EQ(toBcd(15, 3), bytes({0x00, 0x00, 0x15}));
  EXPECT_EQ(toBcd(7100, 7), bytes({0, 0, 0, 0, 0, 0x71, 0x00}));
  EXPECT_EQ(bcdDigits(bytes({0x12, 0x04, 0x13})), "120413");
  uint64_t v = 0;
  EXPECT_TRUE(fromBcd(bytes({0x00, 0x00, 0x15}), v));
  EXPECT_EQ(v, 15u);
  // A nibble above 9 is not a digit: fromBcd fails and bcdDigits shows that nibble as '?'.
  EXPECT_FALSE(fromBcd(bytes({0x1A}), v));
  EXPECT_EQ(bcdDigits(bytes({0x1A})), "1?");
}

TEST(BemaProtocol, Fields) {
  // The value is scaled by 10^decimals and zero-padded to the width: 100 with 2 decimals is 10000,
  // written in 14 digits.
  EXPECT_EQ(amountField(100, 14, 2), "00000000010000");
  EXPECT_EQ(amountField(1.5, 9, 3), "000001500");
  EXPECT_EQ(amountField(18, 4, 2), "1800");
  // 0.125 × 100 = 12.5, which rounds up to 13.
  EXPECT_EQ(amountField(0.125, 4, 2), "0013");
  // 10000 needs 5 digits and cannot fit width 4, so it throws. Values beyond 14 digits and
  // negative values throw too.
  EXPECT_THROW(amountField(100, 4, 2), EcfError);
  EXPECT_THROW(amountField(7.8e27, 14, 2), EcfError);
  // The largest 14-digit amount fits exactly, with no rounding into a 15th digit.
  EXPECT_EQ(amountField(999999999999.99, 14, 2), "99999999999999");
  EXPECT_THROW(amountField(-1, 14, 2), EcfError);
  // Text is padded with spaces or cut to exactly the given width.
  EXPECT_EQ(textField("abc", 5), "abc  ");
  EXPECT_EQ(textField("abcdef", 3), "abc");
  // Accented letters become single printer bytes ('ã' is 0xC6, 'ç' is 0x87), and fromPrinterText
  // maps them back. A character with no printer byte becomes '?'.
  EXPECT_EQ(toPrinterText("Feijão Ação"), "Feij\xC6o A\x87\xC6o");
  EXPECT_EQ(fromPrinterText(toPrinterText("Olá, São João: ÇÃÕ")), "Olá, São João: ÇÃÕ");
  EXPECT_EQ(toPrinterText("€"), "?");
}

}  // namespace
}  // namespace fiscal::ecf::bema
