// Byte layer of the Bematech fiscal-printer protocol, shared by the driver and the
// emulator: frames, checksums, packed BCD and the fixed-width ASCII fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fiscal::ecf::bema {

inline constexpr char STX = 0x02;
inline constexpr char ETX = 0x03;
inline constexpr char ACK = 0x06;
inline constexpr char NAK = 0x15;
inline constexpr char ESC = 0x1B;  // first command byte: classic reply (ST1 ST2)
inline constexpr char FS = 0x1C;   // first command byte: extended reply (ST1 ST2 ST3)

// Command numbers used by the driver and the emulator.
enum Command : uint8_t {
  OpenCoupon = 0, Reduction = 5, ReadingX = 6, AddTaxRate = 7, FiscalMemory = 8,
  CancelLastItem = 13, CancelCoupon = 14, ToggleDst = 18, Status = 19, ReportLine = 20,
  CloseReport = 21, OpenDrawer = 22, DrawerStatus = 23, NonFiscalOneStep = 25,
  ReadTaxRates = 26, PartialTotals = 27, ReadSubtotal = 29, ReadCoo = 30, CancelItem = 31,
  StartClosing = 32, FinishClosing = 34, ReadRegister = 35, Rounding = 39,
  NameNonFiscal = 40, Extended62 = 62, SellItem = 63, OpenLinked = 66, LinkedText = 67,
  ReadingXSerial = 69, ResetError = 70, ProgramPaymentForm = 71, Payment = 72,
  CancelLastDocument = 81
};

// Sub-commands of command 62.
enum Sub62 : uint8_t { ProgramUnit = 51, LastReductionData = 55 };

// Register indices of command 35.
enum Register : uint8_t {
  RegOwner = 2, RegGrandTotal = 3, RegCancellations = 4, RegDiscounts = 5, RegCoo = 6,
  RegGnf = 7, RegCancelledCoupons = 8, RegCrz = 9, RegCro = 10, RegOwnerChanges = 11,
  RegLastItem = 12, RegCliche = 13, RegEcfNumber = 14, RegStoreNumber = 15,
  RegFlags = 17, RegPaidLastCoupon = 22, RegDateTime = 23, RegLastZDate = 26,
  RegMovementDate = 27, RegRoundingFlag = 28, RegIssBinding = 29, RegSurcharges = 30,
  RegPaymentForms = 32, RegNonFiscal = 33, RegSerial = 40, RegFirmware = 41, RegCcf = 55
};

// Data size of each register reply; 0 for an index this protocol does not define.
int registerSize(uint8_t index);

// Fiscal flags (register 17).
enum FlagBits : uint8_t {
  FlagCouponOpen = 0x01, FlagClosing = 0x02, FlagDst = 0x04, FlagZDone = 0x08,
  FlagCanCancel = 0x20, FlagMemoryFull = 0x80
};

// ST1 / ST2 bits.
enum St1 : uint8_t {
  St1PaperEnd = 0x80, St1LittlePaper = 0x40, St1Clock = 0x20, St1PrinterError = 0x10,
  St1NotEsc = 0x08, St1NoCommand = 0x04, St1CouponOpen = 0x02, St1ParamCount = 0x01
};
enum St2 : uint8_t {
  St2ParamType = 0x80, St2MemoryFull = 0x40, St2Cmos = 0x20, St2RateMissing = 0x10,
  St2RatesFull = 0x08, St2NoCancel = 0x04, St2NoOwner = 0x02, St2NotExecuted = 0x01
};

// Sum of the command bytes modulo 65536.
uint16_t checksum(std::string_view command);
// STX, count, the command bytes (first byte ESC or FS) and the checksum.
std::string frame(std::string_view command);

// Packed BCD: `bytes` bytes holding the decimal digits of value, most significant first.
std::string toBcd(uint64_t value, int bytes);
// The digits of packed BCD bytes as text ("001234"); nibbles above 9 are read as '?'.
std::string bcdDigits(std::string_view bytes);
// Packed BCD as a number; false when a nibble is not a digit.
bool fromBcd(std::string_view bytes, uint64_t& value);

// ASCII digits of a non-negative amount with `decimals` implied decimals, zero-filled to
// `width` ("00000000010000" for 100.00 in 14); throws EcfError when it does not fit.
std::string amountField(double value, int width, int decimals);
// Text cut or blank-filled on the right to `width`.
std::string textField(std::string_view text, int width);

// Reply-time texts of ST3 error codes, for the operator.
std::string errorText(int st3);

// UTF-8 text to the printer's code page (CP850); characters it lacks become '?'.
std::string toPrinterText(std::string_view utf8);
std::string fromPrinterText(std::string_view cp850);

}  // namespace fiscal::ecf::bema
