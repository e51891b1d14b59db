// An emulated Bematech fiscal printer (MP-2100 TH FI generation): frames in, replies out,
// with the fiscal state, counters, tables, totals and fiscal memory of a real one. The
// printed paper is kept as text lines.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sim::ecf {

struct EmulatorOptions {
  bool noAnswer = false;    // swallow every frame
  bool outOfPaper = false;  // refuse printing commands with "paper end"
  bool littlePaper = false; // report "little paper" in ST1
  int nakFrames = 0;        // answer NAK to this many frames, then behave
  int requiredBaud = 0;     // answer only when the line runs at this speed (0: any)
  bool requiresZ = false;   // start with yesterday's movement still open
};

struct EmulatedItem {
  int number = 0;
  std::string code, description, tax, unit;
  double quantity = 0, price = 0, discount = 0, surcharge = 0;
  bool cancelled = false;
  double net() const;
};

struct FiscalMemoryRecord {
  int crz = 0, coo = 0, cro = 0;
  int day = 0, month = 0, year = 0;  // movement date
  double grandTotal = 0, daySales = 0;
};

enum class DocState { Free, Coupon, Report, Linked };

// Everything a test may compare with what the driver reports.
struct EmulatorState {
  int coo = 0, ccf = 0, gnf = 0, grg = 0, cdc = 0, crz = 0, cro = 1, cancelledCoupons = 0;
  DocState doc = DocState::Free;
  bool closing = false, canCancel = false, canCancelNonFiscal = false, dst = false,
       rounding = false, zDoneToday = false, requiresZ = false, drawerOpen = false;
  std::vector<EmulatedItem> items;
  double subtotalAdjustment = 0, paid = 0, paidLastCoupon = 0;
  std::string consumerId, consumerName, consumerAddress;
  // tax rates: percent * 100 and ISS flag, with the day's totals per rate
  struct Rate { int hundredths = 0; bool iss = false; double total = 0; };
  std::vector<Rate> rates;
  struct Form { std::string name; bool allowsLinked = false; double total = 0, lastCoupon = 0; };
  std::vector<Form> forms;  // 52 slots; empty name = free slot
  struct Totalizer { std::string name; int count = 0; double total = 0; };
  std::vector<Totalizer> nonFiscal;  // 50 slots
  double grandTotal = 0, cancellations = 0, discounts = 0, surcharges = 0;
  double exempt = 0, nonIncidence = 0, substitution = 0, cashOut = 0, cashIn = 0;
  std::vector<FiscalMemoryRecord> fiscalMemory;
  int movementDay = 0, movementMonth = 0, movementYear = 0;  // 0: no movement yet
  std::string pendingUnit;
  double couponTotal() const;  // items, then the subtotal adjustment
};

class EcfEmulator {
public:
  explicit EcfEmulator(EmulatorOptions options = {});

  // Bytes from the host at the given line speed (0: unknown); returns the bytes the
  // printer sends back. Partial frames wait for the rest.
  std::string receive(std::string_view bytes, int baud = 0);

  EmulatorState state() const;
  std::vector<std::string> paper() const;
  EmulatorOptions options() const;
  void setOptions(const EmulatorOptions& options);
  void closeDrawer();

  static constexpr const char* kSerial = "BE091010100011223344";
  static constexpr const char* kCnpj = "12.345.678/0001-95";
  static constexpr const char* kIe = "123.456.789.110";

private:
  struct Result {
    std::string data;
    uint8_t st1 = 0, st2 = 0;
    int st3 = 0;
    std::string text;  // serial report, sent after the status and ended by ETX
    bool hasText = false;
  };
  std::string handleFrame(std::string_view command);
  Result execute(uint8_t number, std::string_view params);
  Result fail(int st3, uint8_t st2 = 0, uint8_t st1 = 0) const;
  Result readRegister(uint8_t index);
  int blockedCode();  // 66 waiting for Z, 63 blocked by Z today, else 0
  void startMovement();
  void print(const std::string& line);
  std::string xReportText() const;
  std::string fiscalMemoryText(std::string_view params, int& error) const;

  mutable std::mutex mutex_;
  EmulatorOptions options_;
  EmulatorState s_;
  std::vector<std::string> paper_;
  std::string input_;
  int zDay_ = 0;  // day number of the last Z, to know when the block lifts
  double lastCouponTotal_ = 0;
  double lastNonFiscalValue_ = 0;
  int lastNonFiscalSlot_ = -1;  // -1 none, 50 sangria, 51 suprimento
};

}  // namespace sim::ecf
