/*
 * Drives BemaDriver against the in-memory ECF emulator through EmulatorLink, then checks both the
 * driver's answers and the state the emulator recorded. Rig builds the emulator, hands a link to
 * it to the driver and keeps a raw pointer to that link so a test can inject line noise. The cases
 * cover tax-code resolution, item discounts and surcharges, NAK retries, stepwise non-fiscal
 * receipts and drivers that are inactive or unsupported.
 */
#include "fiscal/ecf/bema_driver.h"

#include <gtest/gtest.h>

#include "sim/ecf/emulator_link.h"

namespace fiscal::ecf {
namespace {

// Members are destroyed in reverse order, so the driver, which owns the link, goes before the
// emulator the link refers to.
struct Rig {
  sim::ecf::EcfEmulator printer;
  // Borrowed: the driver owns the link through its unique_ptr, and this pointer stays valid as
  // long as driver lives.
  sim::ecf::EmulatorLink* link = nullptr;
  std::unique_ptr<BemaDriver> driver;
  explicit Rig(sim::ecf::EmulatorOptions o = {}) : printer(o) {
    auto l = std::make_unique<sim::ecf::EmulatorLink>(printer);
    link = l.get();
    driver = std::make_unique<BemaDriver>(std::move(l));
    // A one-second timeout keeps the exchanges that are meant to fail short.
    driver->settings().timeoutSeconds = 1;
  }
};

TEST(BemaDriver, ResolvesTaxCodes) {
  Rig r;
  r.driver->activate();
  // Adds a 7% rate of type 'S'. The cases expect it at index 03, after T18 at 01 and S5 at 02.
  r.driver->programTaxRate(7, 'S', "");
  // An expected index of "18" marks a code the driver must refuse: the loop below expects a throw
  // for it instead of a sale.
  const std::pair<const char*, const char*> cases[] = {
      {"T18", "01"}, {"t18,00", "01"}, {"18", "18"}, {"18.00", "01"}, {"S5", "02"},
      {"5", "02"},   {"S7", "03"},     {"02", "02"}, {"F", "FF"},     {"F1", "FF"},
      {"II", "II"},  {"n", "NN"}};
  r.driver->openCoupon("", "", "");
  for (const auto& [code, index] : cases) {
    SCOPED_TRACE(code);
    if (std::string(index) == "18") {
      EXPECT_THROW(r.driver->sellItem("1", "x", code, 1, 1, 0, "", '%', 'D', -1), EcfError);
      continue;
    }
    r.driver->sellItem("1", "x", code, 1, 1, 0, "", '%', 'D', -1);
    EXPECT_EQ(r.printer.state().items.back().tax, index);
  }
  // T7 fails because 7% was programmed as type S, and S18 fails because 18% is type T.
  for (const char* bad : {"T7", "X", "", "FF1", "S18"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(r.driver->sellItem("1", "x", bad, 1, 1, 0, "", '%', 'D', -1), EcfError);
  }
}

TEST(BemaDriver, ItemAdjustments) {
  Rig r;
  r.driver->activate();
  r.driver->openCoupon("", "", "");
  struct Case {
    double qty, price, adj;
    char type, kind;
    double discount, surcharge;
  };
  // Worked numbers: 2 × 1.50 = 3.00, and 10% of it gives a 0.30 discount. 3 × 0.99 = 2.97, and 5%
  // of it is 0.1485, recorded as a 0.15 surcharge. '$' and 'V' are absolute amounts, and
  // lower-case 'a' still means a surcharge.
  const Case cases[] = {{2, 1.5, 10, '%', 'D', 0.30, 0},
                        {3, 0.99, 5, '%', 'A', 0, 0.15},
                        {1, 10, 2.5, '$', 'D', 2.5, 0},
                        {1.234, 2, 1, 'V', 'a', 0, 1},
                        {1, 10, 0, '%', 'D', 0, 0}};
  for (const Case& c : cases) {
    r.driver->sellItem("1", "x", "T18", c.qty, c.price, c.adj, "UN", c.type, c.kind, -1);
    const auto item = r.printer.state().items.back();
    EXPECT_DOUBLE_EQ(item.quantity, c.qty);
    EXPECT_DOUBLE_EQ(item.price, c.price);
    EXPECT_DOUBLE_EQ(item.discount, c.discount);
    EXPECT_DOUBLE_EQ(item.surcharge, c.surcharge);
  }
  // A discount above the item's value is the printer's refusal, read back as text.
  try {
    r.driver->sellItem("1", "x", "T18", 1, 1, 2, "", '$', 'D', -1);
    ADD_FAILURE();
  } catch (const EcfError& e) {
    EXPECT_STREQ(e.what(), "Desconto maior que o valor do item");
  }
}

TEST(BemaDriver, LineNoiseAndRetries) {
  sim::ecf::EmulatorOptions o;
  o.nakFrames = 3;
  Rig r(o);
  // These bytes come before each reply, so the driver has to skip them to find the ACK.
  r.link->noise = "\x55\xAA";
  r.driver->activate();  // three NAKs, then the fourth attempt answers
  EXPECT_EQ(r.driver->info(EcfInfo::NumCupom), "000000");
  // Four NAKs is one more than the driver's attempts absorb, so the read must fail.
  o.nakFrames = 4;
  r.printer.setOptions(o);
  EXPECT_THROW(r.driver->info(EcfInfo::NumCupom), EcfError);
  // The frame of command 30 with an FS prefix: STX, a count of 4 (two command bytes plus two
  // checksum bytes, low byte first), the bytes 1C 1E, then the checksum 0x1C + 0x1E = 0x3A as 3A
  // 00.
  EXPECT_EQ(r.driver->lastCommand(), std::string("\x02\x04\x00\x1C\x1E\x3A\x00", 7));
}

TEST(BemaDriver, NonFiscalStepsPrintOneReceiptPerItem) {
  Rig r;
  r.driver->activate();
  r.driver->programVoucher("Conta de luz", "", "");
  r.driver->loadVouchers();
  // The emulator starts with one non-fiscal totalizer, and the programmed voucher becomes the
  // second, "02".
  ASSERT_EQ(r.driver->vouchers().size(), 2u);
  EXPECT_EQ(r.driver->vouchers()[1].index, "02");
  r.driver->openNonFiscal("");
  EXPECT_EQ(r.driver->state(), EcfState::NaoFiscal);
  r.driver->registerNonFiscalItem("1", 10, "");
  r.driver->registerNonFiscalItem("02", 5.5, "");
  // An adjustment on a stepwise non-fiscal receipt is refused.
  EXPECT_THROW(r.driver->subtotalNonFiscal(1), EcfError);
  r.driver->payNonFiscal("01", 15.5, "", false);
  r.driver->closeNonFiscal("");
  const auto s = r.printer.state();
  EXPECT_EQ(s.gnf, 2);
  EXPECT_DOUBLE_EQ(s.nonFiscal[0].total, 10);
  EXPECT_DOUBLE_EQ(s.nonFiscal[1].total, 5.5);
  EXPECT_DOUBLE_EQ(s.forms[0].total, 15.5);
  r.driver->cancelNonFiscal();
  EXPECT_DOUBLE_EQ(r.printer.state().nonFiscal[1].total, 0);
  EXPECT_EQ(r.driver->state(), EcfState::Livre);
}

TEST(BemaDriver, InactiveDriverTouchesNothing) {
  Rig r;
  EXPECT_THROW(r.driver->info(EcfInfo::NumCupom), EcfError);
  EXPECT_THROW(r.driver->openCoupon("", "", ""), EcfError);
  EXPECT_THROW(r.driver->state(), EcfError);
  EXPECT_EQ(r.printer.state().coo, 0);
  UnsupportedEcfDriver other(EcfModel::Sweda);
  try {
    other.activate();
    ADD_FAILURE();
  } catch (const EcfError& e) {
    EXPECT_STREQ(e.what(), "O modelo de ECF Sweda não é suportado por esta versão da biblioteca");
  }
  EXPECT_FALSE(other.active());
  EXPECT_THROW(other.readingX(), EcfError);
}

}  // namespace
}  // namespace fiscal::ecf
