/*
 * Emulates a fiscal printer on the bema framed protocol. receive buffers incoming bytes, splits
 * them into frames by STX, a two-byte length and a checksum, and answers each frame with NAK or
 * with the reply that handleFrame builds. handleFrame passes the command number and parameters to
 * execute, a state machine over s_ that tracks the open document (Free, Coupon, Report or Linked),
 * the COO, CCF, GNF, CRZ, GRG and CDC counters, the daily totals per tax rate, payment form and
 * non-fiscal slot, and the fiscal memory records written by each Reduction. Printed lines collect
 * in paper_. The public methods take mutex_; receive holds it while handleFrame and the helpers
 * below run, and options_ can inject line faults and paper states.
 */
#include "sim/ecf/ecf_emulator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "fiscal/ecf/bema_protocol.h"
#include "shared/datetime.h"
#include "shared/text.h"

namespace sim::ecf {

namespace bema = fiscal::ecf::bema;

namespace {

// Rounds to cents: 12.3456 scales to 1234.56, std::round gives 1235, so the result is 12.35.
double round2(double v) { return std::round(v * 100.0) / 100.0; }

// Whole cents of the absolute value, as the BCD fields need. The sign is dropped, so -3.10 becomes
// 310.
uint64_t cents(double v) { return static_cast<uint64_t>(std::llround(std::fabs(v) * 100.0)); }

// An empty field counts as not numeric, so a missing field never passes as zero.
bool digitsOnly(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// std::stoll throws on text with no leading number and on values beyond long long, so callers run
// digitsOnly on the field first.
long long number(std::string_view s) { return std::stoll(std::string(s)); }

// Two decimals with a period, so 1234.5 prints as "1234.50".
std::string money(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

shared::CivilTime today() { return shared::decodeDateTime(shared::nowLocal()); }

// Whole-day serial of today's date. blockedCode compares it with the movement date and with zDay_,
// the day of the last Z.
int dayNumber() { return static_cast<int>(shared::dateOf(shared::nowLocal()).value); }

// Fixed-width fields arrive padded. After shared::trim, any trailing NUL bytes are also removed so
// that the padding does not stay in stored names.
std::string trimmed(std::string_view s) {
  std::string t = shared::trim(s);
  while (!t.empty() && t.back() == '\0') t.pop_back();
  return t;
}

// Commands that put paper through the printer.
bool prints(uint8_t c) {
  // handleFrame refuses these with the paper-end status while the outOfPaper option is set. Both X
  // readings are in the list, including the one that only returns text.
  switch (c) {
    case bema::OpenCoupon: case bema::SellItem: case bema::CancelItem: case bema::CancelLastItem:
    case bema::StartClosing: case bema::Payment: case bema::FinishClosing: case bema::CancelCoupon:
    case bema::NonFiscalOneStep: case bema::ReportLine: case bema::CloseReport:
    case bema::OpenLinked: case bema::LinkedText: case bema::ReadingX: case bema::Reduction:
    case bema::ReadingXSerial: case bema::CancelLastDocument:
      return true;
    default:
      return false;
  }
}

// Data bytes a command's reply carries, success or not.
size_t dataSize(uint8_t command, std::string_view params) {
  // handleFrame pads r.data with NULs up to this size. ReadRegister takes its size from
  // registerSize only when exactly one parameter byte is given. Extended62 has a data part only
  // for the LastReductionData sub-command.
  switch (command) {
    case bema::ReadCoo: return 3;
    case bema::ReadSubtotal: return 7;
    case bema::ReadTaxRates: return 33;
    case bema::PartialTotals: return 219;
    case bema::DrawerStatus: return 1;
    case bema::ProgramPaymentForm: return 2;
    case bema::ReadRegister:
      return params.size() == 1 ? static_cast<size_t>(bema::registerSize(static_cast<uint8_t>(params[0]))) : 0;
    case bema::Extended62:
      return !params.empty() && static_cast<uint8_t>(params[0]) == bema::LastReductionData ? 308 : 0;
    default: return 0;
  }
}

}  // namespace

// Gross is rounded to cents before the discount and surcharge are applied, then the net is rounded
// again. Quantity 3 at 1.333 gives 3.999, which rounds to 4.00; a 0.50 discount then leaves 3.50.
double EmulatedItem::net() const {
  return round2(round2(quantity * price) - discount + surcharge);
}

double EmulatorState::couponTotal() const {
  double t = 0;
  for (const EmulatedItem& i : items)
    if (!i.cancelled) t += i.net();
  return round2(t + subtotalAdjustment);
}

EcfEmulator::EcfEmulator(EmulatorOptions options) : options_(options) {
  // Rates are kept in hundredths of a percent: 1800 is 18.00% (not ISS) and 500 is 5.00% (ISS).
  // Both totals start at zero.
  s_.rates = {{1800, false, 0}, {500, true, 0}};
  // There are 52 payment-form slots and 50 non-fiscal slots. Slots with an empty name are free,
  // which ProgramPaymentForm and NonFiscalOneStep rely on.
  s_.forms.resize(52);
  s_.forms[0] = {"Dinheiro", false, 0, 0};
  s_.forms[1] = {"Cartao", true, 0, 0};
  s_.nonFiscal.resize(50);
  s_.nonFiscal[0] = {"Recebimento", 0, 0};
  // Dating the movement yesterday makes blockedCode set requiresZ and answer 66 until a Reduction
  // closes that day.
  if (options_.requiresZ) {
    const shared::CivilTime y =
        shared::decodeDateTime(shared::DateTime{shared::dateOf(shared::nowLocal()).value - 1});
    s_.movementDay = y.day;
    s_.movementMonth = y.month;
    s_.movementYear = y.year;
    s_.requiresZ = true;
  }
}

// Returns a copy taken under the lock, so the caller sees one consistent moment even while frames
// are being handled.
EmulatorState EcfEmulator::state() const {
  std::lock_guard lock(mutex_);
  return s_;
}

std::vector<std::string> EcfEmulator::paper() const {
  std::lock_guard lock(mutex_);
  return paper_;
}

EmulatorOptions EcfEmulator::options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

void EcfEmulator::setOptions(const EmulatorOptions& options) {
  std::lock_guard lock(mutex_);
  options_ = options;
}

void EcfEmulator::closeDrawer() {
  std::lock_guard lock(mutex_);
  s_.drawerOpen = false;
}

// A frame is STX, a little-endian count, count-2 command bytes and a two-byte checksum. A 2-byte
// command gives a count of 4 and a 7-byte frame. Several frames in one call get their replies
// concatenated. A partial frame waits in input_ for the next call. A baud of 0 from either side
// skips the speed check.
std::string EcfEmulator::receive(std::string_view bytes, int baud) {
  std::lock_guard lock(mutex_);
  if (options_.requiredBaud && baud && baud != options_.requiredBaud) return {};  // line noise
  input_.append(bytes);
  std::string out;
  for (;;) {
    const size_t stx = input_.find(bema::STX);
    // With no STX left, nothing buffered can begin a frame, so the buffer is emptied.
    if (stx == std::string::npos) {
      input_.clear();
      break;
    }
    // Drops the noise in front of the frame start.
    input_.erase(0, stx);
    // The two count bytes are needed before the frame length is known.
    if (input_.size() < 3) break;
    const size_t count = static_cast<uint8_t>(input_[1]) | (static_cast<uint8_t>(input_[2]) << 8);
    // At least one command byte plus the checksum is needed. Only the STX is dropped, so the scan
    // resumes at the next byte and may find a real frame inside.
    if (count < 3 || count > 2048) {  // not a frame this printer could take
      input_.erase(0, 1);
      out += bema::NAK;
      continue;
    }
    // Waits for the rest of the frame rather than judging a partial one.
    if (input_.size() < 3 + count) break;
    const std::string command = input_.substr(3, count - 2);
    // The checksum sits right after the command. With a count of 4 it is at offsets 5 and 6, the
    // last two bytes of the 7-byte frame.
    const uint16_t sum = static_cast<uint8_t>(input_[1 + count]) |
                         (static_cast<uint8_t>(input_[2 + count]) << 8);
    // The frame is consumed before any answer is decided, so a dropped or NAKed frame is never
    // read twice.
    input_.erase(0, 3 + count);
    // Simulates a silent printer: the frame is swallowed with no reply at all.
    if (options_.noAnswer) continue;
    // nakFrames counts down once per frame, even for frames with a good checksum, so setting it to
    // 2 makes the next two frames fail.
    if (sum != bema::checksum(command) || options_.nakFrames > 0) {
      if (options_.nakFrames > 0) --options_.nakFrames;
      out += bema::NAK;
      continue;
    }
    out += handleFrame(command);
  }
  return out;
}

std::string EcfEmulator::handleFrame(std::string_view command) {
  // Safe to index, because receive accepts only counts of 3 or more, which leaves at least one
  // command byte.
  const char first = command[0];
  // FS marks the extended commands. Only their replies carry st3, the numeric error code, as two
  // little-endian bytes.
  const bool extended = first == bema::FS;
  Result r;
  if (first != bema::ESC && first != bema::FS)
    r = fail(141, 0, bema::St1NotEsc);
  else if (command.size() < 2)
    r = fail(3, 0, bema::St1ParamCount);
  else {
    const uint8_t number = static_cast<uint8_t>(command[1]);
    // Paper-using commands are refused before execute runs, so they change no state.
    if (options_.outOfPaper && prints(number))
      r = fail(11, 0, bema::St1PaperEnd);
    else
      r = execute(number, command.substr(2));
  }
  // A refused query still sends its whole data part, so that hosts counting bytes stay
  // in step with the status that follows.
  if (command.size() >= 2) {
    const size_t size = dataSize(static_cast<uint8_t>(command[1]), command.substr(2));
    if (r.data.size() < size) r.data.resize(size, '\0');
  }
  // The paper flags go on every reply, including successes and commands that print nothing.
  if (options_.outOfPaper) r.st1 |= bema::St1PaperEnd;
  if (options_.littlePaper) r.st1 |= bema::St1LittlePaper;
  // The reply is ACK, data, st1, st2, then st3 for extended commands, then text with ETX when a
  // command returns report text.
  std::string out(1, bema::ACK);
  out += r.data;
  out += static_cast<char>(r.st1);
  out += static_cast<char>(r.st2);
  if (extended) {
    out += static_cast<char>(r.st3 & 0xFF);
    out += static_cast<char>((r.st3 >> 8) & 0xFF);
  }
  if (r.hasText) {
    out += r.text;
    out += bema::ETX;
  }
  return out;
}

// The not-executed bit is always set in st2. st3 holds the error number that execute returns, such
// as 8 when there is no open coupon.
EcfEmulator::Result EcfEmulator::fail(int st3, uint8_t st2, uint8_t st1) const {
  Result r;
  r.st1 = st1;
  r.st2 = static_cast<uint8_t>(st2 | bema::St2NotExecuted);
  r.st3 = st3;
  return r;
}

// Besides answering, this updates state. It clears zDoneToday once the day has moved past zDay_,
// and it sets requiresZ when the movement began on an earlier day. requiresZ stays set until a
// Reduction clears it. A movement opened on day N and checked on day N+1 answers 66; a Z already
// done today answers 63.
int EcfEmulator::blockedCode() {
  const int todayNumber = dayNumber();
  if (s_.zDoneToday && zDay_ != todayNumber) s_.zDoneToday = false;
  if (s_.movementDay) {
    shared::DateTime m;
    if (shared::tryEncodeDate(s_.movementYear, s_.movementMonth, s_.movementDay, m) &&
        static_cast<int>(m.value) < todayNumber)
      s_.requiresZ = true;
  }
  if (s_.requiresZ) return 66;
  if (s_.zDoneToday) return 63;
  return 0;
}

void EcfEmulator::startMovement() {
  // Only the first document after a Reduction dates the movement. Reduction sets the date back to
  // zero.
  if (s_.movementDay) return;
  const shared::CivilTime t = today();
  s_.movementDay = t.day;
  s_.movementMonth = t.month;
  s_.movementYear = t.year;
}

void EcfEmulator::print(const std::string& text) {
  // The paper keeps one entry per line, so multi-line texts such as the X report become several
  // entries.
  for (const std::string& line : shared::splitLines(text)) paper_.push_back(line);
}

std::string EcfEmulator::xReportText() const {
  std::string t = "LEITURA X\r\n";
  t += "COO: " + std::to_string(s_.coo) + "\r\n";
  t += "CRZ: " + std::to_string(s_.crz) + "\r\n";
  t += "GT: " + money(s_.grandTotal) + "\r\n";
  // Rates are numbered from 01, with S for ISS and T otherwise. Rate 1800 with a 12.50 total
  // prints as "01 T 18.00% 12.50".
  for (size_t i = 0; i < s_.rates.size(); ++i) {
    char b[80];
    std::snprintf(b, sizeof b, "%02zu %c %.2f%% %s\r\n", i + 1, s_.rates[i].iss ? 'S' : 'T',
                  s_.rates[i].hundredths / 100.0, money(s_.rates[i].total).c_str());
    t += b;
  }
  t += "SANGRIA: " + money(s_.cashOut) + "\r\n";
  t += "SUPRIMENTO: " + money(s_.cashIn) + "\r\n";
  return t;
}

// p is two 6-digit bounds. "000001000005" selects CRZ 1 to 5. Otherwise the bounds are ddmmyy
// dates, so "010125310125" selects a month. The errors are 54/55 for number ranges and 52/53 for
// dates. A valid range with no matching record still returns the header line.
std::string EcfEmulator::fiscalMemoryText(std::string_view p, int& error) const {
  error = 0;
  // Reduction numbers never reach five digits, so a range that starts "00" is by number.
  const bool byNumber = p.substr(0, 2) == "00";
  std::string t = "LEITURA DA MEMORIA FISCAL\r\n";
  auto line = [&](const FiscalMemoryRecord& r) {
    char b[120];
    std::snprintf(b, sizeof b, "CRZ %04d COO %06d %02d/%02d/%04d VENDA %s GT %s\r\n", r.crz,
                  r.coo, r.day, r.month, r.year, money(r.daySales).c_str(),
                  money(r.grandTotal).c_str());
    t += b;
  };
  if (byNumber) {
    const long long a = number(p.substr(0, 6)), b = number(p.substr(6, 6));
    if (a < 1) error = 54;
    else if (b < a) error = 55;
    if (error) return {};
    for (const FiscalMemoryRecord& r : s_.fiscalMemory)
      if (r.crz >= a && r.crz <= b) line(r);
    return t;
  }
  // Characters 0-1 are the day, 2-3 the month and 4-5 the year within 2000-2099.
  auto date = [](std::string_view d, shared::DateTime& out) {
    return shared::tryEncodeDate(2000 + static_cast<int>(number(d.substr(4, 2))),
                                 static_cast<int>(number(d.substr(2, 2))),
                                 static_cast<int>(number(d.substr(0, 2))), out);
  };
  shared::DateTime from, to;
  if (!date(p.substr(0, 6), from)) error = 52;
  else if (!date(p.substr(6, 6), to) || to < from) error = 53;
  if (error) return {};
  for (const FiscalMemoryRecord& r : s_.fiscalMemory) {
    shared::DateTime d;
    if (shared::tryEncodeDate(r.year, r.month, r.day, d) && d >= from && d <= to) line(r);
  }
  return t;
}

// Each register is built and then resized to registerSize: short data is NUL-padded and long data
// is cut. An unknown index with size 0 answers no-command; an unknown index with a size answers
// zeros. The second argument of toBcd is a byte count, so ReadCoo's 3 bytes hold six digits.
EcfEmulator::Result EcfEmulator::readRegister(uint8_t index) {
  Result r;
  const int size = bema::registerSize(index);
  std::string& d = r.data;
  const shared::CivilTime now = today();
  switch (index) {
    case bema::RegOwner: d = bema::textField(kCnpj, 18) + bema::textField(kIe, 15); break;
    case bema::RegGrandTotal: d = bema::toBcd(cents(s_.grandTotal), 9); break;
    case bema::RegCancellations: d = bema::toBcd(cents(s_.cancellations), 7); break;
    case bema::RegDiscounts: d = bema::toBcd(cents(s_.discounts), 7); break;
    case bema::RegCoo: d = bema::toBcd(static_cast<uint64_t>(s_.coo), 3); break;
    case bema::RegGnf: d = bema::toBcd(static_cast<uint64_t>(s_.gnf), 3); break;
    case bema::RegCancelledCoupons: d = bema::toBcd(static_cast<uint64_t>(s_.cancelledCoupons), 2); break;
    case bema::RegCrz: d = bema::toBcd(static_cast<uint64_t>(s_.crz), 2); break;
    case bema::RegCro: d = bema::toBcd(static_cast<uint64_t>(s_.cro), 2); break;
    case bema::RegOwnerChanges: d = bema::toBcd(1, 2); break;
    case bema::RegLastItem: d = bema::toBcd(s_.items.size(), 2); break;
    case bema::RegCliche: d = bema::textField("LOJA DE TESTE LTDA\r\nRUA DAS FLORES, 100", 186); break;
    case bema::RegEcfNumber: d = bema::toBcd(1, 2); break;
    case bema::RegStoreNumber: d = bema::toBcd(1, 2); break;
    case 16: d = "R$"; break;
    case bema::RegFlags: {
      uint8_t f = 0;
      if (s_.doc == DocState::Coupon) f |= bema::FlagCouponOpen;
      if (s_.closing) f |= bema::FlagClosing;
      if (s_.dst) f |= bema::FlagDst;
      if (s_.zDoneToday) f |= bema::FlagZDone;
      if (s_.canCancel) f |= bema::FlagCanCancel;
      d = std::string(1, static_cast<char>(f));
      break;
    }
    case bema::RegPaidLastCoupon:
      d = bema::toBcd(cents(s_.doc == DocState::Coupon ? s_.paid : s_.paidLastCoupon), 7);
      break;
    case bema::RegDateTime:
      // Six BCD bytes: day, month, two-digit year, hour, minute, second.
      d = bema::toBcd(static_cast<uint64_t>(now.day), 1) + bema::toBcd(static_cast<uint64_t>(now.month), 1) +
          bema::toBcd(static_cast<uint64_t>(now.year % 100), 1) + bema::toBcd(static_cast<uint64_t>(now.hour), 1) +
          bema::toBcd(static_cast<uint64_t>(now.minute), 1) + bema::toBcd(static_cast<uint64_t>(now.second), 1);
      break;
    case bema::RegMovementDate:
      // All zeros when no document has started a movement since the last Reduction.
      d = bema::toBcd(static_cast<uint64_t>(s_.movementDay), 1) +
          bema::toBcd(static_cast<uint64_t>(s_.movementMonth), 1) +
          bema::toBcd(static_cast<uint64_t>(s_.movementYear % 100), 1);
      break;
    case bema::RegRoundingFlag: d = std::string(1, s_.rounding ? '\xFF' : '\0'); break;
    case bema::RegIssBinding: {
      unsigned mask = 0;
      // Rate 1 maps to bit 15, rate 2 to bit 14, and so on. With the default rates only the second
      // is ISS, giving mask 0x4000, sent as bytes 0x40 0x00.
      for (size_t i = 0; i < s_.rates.size(); ++i)
        if (s_.rates[i].iss) mask |= 1u << (15 - i);
      d = std::string(1, static_cast<char>(mask >> 8)) + static_cast<char>(mask & 0xFF);
      break;
    }
    case bema::RegSurcharges: d = bema::toBcd(cents(s_.surcharges), 7); break;
    // The layout is grouped by field rather than by form: a BCD count of named slots, then all 52
    // names, all 52 totals, all 52 last-coupon totals and 52 linked flags. Empty slots still fill
    // their positions.
    case bema::RegPaymentForms: {
      int count = 0;
      std::string names, totals, last, flags;
      for (const auto& f : s_.forms) {
        if (!f.name.empty()) ++count;
        names += bema::textField(f.name, 16);
        totals += bema::toBcd(cents(f.total), 10);
        last += bema::toBcd(cents(f.lastCoupon), 10);
        flags += static_cast<char>(f.allowsLinked ? 1 : 0);
      }
      d = bema::toBcd(static_cast<uint64_t>(count), 1) + names + totals + last + flags;
      break;
    }
    case bema::RegNonFiscal:
      // Unlike the payment forms, each non-fiscal slot is written whole in turn: count (2 bytes),
      // total (10) and name (19), for all 50 slots.
      for (const auto& t : s_.nonFiscal)
        d += bema::toBcd(static_cast<uint64_t>(t.count), 2) + bema::toBcd(cents(t.total), 10) +
             bema::textField(t.name, 19);
      break;
    case bema::RegSerial: d = bema::textField(kSerial, 20); break;
    case bema::RegFirmware: d = bema::toBcd(10001, 3); break;
    case bema::RegCcf: d = bema::toBcd(static_cast<uint64_t>(s_.ccf), 3); break;
    default:
      if (size == 0) return fail(1, 0, bema::St1NoCommand);
      break;
  }
  d.resize(static_cast<size_t>(size), '\0');
  return r;
}

// p is the command after its number byte. couponOpen is read once, before any case changes s_.doc.
// Each case returns ok, possibly with data or text, or a fail result whose first argument is the
// error code.
EcfEmulator::Result EcfEmulator::execute(uint8_t c, std::string_view p) {
  Result ok;
  const bool couponOpen = s_.doc == DocState::Coupon;
  switch (c) {
    case bema::Status:
      // The status query can itself flip the Z flags through blockedCode.
      ok.st3 = blockedCode();
      return ok;

    case bema::ReadRegister:
      if (p.size() != 1) return fail(3, 0, bema::St1ParamCount);
      return readRegister(static_cast<uint8_t>(p[0]));

    case bema::ReadCoo:
      ok.data = bema::toBcd(static_cast<uint64_t>(s_.coo), 3);
      return ok;

    // The checks run in order: error 7 if a coupon is open, 101 for any other open document, then
    // the Z lock. The coupon takes the next COO and CCF.
    case bema::OpenCoupon: {
      if (couponOpen) return fail(7, 0, bema::St1CouponOpen);
      if (s_.doc != DocState::Free) return fail(101);
      if (const int b = blockedCode()) return fail(b);
      startMovement();
      ++s_.coo;
      ++s_.ccf;
      s_.doc = DocState::Coupon;
      s_.items.clear();
      s_.closing = false;
      s_.subtotalAdjustment = 0;
      s_.paid = 0;
      s_.canCancel = true;
      s_.canCancelNonFiscal = false;
      // Zeroed so that the last-coupon column of RegPaymentForms shows only this coupon's
      // payments.
      for (auto& f : s_.forms) f.lastCoupon = 0;
      // Consumer fields are 29, 30 and 80 characters at offsets 0, 29 and 59. A shorter parameter
      // leaves the later fields empty or cut: with 40 bytes, the name gets 11.
      s_.consumerId = trimmed(p.substr(0, std::min<size_t>(29, p.size())));
      s_.consumerName = p.size() > 29 ? trimmed(p.substr(29, 30)) : "";
      s_.consumerAddress = p.size() > 59 ? trimmed(p.substr(59, 80)) : "";
      print("CUPOM FISCAL COO:" + std::to_string(s_.coo));
      if (!s_.consumerId.empty()) print("CPF/CNPJ consumidor: " + s_.consumerId);
      return ok;
    }

    // The layout is a tax code (2), price in thousandths (9 at offset 2), quantity in thousandths
    // (7 at 11), discount in cents (10 at 18), surcharge in cents (10 at 28), two digits at 38,
    // unit at 60, then the code and description, each ended by NUL, from 62. Price "000001500" and
    // quantity "0002000" give 1.500 x 2.000 = 3.00.
    case bema::SellItem: {
      if (!couponOpen) return fail(8);
      if (s_.closing) return fail(170);
      if (p.size() < 64) return fail(3, 0, bema::St1ParamCount);
      const std::string tax(p.substr(0, 2));
      for (auto [at, len] : {std::pair{2, 9}, {11, 7}, {18, 10}, {28, 10}, {38, 2}})
        if (!digitsOnly(p.substr(static_cast<size_t>(at), static_cast<size_t>(len))))
          return fail(98, bema::St2ParamType);
      // Two digits select rate 1 up to the current count. II, NN and FF go to the exempt,
      // non-incidence and substitution totals at FinishClosing.
      if (digitsOnly(tax)) {
        const long long idx = number(tax);
        if (idx < 1 || idx > static_cast<long long>(s_.rates.size()))
          return fail(14, bema::St2RateMissing);
      } else if (tax != "II" && tax != "FF" && tax != "NN") {
        return fail(14, bema::St2RateMissing);
      }
      EmulatedItem item;
      item.tax = tax;
      item.price = static_cast<double>(number(p.substr(2, 9))) / 1000.0;
      item.quantity = static_cast<double>(number(p.substr(11, 7))) / 1000.0;
      item.discount = static_cast<double>(number(p.substr(18, 10))) / 100.0;
      item.surcharge = static_cast<double>(number(p.substr(28, 10))) / 100.0;
      item.unit = trimmed(p.substr(60, 2));
      std::string_view rest = p.substr(62);
      const size_t z1 = rest.find('\0');
      // Both the code and the description must end in NUL, or the item is refused with 15.
      if (z1 == std::string_view::npos) return fail(15);
      item.code = trimmed(rest.substr(0, z1));
      rest = rest.substr(z1 + 1);
      const size_t z2 = rest.find('\0');
      if (z2 == std::string_view::npos) return fail(15);
      item.description = trimmed(rest.substr(0, z2));
      // Checked on the rounded gross, so a quantity times price below half a cent gives 0 and
      // error 85.
      const double gross = round2(item.quantity * item.price);
      if (gross <= 0) return fail(85);
      if (item.discount > gross) return fail(119);
      if (item.surcharge > gross) return fail(118);
      // A unit set by Extended62 ProgramUnit fills in only a blank unit field. It is cleared after
      // any accepted item, so it never lasts past the next sale.
      if (item.unit.empty()) item.unit = s_.pendingUnit;
      s_.pendingUnit.clear();
      // Numbers are 1-based positions in items. A cancelled item keeps its number and slot, so
      // later numbers do not shift.
      item.number = static_cast<int>(s_.items.size()) + 1;
      s_.items.push_back(item);
      print(std::to_string(item.number) + " " + item.code + " " + item.description + " " +
            money(item.quantity) + " x " + money(item.price) + " " + tax + " " + money(item.net()));
      return ok;
    }

    // CancelItem takes a 4-digit item number. CancelLastItem picks the newest item not yet
    // cancelled; when every item is cancelled, n stays 0 and the result is error 115.
    case bema::CancelItem:
    case bema::CancelLastItem: {
      if (!couponOpen) return fail(8);
      if (s_.closing) return fail(170);
      int n = 0;
      if (c == bema::CancelItem) {
        if (p.size() != 4 || !digitsOnly(p)) return fail(3, 0, bema::St1ParamCount);
        n = static_cast<int>(number(p));
      } else {
        for (auto it = s_.items.rbegin(); it != s_.items.rend() && !n; ++it)
          if (!it->cancelled) n = it->number;
      }
      if (n < 1 || n > static_cast<int>(s_.items.size()) || s_.items[static_cast<size_t>(n - 1)].cancelled)
        return fail(115, bema::St2NoCancel);
      s_.items[static_cast<size_t>(n - 1)].cancelled = true;
      // The daily cancellation total grows by the item's net. The item stays in items, flagged,
      // and couponTotal skips it.
      s_.cancellations = round2(s_.cancellations + s_.items[static_cast<size_t>(n - 1)].net());
      print("CANCELAMENTO ITEM " + std::to_string(n));
      return ok;
    }

    // Kinds a and d carry 14 digits of cents. A and D carry 4 digits in hundredths of a percent of
    // the current total: with a base of 50.00, "D1000" is 10.00%, a 5.00 discount, leaving 45.00.
    // Setting closing true allows only one adjustment per coupon.
    case bema::StartClosing: {
      if (!couponOpen) return fail(8);
      if (s_.closing) return fail(170);
      if (s_.couponTotal() <= 0) return fail(17);
      if (p.size() < 2) return fail(3, 0, bema::St1ParamCount);
      const char kind = p[0];
      const std::string_view digits = p.substr(1);
      if (!digitsOnly(digits)) return fail(98, bema::St2ParamType);
      double v;
      const double base = s_.couponTotal();
      if (kind == 'a' || kind == 'd') {
        if (digits.size() != 14) return fail(3, 0, bema::St1ParamCount);
        v = static_cast<double>(number(digits)) / 100.0;
      } else if (kind == 'A' || kind == 'D') {
        if (digits.size() != 4) return fail(3, 0, bema::St1ParamCount);
        v = round2(base * static_cast<double>(number(digits)) / 10000.0);
      } else {
        return fail(103);
      }
      const bool discount = kind == 'd' || kind == 'D';
      // A discount must leave a positive total; a surcharge has no upper bound here.
      if (discount && v >= base) return fail(16);
      s_.subtotalAdjustment = discount ? -v : v;
      s_.closing = true;
      print("SUBTOTAL " + money(s_.couponTotal()));
      return ok;
    }

    case bema::ReadSubtotal:
      // Outside a coupon the subtotal reads as zero rather than being refused.
      ok.data = bema::toBcd(couponOpen ? cents(s_.couponTotal()) : 0, 7);
      return ok;

    // Takes 2 digits for the form slot (01-52) and 14 digits of cents. Payments are refused only
    // once paid has reached the total, so a single payment may exceed it: paying 10.00 on 9.00 is
    // accepted, and FinishClosing prints 1.00 change.
    case bema::Payment: {
      if (!couponOpen) return fail(8);
      if (!s_.closing) return fail(171);
      if (p.size() < 16 || !digitsOnly(p.substr(0, 16))) return fail(3, 0, bema::St1ParamCount);
      const long long idx = number(p.substr(0, 2));
      if (idx < 1 || idx > 52 || s_.forms[static_cast<size_t>(idx - 1)].name.empty())
        return fail(20);
      if (s_.paid >= s_.couponTotal()) return fail(22);
      const double v = static_cast<double>(number(p.substr(2, 14))) / 100.0;
      if (v <= 0) return fail(90);
      auto& form = s_.forms[static_cast<size_t>(idx - 1)];
      s_.paid = round2(s_.paid + v);
      form.total = round2(form.total + v);
      form.lastCoupon = round2(form.lastCoupon + v);
      print(form.name + " " + money(v));
      return ok;
    }

    // Requires paid >= total (error 18). Each live item's net is added to its rate or letter
    // total. The subtotal adjustment joins the daily discount or surcharge total and the grand
    // total, but it is not added to any rate total. p is printed as the closing text.
    case bema::FinishClosing: {
      if (!couponOpen) return fail(8);
      if (!s_.closing) return fail(171);
      const double total = s_.couponTotal();
      if (s_.paid < total) return fail(18);
      double itemDiscounts = 0, itemSurcharges = 0;
      for (const EmulatedItem& i : s_.items) {
        if (i.cancelled) continue;
        itemDiscounts += i.discount;
        itemSurcharges += i.surcharge;
        const double net = i.net();
        if (i.tax == "II") s_.exempt = round2(s_.exempt + net);
        else if (i.tax == "NN") s_.nonIncidence = round2(s_.nonIncidence + net);
        else if (i.tax == "FF") s_.substitution = round2(s_.substitution + net);
        else {
          // The tax code was checked at sale time as a valid 1-based rate index, and rates are
          // never removed, so the index stays within range.
          auto& rate = s_.rates[static_cast<size_t>(number(i.tax) - 1)];
          rate.total = round2(rate.total + net);
        }
      }
      if (s_.subtotalAdjustment < 0) itemDiscounts -= s_.subtotalAdjustment;
      else itemSurcharges += s_.subtotalAdjustment;
      s_.discounts = round2(s_.discounts + itemDiscounts);
      s_.surcharges = round2(s_.surcharges + itemSurcharges);
      s_.grandTotal = round2(s_.grandTotal + total);
      s_.paidLastCoupon = s_.paid;
      // Kept for CancelCoupon, which can cancel the coupon after it has closed.
      lastCouponTotal_ = total;
      if (s_.paid > total) print("TROCO " + money(s_.paid - total));
      print(std::string(p));
      s_.doc = DocState::Free;
      s_.closing = false;
      s_.canCancel = true;
      print("FIM DO CUPOM");
      return ok;
    }

    // With the coupon still open, the live item nets are added to cancellations and no new COO is
    // used. With a closed coupon still cancellable, the stored coupon total is added instead and
    // the cancellation takes its own COO. Clearing canCancel allows only one cancellation.
    case bema::CancelCoupon: {
      if (couponOpen) {
        double gross = 0;
        for (const EmulatedItem& i : s_.items)
          if (!i.cancelled) gross += i.net();
        s_.cancellations = round2(s_.cancellations + gross);
        s_.doc = DocState::Free;
        s_.closing = false;
      } else if (s_.canCancel && s_.doc == DocState::Free) {
        s_.cancellations = round2(s_.cancellations + lastCouponTotal_);
        ++s_.coo;
      } else {
        return fail(27, bema::St2NoCancel);
      }
      ++s_.cancelledCoupons;
      s_.canCancel = false;
      print("CUPOM CANCELADO");
      return ok;
    }

    // Undoes the value of the last one-step non-fiscal receipt: slot 50 from cashOut, slot 51 from
    // cashIn, 0-49 from that slot's total. A negative slot undoes nothing. The cancel is a
    // document of its own, with its own COO and GNF.
    case bema::CancelLastDocument: {
      if (!s_.canCancelNonFiscal || s_.doc != DocState::Free) return fail(27, bema::St2NoCancel);
      if (lastNonFiscalSlot_ == 50) s_.cashOut = round2(s_.cashOut - lastNonFiscalValue_);
      else if (lastNonFiscalSlot_ == 51) s_.cashIn = round2(s_.cashIn - lastNonFiscalValue_);
      else if (lastNonFiscalSlot_ >= 0) {
        auto& t = s_.nonFiscal[static_cast<size_t>(lastNonFiscalSlot_)];
        t.total = round2(t.total - lastNonFiscalValue_);
      }
      ++s_.coo;
      ++s_.gnf;
      s_.canCancelNonFiscal = false;
      print("COMPROVANTE NAO FISCAL CANCELADO");
      return ok;
    }

    // Takes a 4-digit rate in hundredths and an ISS flag: "12001" adds 12.00% as ISS. At most 16
    // rates, matching the 16 slots in the rate reports.
    case bema::AddTaxRate: {
      if (p.size() != 5 || !digitsOnly(p.substr(0, 4)) || (p[4] != '0' && p[4] != '1'))
        return fail(3, 0, bema::St1ParamCount);
      if (s_.rates.size() >= 16) return fail(5, bema::St2RatesFull);
      s_.rates.push_back({static_cast<int>(number(p.substr(0, 4))), p[4] == '1', 0});
      return ok;
    }

    case bema::ReadTaxRates: {
      // One count byte plus 16 two-byte rates (zeros past the count) makes 33 bytes, the size
      // dataSize promises.
      ok.data = bema::toBcd(s_.rates.size(), 1);
      for (size_t i = 0; i < 16; ++i)
        ok.data += bema::toBcd(i < s_.rates.size() ? static_cast<uint64_t>(s_.rates[i].hundredths) : 0, 2);
      return ok;
    }

    // 16 rate totals plus exempt, non-incidence and substitution, the first 9 non-fiscal slots,
    // withdrawals and supplies (7 bytes each, 30 fields, 210 bytes), then a 9-byte grand total:
    // 219 bytes.
    case bema::PartialTotals: {
      for (size_t i = 0; i < 16; ++i)
        ok.data += bema::toBcd(i < s_.rates.size() ? cents(s_.rates[i].total) : 0, 7);
      ok.data += bema::toBcd(cents(s_.exempt), 7) + bema::toBcd(cents(s_.nonIncidence), 7) +
                 bema::toBcd(cents(s_.substitution), 7);
      for (size_t i = 0; i < 9; ++i) ok.data += bema::toBcd(cents(s_.nonFiscal[i].total), 7);
      ok.data += bema::toBcd(cents(s_.cashOut), 7) + bema::toBcd(cents(s_.cashIn), 7);
      ok.data += bema::toBcd(cents(s_.grandTotal), 9);
      return ok;
    }

    case bema::Rounding:
      if (p.size() != 1) return fail(3, 0, bema::St1ParamCount);
      // Accepts either byte value 1 or the digit '1'. Anything else turns rounding off.
      s_.rounding = p[0] == '\1' || p[0] == '1';
      return ok;

    case bema::ToggleDst:
      s_.dst = !s_.dst;
      return ok;

    case bema::ResetError:
      return ok;

    case bema::NameNonFiscal: {
      // Takes a 2-digit slot number (01-50) and a 19-character name.
      if (p.size() != 21 || !digitsOnly(p.substr(0, 2))) return fail(3, 0, bema::St1ParamCount);
      const long long idx = number(p.substr(0, 2));
      if (idx < 1 || idx > 50) return fail(102);
      s_.nonFiscal[static_cast<size_t>(idx - 1)].name = trimmed(p.substr(2, 19));
      return ok;
    }

    // A case-insensitive name match returns the existing slot without changing its linked flag.
    // Otherwise the first empty slot is taken (error 19 when all 52 are named). The reply is the
    // slot as two ASCII digits, so "CARTAO" answers "02".
    case bema::ProgramPaymentForm: {
      if (p.size() < 16) return fail(3, 0, bema::St1ParamCount);
      const std::string name = trimmed(p.substr(0, 16));
      if (name.empty()) return fail(111);
      const bool linked = p.size() > 16 && p[16] == '1';
      size_t slot = 52;
      for (size_t i = 0; i < 52 && slot == 52; ++i)
        if (shared::upperCase(s_.forms[i].name) == shared::upperCase(name)) slot = i;
      if (slot == 52) {
        for (size_t i = 0; i < 52 && slot == 52; ++i)
          if (s_.forms[i].name.empty()) slot = i;
        if (slot == 52) return fail(19);
        s_.forms[slot] = {name, linked, 0, 0};
      }
      char b[4];
      std::snprintf(b, sizeof b, "%02zu", slot + 1);
      ok.data = b;
      return ok;
    }

    // The parameter is 16 or 32 bytes: a type (2), a value in cents (14), and optionally a
    // 16-character payment form. SA adds to the withdrawal total, SU to the supply total, and
    // 01-50 to a named non-fiscal slot. A blank form name books no form; an unknown one gives
    // error 20.
    case bema::NonFiscalOneStep: {
      if (couponOpen) return fail(7, 0, bema::St1CouponOpen);
      if (s_.doc != DocState::Free) return fail(101);
      if (const int b = blockedCode()) return fail(b);
      if (p.size() != 16 && p.size() != 32) return fail(3, 0, bema::St1ParamCount);
      const std::string type(p.substr(0, 2));
      if (!digitsOnly(p.substr(2, 14))) return fail(98, bema::St2ParamType);
      const double v = static_cast<double>(number(p.substr(2, 14))) / 100.0;
      if (v <= 0) return fail(70);
      int slot;
      // 50 and 51 lie past the 50 non-fiscal slots. They stay only as markers so that both the
      // booking below and CancelLastDocument can route to cashOut and cashIn.
      if (type == "SA") slot = 50;
      else if (type == "SU") slot = 51;
      else if (digitsOnly(type) && number(type) >= 1 && number(type) <= 50 &&
               !s_.nonFiscal[static_cast<size_t>(number(type) - 1)].name.empty())
        slot = static_cast<int>(number(type) - 1);
      else
        return fail(34);
      EmulatorState::Form* form = nullptr;
      if (p.size() == 32) {
        const std::string name = trimmed(p.substr(16, 16));
        for (auto& f : s_.forms)
          if (!name.empty() && shared::upperCase(f.name) == shared::upperCase(name)) form = &f;
        if (!name.empty() && !form) return fail(20);
      }
      startMovement();
      ++s_.coo;
      ++s_.gnf;
      if (slot == 50) s_.cashOut = round2(s_.cashOut + v);
      else if (slot == 51) s_.cashIn = round2(s_.cashIn + v);
      else {
        auto& t = s_.nonFiscal[static_cast<size_t>(slot)];
        ++t.count;
        t.total = round2(t.total + v);
      }
      if (form) form->total = round2(form->total + v);
      // Remembered for CancelLastDocument, which stays allowed until another document clears
      // canCancelNonFiscal.
      lastNonFiscalSlot_ = slot;
      lastNonFiscalValue_ = v;
      s_.canCancelNonFiscal = true;
      s_.canCancel = false;
      print(std::string(slot == 50 ? "SANGRIA" : slot == 51 ? "SUPRIMENTO" : "COMPROVANTE NAO FISCAL") +
            " " + money(v));
      return ok;
    }

    // The first line from Free opens a management report, passing the Z lock and taking COO, GNF
    // and GRG. Later lines are only printed, until CloseReport.
    case bema::ReportLine: {
      if (couponOpen) return fail(7, 0, bema::St1CouponOpen);
      if (s_.doc == DocState::Linked) return fail(82);
      if (s_.doc == DocState::Free) {
        if (const int b = blockedCode()) return fail(b);
        startMovement();
        ++s_.coo;
        ++s_.gnf;
        ++s_.grg;
        s_.doc = DocState::Report;
        s_.canCancel = false;
        s_.canCancelNonFiscal = false;
        print("RELATORIO GERENCIAL");
      }
      print(std::string(p));
      return ok;
    }

    case bema::CloseReport:
      // Closes either a management report or a linked receipt.
      if (s_.doc != DocState::Report && s_.doc != DocState::Linked) return fail(101);
      s_.doc = DocState::Free;
      print("FIM");
      return ok;

    // The layout is the form name (16), an amount in cents (14 at offset 16) and the referenced
    // coupon's COO (6 at offset 30), which must lie between 1 and the current COO. The amount is
    // only printed; it is not checked against any payment.
    case bema::OpenLinked: {
      if (couponOpen) return fail(7, 0, bema::St1CouponOpen);
      if (s_.doc != DocState::Free) return fail(101);
      if (p.size() != 36 || !digitsOnly(p.substr(16))) return fail(3, 0, bema::St1ParamCount);
      const std::string name = trimmed(p.substr(0, 16));
      const EmulatorState::Form* form = nullptr;
      for (const auto& f : s_.forms)
        if (!name.empty() && shared::upperCase(f.name) == shared::upperCase(name)) form = &f;
      if (!form) return fail(20);
      const long long coo = number(p.substr(30, 6));
      if (coo < 1 || coo > s_.coo) return fail(28);
      ++s_.coo;
      ++s_.gnf;
      ++s_.cdc;
      s_.doc = DocState::Linked;
      s_.canCancel = false;
      s_.canCancelNonFiscal = false;
      print("COMPROVANTE CREDITO OU DEBITO COO:" + std::to_string(coo) + " " + form->name + " " +
            money(static_cast<double>(number(p.substr(16, 14))) / 100.0));
      return ok;
    }

    case bema::LinkedText:
      if (s_.doc != DocState::Linked) return fail(101);
      print(std::string(p));
      return ok;

    // ReadingX prints the report. ReadingXSerial returns it as text followed by ETX. Both take a
    // COO and GNF and end any pending cancellation.
    case bema::ReadingX:
    case bema::ReadingXSerial: {
      if (couponOpen) return fail(7, 0, bema::St1CouponOpen);
      if (s_.doc != DocState::Free) return fail(101);
      ++s_.coo;
      ++s_.gnf;
      s_.canCancel = false;
      s_.canCancelNonFiscal = false;
      if (c == bema::ReadingX) {
        print(xReportText());
      } else {
        ok.text = xReportText();
        ok.hasText = true;
      }
      return ok;
    }

    case bema::Reduction: {
      // Allowed from Free or over an open coupon. Report and linked documents must be closed
      // first.
      if (s_.doc != DocState::Free && !couponOpen) return fail(101);
      if (s_.zDoneToday && !s_.requiresZ) {
        // Re-reads the date first, so a Z done yesterday does not block the first Z after
        // midnight.
        blockedCode();
        if (s_.zDoneToday) return fail(63);
      }
      // An open coupon is counted as cancelled with its live item nets, as CancelCoupon would
      // count it.
      if (couponOpen) {
        double gross = 0;
        for (const EmulatedItem& i : s_.items)
          if (!i.cancelled) gross += i.net();
        s_.cancellations = round2(s_.cancellations + gross);
        ++s_.cancelledCoupons;
      }
      ++s_.coo;
      ++s_.crz;
      FiscalMemoryRecord rec;
      rec.crz = s_.crz;
      rec.coo = s_.coo;
      rec.cro = s_.cro;
      const shared::CivilTime t = today();
      // The record is dated by the movement day when one began, otherwise by today.
      rec.day = s_.movementDay ? s_.movementDay : t.day;
      rec.month = s_.movementDay ? s_.movementMonth : t.month;
      rec.year = s_.movementDay ? s_.movementYear : t.year;
      rec.grandTotal = s_.grandTotal;
      // Day sales are the sum of the tax totals, so subtotal adjustments do not appear in this
      // figure.
      double sales = s_.exempt + s_.nonIncidence + s_.substitution;
      for (const auto& r : s_.rates) sales += r.total;
      rec.daySales = round2(sales);
      s_.fiscalMemory.push_back(rec);
      print("REDUCAO Z CRZ:" + std::to_string(s_.crz));
      print(xReportText());
      // Daily totals, cash movements and the movement date start over. The grand total and all
      // counters carry on.
      for (auto& r : s_.rates) r.total = 0;
      for (auto& f : s_.forms) f.total = 0;
      for (auto& n : s_.nonFiscal) n.total = 0;
      s_.exempt = s_.nonIncidence = s_.substitution = s_.cashIn = s_.cashOut = 0;
      s_.cancellations = s_.discounts = s_.surcharges = 0;
      s_.doc = DocState::Free;
      s_.closing = false;
      s_.canCancel = s_.canCancelNonFiscal = false;
      s_.movementDay = s_.movementMonth = s_.movementYear = 0;
      const bool wasPending = s_.requiresZ;
      s_.requiresZ = false;
      // A Z for a past day leaves today open; today's Z closes the day.
      if (!wasPending) {
        s_.zDoneToday = true;
        zDay_ = dayNumber();
      }
      return ok;
    }

    case bema::FiscalMemory: {
      if (p.size() != 13 || !digitsOnly(p.substr(0, 12)) || (p[12] != 'I' && p[12] != 'R'))
        return fail(3, 0, bema::St1ParamCount);
      if (s_.doc != DocState::Free) return fail(couponOpen ? 7 : 101);
      int error = 0;
      const std::string text = fiscalMemoryText(p.substr(0, 12), error);
      if (error) return fail(error);
      if (p[12] == 'I') {
        ++s_.coo;
        ++s_.gnf;
        print(text);
      } else {
        ok.text = text;
        ok.hasText = true;
      }
      return ok;
    }

    case bema::Extended62: {
      if (p.empty()) return fail(3, 0, bema::St1ParamCount);
      const uint8_t sub = static_cast<uint8_t>(p[0]);
      if (sub == bema::ProgramUnit) {
        if (p.size() != 3) return fail(3, 0, bema::St1ParamCount);
        s_.pendingUnit = trimmed(p.substr(1, 2));
        return ok;
      }
      // The grand total comes from the latest fiscal memory record, or zero before any Reduction.
      // The record is padded to 308 bytes, the size dataSize promises.
      if (sub == bema::LastReductionData) {
        // Field layout of this record is the printer's; the counters lead it here.
        ok.data = bema::toBcd(static_cast<uint64_t>(s_.crz), 2) +
                  bema::toBcd(static_cast<uint64_t>(s_.coo), 3) +
                  bema::toBcd(s_.fiscalMemory.empty() ? 0 : cents(s_.fiscalMemory.back().grandTotal), 9);
        ok.data.resize(308, '\0');
        return ok;
      }
      return fail(1, 0, bema::St1NoCommand);
    }

    case bema::OpenDrawer:
      // Exactly one parameter byte is required; its value is not read. The drawer stays open until
      // closeDrawer is called from outside.
      if (p.size() != 1) return fail(3, 0, bema::St1ParamCount);
      s_.drawerOpen = true;
      return ok;

    case bema::DrawerStatus:
      // 0xFF reports the drawer open, 0 closed.
      ok.data = std::string(1, s_.drawerOpen ? '\xFF' : '\0');
      return ok;

    default:
      return fail(1, 0, bema::St1NoCommand);
  }
}

}  // namespace sim::ecf
