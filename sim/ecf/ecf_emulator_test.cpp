/*
 * Exercises EcfEmulator only through receive, building frames with the driver's own bema::frame
 * and comparing the exact reply bytes. The tests cover a command sequence whose replies depend on
 * earlier steps, damaged and split frames, the fault options, and a serial report. Each test makes
 * its own emulator, so no state carries from one test to another.
 */
#include "sim/ecf/ecf_emulator.h"

#include <gtest/gtest.h>

#include <string>

#include "fiscal/ecf/bema_protocol.h"

namespace sim::ecf {
namespace {

namespace bema = fiscal::ecf::bema;

// Each int is narrowed to one char, so command codes and expected replies, zero bytes included,
// can be written as plain lists.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// Prefixes FS to the command before framing; these frames get a reply that includes ST3, while the
// ESC-prefixed frame at the end of the first test does not.
std::string ext(const std::string& command) { return bema::frame(std::string(1, bema::FS) + command); }

// One frame in, one reply out; the replies of the recorded traffic are the golden data.
TEST(EcfEmulator, AnswersLikeTheRecordedPrinter) {
  EcfEmulator e;
  struct Step {
    std::string in, out;
  };
  // The command byte followed by a 139-space parameter block.
  const std::string open = std::string(1, bema::OpenCoupon) + std::string(139, ' ');
  // Fixed-width fields laid end to end; the two text fields at the end are each closed by a NUL
  // byte.
  const std::string item = bytes({bema::SellItem}) + "01" + "000001000" + "0001000" +
                           std::string(20, '0') + "00" + std::string(20, '0') + "UN" + "1" +
                           std::string(1, '\0') + "Item" + std::string(1, '\0');
  // All steps run against one emulator in order, so replies depend on what came before: the second
  // open and the second cancel of item 1 are refused, and ReadCoo answers differently after the
  // coupon.
  const Step steps[] = {
      {ext(bytes({bema::Status})), bytes({0x06, 0, 0, 0, 0})},
      {ext(bytes({bema::ReadCoo})), bytes({0x06, 0, 0, 0x00, 0, 0, 0, 0})},
      {ext(open), bytes({0x06, 0, 0, 0, 0})},
      {ext(open), bytes({0x06, 0x02, 0x01, 0x07, 0x00})},  // coupon already open
      {ext(bytes({bema::ReadRegister, bema::RegFlags})), bytes({0x06, 0x21, 0, 0, 0, 0})},
      {ext(item), bytes({0x06, 0, 0, 0, 0})},
      {ext(bytes({bema::CancelItem}) + "0001"), bytes({0x06, 0, 0, 0, 0})},
      {ext(bytes({bema::CancelItem}) + "0001"), bytes({0x06, 0x00, 0x05, 0x73, 0x00})},
      {ext(bytes({bema::ReadCoo})), bytes({0x06, 0, 0, 0x01, 0, 0, 0, 0})},
      {ext(bytes({0x63})), bytes({0x06, 0x04, 0x01, 0x01, 0x00})},  // no such command
      {bema::frame(bytes({0x1D, bema::Status})), bytes({0x06, 0x08, 0x01})},
      {ext(bytes({bema::ReadRegister, 99})), bytes({0x06, 0x04, 0x01, 0x01, 0x00})},
      // a refused command with a data part still sends it, zero-filled
      {ext(bytes({bema::ProgramPaymentForm}) + std::string(16, ' ')),
       bytes({0x06, 0, 0, 0x00, 0x01, 111, 0x00})},
  };
  // EXPECT rather than ASSERT, so every mismatching step is reported, not only the first.
  for (const Step& s : steps) EXPECT_EQ(e.receive(s.in), s.out);
  // Classic frames get no ST3.
  EXPECT_EQ(e.receive(bema::frame(bytes({bema::ESC, bema::Status}))), bytes({0x06, 0, 0}));
}

// Changing the final byte must draw a single NAK. Bytes before a frame are skipped, a partial
// frame is kept across calls until the rest arrives, and two frames in one call give two replies
// joined together.
TEST(EcfEmulator, RejectsDamagedFramesAndWaitsForPartialOnes) {
  EcfEmulator e;
  std::string f = ext(bytes({bema::Status}));
  std::string bad = f;
  bad.back() ^= 1;
  EXPECT_EQ(e.receive(bad), std::string(1, bema::NAK));
  EXPECT_EQ(e.receive("\x55\x66" + f.substr(0, 3)), "");
  EXPECT_EQ(e.receive(f.substr(3)), bytes({0x06, 0, 0, 0, 0}));
  EXPECT_EQ(e.receive(f + f), bytes({0x06, 0, 0, 0, 0, 0x06, 0, 0, 0, 0}));
}

TEST(EcfEmulator, FaultOptions) {
  EmulatorOptions o;
  o.nakFrames = 1;
  o.requiredBaud = 115200;
  EcfEmulator e(o);
  const std::string f = ext(bytes({bema::Status}));
  // At the wrong speed the frame gets no reply at all and does not use up the NAK count; the next
  // call at 115200 still gets the NAK.
  EXPECT_EQ(e.receive(f, 9600), "");
  EXPECT_EQ(e.receive(f, 115200), std::string(1, bema::NAK));
  EXPECT_EQ(e.receive(f, 115200), bytes({0x06, 0, 0, 0, 0}));
  // setOptions replaces every option, so o is cleared first to keep nakFrames and requiredBaud
  // from staying in force.
  o = {};
  o.outOfPaper = true;
  e.setOptions(o);
  // With outOfPaper set, a status query is still answered, with 0x80 in ST1, while a printing
  // command is refused with other status bytes.
  EXPECT_EQ(e.receive(f), bytes({0x06, 0x80, 0, 0, 0}));
  EXPECT_EQ(e.receive(ext(std::string(1, bema::ReadingX))), bytes({0x06, 0x80, 0x01, 11, 0}));
  o = {};
  o.noAnswer = true;
  e.setOptions(o);
  EXPECT_EQ(e.receive(f), "");
}

TEST(EcfEmulator, SerialReadingEndsWithEtx) {
  EcfEmulator e;
  const std::string r = e.receive(ext(std::string(1, bema::ReadingXSerial)));
  ASSERT_GE(r.size(), 6u);
  EXPECT_EQ(r.substr(0, 5), bytes({0x06, 0, 0, 0, 0}));
  EXPECT_EQ(r.back(), bema::ETX);
  EXPECT_NE(r.find("LEITURA X"), std::string::npos);
}

}  // namespace
}  // namespace sim::ecf
