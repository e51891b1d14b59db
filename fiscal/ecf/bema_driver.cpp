/*
 * Drives a fiscal printer over a ByteLink. Each operation builds a command (a command-number byte
 * plus fixed-width parameters); exchange frames it, waits for ACK or NAK, and reads fixed-size
 * data followed by four status bytes, and run turns the status bits into EcfError. BCD registers
 * are decoded into numbers, dates and tables, which are cached in taxRates_, paymentForms_,
 * vouchers_ and units_; the programming calls clear the matching cache. The driver also tracks
 * state it never asks the printer for: an open report or linked coupon, a non-fiscal receipt
 * collected locally and sent on close, and consumer and footer text used by the next coupon.
 * activate must succeed before any call that goes through requireActive.
 */
#include "fiscal/ecf/bema_driver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "fiscal/ecf/bema_protocol.h"
#include "shared/encoding.h"
#include "shared/text.h"

namespace fiscal::ecf {

using namespace bema;

namespace {

constexpr int kAckWaitMs = 2000;   // the printer acknowledges a frame at once
// This count includes the first send, so a command is sent at most four times: after the fourth
// NAK it fails.
constexpr int kMaxAttempts = 4;    // resends after a NAK
constexpr uint8_t kDrawerPulse = 200;

// Returns the command byte followed by the raw parameters. exchange adds the leading FS and the
// framing.
std::string cmd(uint8_t number, std::string_view params = {}) {
  std::string c(1, static_cast<char>(number));
  c.append(params);
  return c;
}

// Rounds to cents with std::round, so halves go away from zero: 7.125 × 100 = 712.5 → 713 → 7.13.
double round2(double v) { return std::round(v * 100.0) / 100.0; }

// Decodes one BCD byte each for day, month and two-digit year, taken as 2000 plus the year. Hour,
// minute and second follow only when withTime is set and at least six bytes are present; otherwise
// the time is midnight. Day and month both zero give an empty DateTime. Bad BCD or an impossible
// date or time throws.
shared::DateTime bcdDate(std::string_view b, bool withTime) {
  uint64_t d, m, y, hh = 0, mm = 0, ss = 0;
  if (b.size() < 3 || !fromBcd(b.substr(0, 1), d) || !fromBcd(b.substr(1, 1), m) ||
      !fromBcd(b.substr(2, 1), y))
    throw EcfError("Data inválida recebida da impressora fiscal");
  if (d == 0 && m == 0) return {};
  if (withTime && b.size() >= 6)
    if (!fromBcd(b.substr(3, 1), hh) || !fromBcd(b.substr(4, 1), mm) ||
        !fromBcd(b.substr(5, 1), ss))
      throw EcfError("Hora inválida recebida da impressora fiscal");
  shared::DateTime dt;
  if (!shared::tryEncodeDate(static_cast<int>(2000 + y), static_cast<int>(m),
                             static_cast<int>(d), dt))
    throw EcfError("Data inválida recebida da impressora fiscal");
  double frac = 0;
  if (!shared::tryEncodeTime(static_cast<int>(hh), static_cast<int>(mm), static_cast<int>(ss),
                             0, frac))
    throw EcfError("Hora inválida recebida da impressora fiscal");
  // The time is encoded as a fraction of a day and added to the date's value.
  dt.value += frac;
  return dt;
}

// Each field is taken modulo 100, so the result always has exactly six digits.
std::string ddmmyy(shared::DateTime dt) {
  const shared::CivilTime t = shared::decodeDateTime(dt);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d%02d%02d", t.day % 100, t.month % 100, t.year % 100);
  return buf;
}

std::vector<std::string> textLines(const std::string& text) {
  return shared::splitLines(fromPrinterText(text));
}

}  // namespace

BemaDriver::BemaDriver(std::unique_ptr<ByteLink> link) : link_(std::move(link)) {}

// The destructor closes the link if one was given. No command is sent to the printer.
BemaDriver::~BemaDriver() {
  if (link_) link_->close();
}

void BemaDriver::requireActive() const {
  if (!active_) throw EcfError("ECF não está ativo");
}

// Opens the port from settings_ and sends Status to check that the printer answers. If that fails,
// the port is closed again and the error is rethrown with the port name. active_ is set only after
// success, so a second call does nothing.
void BemaDriver::activate() {
  if (active_) return;
  if (!link_) throw EcfError("Porta de comunicação não disponível");
  std::string error;
  if (!link_->open(settings_.port, settings_.baud, error)) throw EcfError(error);
  try {
    exchange(cmd(Status), 0);
  } catch (const EcfError& e) {
    link_->close();
    throw EcfError(std::string(e.what()) + " (porta " + settings_.port + ")");
  }
  active_ = true;
}

// Drops the report and non-fiscal state as well, because that state exists only in this object.
void BemaDriver::deactivate() {
  if (link_) link_->close();
  active_ = false;
  reportOpen_ = false;
  nonFiscal_ = {};
}

// Sends FS plus the command inside frame(), and keeps a UTF-8 copy of the frame in lastCommand_.
// Returns dataSize data bytes, ST1, ST2 and a 16-bit ST3, plus text up to ETX when withText is set
// and the command executed.
BemaDriver::Reply BemaDriver::exchange(const std::string& command, int dataSize, bool withText) {
  if (!link_ || !link_->isOpen()) throw EcfError("Porta da impressora fiscal fechada");
  std::string body(1, FS);
  body += command;
  const std::string f = frame(body);
  lastCommand_ = shared::cp1252ToUtf8(f);
  const int seconds = settings_.timeoutSeconds;
  // The timeout is the configured seconds capped at 3600, or 10 when not positive: 0 gives 10000
  // ms, and 5000 gives 3600000 ms.
  const int timeoutMs = (seconds > 0 ? std::min(seconds, 3600) : 10) * 1000;
  std::string error;
  char buf[4096];
  for (int attempt = 1;; ++attempt) {
    // Leftover input is dropped before every send, including resends, so stale bytes are not read
    // as this reply.
    link_->discardInput();
    if (!link_->write(f, error)) throw EcfError(error);
    // Stray bytes before the ACK are line noise; a NAK asks for the frame again.
    char first = 0;
    const auto ackDeadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(kAckWaitMs, timeoutMs));
    bool got = false;
    while (!got) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            ackDeadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      // Reads one byte at a time and drops anything other than ACK or NAK until the deadline.
      const long n = link_->read(&first, 1, static_cast<int>(left), error);
      if (n < 0) throw EcfError(error);
      if (n == 1 && (first == ACK || first == NAK)) got = true;
    }
    if (!got) throw EcfError("A impressora fiscal não responde");
    if (first == NAK) {
      if (attempt >= kMaxAttempts) throw EcfError("A impressora fiscal recusou o comando (NAK)");
      continue;
    }
    break;
  }
  // The reply needs the data bytes plus four status bytes: dataSize 33 waits for at least 37
  // bytes. Reads come in chunks of up to 4096 bytes, and any extra bytes stay in rest.
  const size_t need = static_cast<size_t>(dataSize) + 4;
  std::string rest;
  // One deadline, starting after the ACK, covers both the status read and the optional text read.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto readUntil = [&](auto done) {
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) throw EcfError("Tempo esgotado aguardando a resposta da impressora fiscal");
      const long n = link_->read(buf, sizeof buf, static_cast<int>(left), error);
      if (n < 0) throw EcfError(error);
      rest.append(buf, static_cast<size_t>(n));
    }
  };
  readUntil([&] { return rest.size() >= need; });
  Reply r;
  r.data = rest.substr(0, static_cast<size_t>(dataSize));
  r.st1 = static_cast<uint8_t>(rest[need - 4]);
  r.st2 = static_cast<uint8_t>(rest[need - 3]);
  // ST3 arrives low byte first.
  r.st3 = static_cast<uint8_t>(rest[need - 2]) | (static_cast<uint8_t>(rest[need - 1]) << 8);
  // The text is read only when ST2 does not report the command as not executed. The bytes already
  // read past the status are kept as the start of the text.
  if (withText && !(r.st2 & St2NotExecuted)) {
    rest.erase(0, need);
    readUntil([&] { return rest.find(ETX) != std::string::npos; });
    r.text = rest.substr(0, rest.find(ETX));
  }
  // lastAnswer_ holds only the data part. The status bytes and text are not included.
  lastAnswer_ = shared::cp1252ToUtf8(r.data);
  return r;
}

// Requires an active printer. Running out of paper is fatal unless ignorePaperOut is set and the
// command executed. Other failures use ST3's code when it is nonzero, else 1 for an unknown
// command, else 18. For example, only St1ParamCount with ST3 zero gives errorText(18).
BemaDriver::Reply BemaDriver::run(const std::string& command, int dataSize, bool withText) {
  requireActive();
  Reply r = exchange(command, dataSize, withText);
  if (r.st1 & St1PaperEnd && (!settings_.ignorePaperOut || (r.st2 & St2NotExecuted)))
    throw EcfError("Impressora fiscal sem papel");
  if (r.st2 & St2NotExecuted || r.st1 & (St1NoCommand | St1ParamCount | St1NotEsc))
    throw EcfError(errorText(r.st3 ? r.st3 : (r.st1 & St1NoCommand) ? 1 : 18));
  return r;
}

// The expected data length comes from registerSize, so each register index must be known to it.
std::string BemaDriver::readRegister(uint8_t index) {
  return run(cmd(ReadRegister, std::string(1, static_cast<char>(index))), registerSize(index)).data;
}

uint64_t BemaDriver::registerNumber(uint8_t index) {
  uint64_t v;
  if (!fromBcd(readRegister(index), v)) throw EcfError("Resposta inválida da impressora fiscal");
  return v;
}

// Registers hold cents: BCD 0000012345 decodes to 12345, which gives 123.45.
double BemaDriver::registerMoney(uint8_t index) {
  return static_cast<double>(registerNumber(index)) / 100.0;
}

std::string BemaDriver::partialTotals() { return run(cmd(PartialTotals), 219).data; }

// Fields are 1-based and 7 BCD bytes long: field 17 is bytes 112 to 118 of the partial totals.
double BemaDriver::partialField(int field) {
  const std::string all = partialTotals();
  uint64_t v;
  if (!fromBcd(std::string_view(all).substr(static_cast<size_t>(field - 1) * 7, 7), v))
    throw EcfError("Resposta inválida da impressora fiscal");
  return static_cast<double>(v) / 100.0;
}

shared::DateTime BemaDriver::dateTime() { return bcdDate(readRegister(RegDateTime), true); }

shared::DateTime BemaDriver::movementDate() {
  return bcdDate(readRegister(RegMovementDate), false);
}

std::string BemaDriver::info(EcfInfo what) {
  switch (what) {
    case EcfInfo::NumLoja: return bcdDigits(readRegister(RegStoreNumber));
    case EcfInfo::NumCRO: return bcdDigits(readRegister(RegCro));
    case EcfInfo::NumCCF: return bcdDigits(readRegister(RegCcf));
    case EcfInfo::NumGNF: return bcdDigits(readRegister(RegGnf));
    case EcfInfo::NumCRZ: return bcdDigits(readRegister(RegCrz));
    case EcfInfo::NumECF: return bcdDigits(readRegister(RegEcfNumber));
    case EcfInfo::NumSerie: return shared::trim(readRegister(RegSerial));
    case EcfInfo::NumVersao: {
      const std::string d = bcdDigits(readRegister(RegFirmware));
      // The firmware digits are split into dotted pairs: "010203" becomes "01.02.03".
      return d.substr(0, 2) + "." + d.substr(2, 2) + "." + d.substr(4, 2);
    }
    // The owner register holds the CNPJ in its first 18 characters and the IE after them.
    case EcfInfo::CNPJ: return shared::trim(readRegister(RegOwner).substr(0, 18));
    case EcfInfo::IE: return shared::trim(readRegister(RegOwner).substr(18));
    case EcfInfo::Cliche: return shared::trimRight(fromPrinterText(readRegister(RegCliche)));
    case EcfInfo::UsuarioAtual: return bcdDigits(readRegister(RegOwnerChanges));
    case EcfInfo::NumCupom: return bcdDigits(run(cmd(ReadCoo), 3).data);
    // These values have no printer register: they return the local PAF name or an empty string,
    // after the active check. GRG and CDC throw instead.
    case EcfInfo::PAF: requireActive(); return pafName_;
    case EcfInfo::IM:
    case EcfInfo::SubModeloECF:
    case EcfInfo::NumCOOInicial: requireActive(); return {};
    case EcfInfo::NumGRG:
      requireActive();
      throw EcfError("Contador geral de relatórios gerenciais (GRG) não disponível neste modelo");
    case EcfInfo::NumCDC:
      requireActive();
      throw EcfError("Contador de comprovantes de crédito ou débito (CDC) não disponível neste modelo");
  }
  return {};
}

int BemaDriver::lastItemNumber() { return static_cast<int>(registerNumber(RegLastItem)); }

// Locally tracked reports and non-fiscal receipts come first, because the printer is not asked
// about them. Next the flags register separates sale from payment. Finally the ST3 codes 66 and 63
// from a Status exchange map to RequerZ and Bloqueada.
EcfState BemaDriver::state() {
  requireActive();
  if (reportOpen_) return EcfState::Relatorio;
  if (nonFiscal_.open) return EcfState::NaoFiscal;
  const uint8_t flags = static_cast<uint8_t>(readRegister(RegFlags).at(0));
  if (flags & FlagCouponOpen) return (flags & FlagClosing) ? EcfState::Pagamento : EcfState::Venda;
  // Uses exchange, not run, so an error status here is read and mapped instead of thrown.
  const Reply s = exchange(cmd(Status), 0);
  if (s.st3 == 66) return EcfState::RequerZ;
  if (s.st3 == 63) return EcfState::Bloqueada;
  return EcfState::Livre;
}

bool BemaDriver::flag(EcfFlag what) {
  switch (what) {
    case EcfFlag::PoucoPapel: {
      requireActive();
      const Reply r = exchange(cmd(Status), 0);
      return (r.st1 & (St1LittlePaper | St1PaperEnd)) != 0;
    }
    case EcfFlag::HorarioVerao:
      return (static_cast<uint8_t>(readRegister(RegFlags).at(0)) & FlagDst) != 0;
    case EcfFlag::Arredonda:
      // Only 0xFF counts as on.
      return static_cast<uint8_t>(readRegister(RegRoundingFlag).at(0)) == 0xFF;
    case EcfFlag::MFD: requireActive(); return false;
    case EcfFlag::Termica: requireActive(); return true;
    case EcfFlag::GavetaAberta:
      // The drawer reads as open only when the reply byte is 0xFF.
      return static_cast<uint8_t>(run(cmd(DrawerStatus), 1).data.at(0)) == 0xFF;
    case EcfFlag::ChequePronto: requireActive(); return false;
  }
  return false;
}

// Register totals and the subtotal are in cents. Exempt, non-taxed and tax-substitution totals
// come from partial fields 17, 18 and 19. Any other total throws after the active check.
double BemaDriver::total(EcfTotal what) {
  switch (what) {
    case EcfTotal::GrandeTotal: return registerMoney(RegGrandTotal);
    case EcfTotal::Cancelamentos: return registerMoney(RegCancellations);
    case EcfTotal::Descontos: return registerMoney(RegDiscounts);
    case EcfTotal::Acrescimos: return registerMoney(RegSurcharges);
    case EcfTotal::Isencao: return partialField(17);
    case EcfTotal::NaoTributado: return partialField(18);
    case EcfTotal::SubstituicaoTributaria: return partialField(19);
    case EcfTotal::Subtotal: {
      uint64_t v;
      if (!fromBcd(run(cmd(ReadSubtotal), 7).data, v))
        throw EcfError("Resposta inválida da impressora fiscal");
      return static_cast<double>(v) / 100.0;
    }
    case EcfTotal::TotalPago: return registerMoney(RegPaidLastCoupon);
    default:
      requireActive();
      throw EcfError("Este total não está disponível neste modelo de impressora fiscal");
  }
}

// Builds INI-style text with CRLF line endings from live registers. Tax rates and their totals are
// reloaded on every call.
std::string BemaDriver::reductionZData() {
  requireActive();
  auto money = [](double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.2f", v);
    return std::string(b);
  };
  std::string out = "[ECF]\r\n";
  out += "DataMovimento=" + ddmmyy(movementDate()) + "\r\n";
  out += "NumCOO=" + info(EcfInfo::NumCupom) + "\r\n";
  out += "NumCRZ=" + info(EcfInfo::NumCRZ) + "\r\n";
  out += "NumCRO=" + info(EcfInfo::NumCRO) + "\r\n";
  out += "NumGNF=" + info(EcfInfo::NumGNF) + "\r\n";
  out += "[Totalizadores]\r\n";
  out += "GrandeTotal=" + money(total(EcfTotal::GrandeTotal)) + "\r\n";
  out += "TotalCancelamentos=" + money(total(EcfTotal::Cancelamentos)) + "\r\n";
  out += "TotalDescontos=" + money(total(EcfTotal::Descontos)) + "\r\n";
  out += "TotalAcrescimos=" + money(total(EcfTotal::Acrescimos)) + "\r\n";
  loadTaxRates();
  loadTaxRateTotals();
  out += "[Aliquotas]\r\n";
  for (const TaxRate& t : taxRates_)
    out += t.index + std::string(1, t.type) + money(t.rate) + "=" + money(t.total) + "\r\n";
  return out;
}

std::string BemaDriver::lastReductionZData() {
  // Returns the 308-byte reply as BCD digits without splitting it into fields.
  return bcdDigits(run(cmd(Extended62, std::string(1, static_cast<char>(LastReductionData))), 308).data);
}

// ---- tables -----------------------------------------------------------------------------

void BemaDriver::loadTaxRates() {
  // The first byte is the BCD count of rates, followed by 2-byte BCD rates in hundredths. The ISS
  // register gives a 16-bit mask whose high bit is rate 01: mask 0x4000 marks rate 02 as 'S'.
  const std::string rates = run(cmd(ReadTaxRates), 33).data;
  const std::string iss = readRegister(RegIssBinding);
  const unsigned mask = (static_cast<uint8_t>(iss[0]) << 8) | static_cast<uint8_t>(iss[1]);
  uint64_t count = 0;
  fromBcd(rates.substr(0, 1), count);
  taxRates_.clear();
  // At most 16 rates are read, matching the mask's 16 bits.
  for (size_t i = 0; i < count && i < 16; ++i) {
    uint64_t v = 0;
    fromBcd(std::string_view(rates).substr(1 + i * 2, 2), v);
    TaxRate t;
    char idx[4];
    std::snprintf(idx, sizeof idx, "%02zu", i + 1);
    t.index = idx;
    t.type = (mask >> (15 - i)) & 1 ? 'S' : 'T';
    t.rate = static_cast<double>(v) / 100.0;
    taxRates_.push_back(t);
  }
}

// The partial totals begin with one 7-byte field per tax rate, in the cached rate order. Rates are
// loaded first if the cache is empty.
void BemaDriver::loadTaxRateTotals() {
  if (taxRates_.empty()) loadTaxRates();
  const std::string all = partialTotals();
  for (size_t i = 0; i < taxRates_.size(); ++i) {
    uint64_t v = 0;
    fromBcd(std::string_view(all).substr(i * 7, 7), v);
    taxRates_[i].total = static_cast<double>(v) / 100.0;
  }
}

// The register has 52 slots: a 16-byte name from offset 1, a 10-byte BCD total from 833, and a
// linked flag byte from 1873. Slot 3 ("03") uses bytes 33–48, 853–862 and 1875. Empty names are
// skipped, but indexes keep their slot numbers.
void BemaDriver::loadPaymentForms() {
  const std::string reg = readRegister(RegPaymentForms);
  paymentForms_.clear();
  for (size_t i = 0; i < 52; ++i) {
    const std::string name = shared::trim(fromPrinterText(reg.substr(1 + i * 16, 16)));
    if (name.empty()) continue;
    PaymentForm f;
    char idx[4];
    std::snprintf(idx, sizeof idx, "%02zu", i + 1);
    f.index = idx;
    f.description = name;
    f.allowsLinked = reg[1873 + i] == 1;
    uint64_t v = 0;
    fromBcd(std::string_view(reg).substr(833 + i * 10, 10), v);
    f.total = static_cast<double>(v) / 100.0;
    paymentForms_.push_back(f);
  }
}

void BemaDriver::loadPaymentFormTotals() { loadPaymentForms(); }

// There are 50 slots of 31 bytes each: bytes 2–11 of a slot are the BCD total and bytes 12–30 the
// name. Slot 2 starts at byte 31.
void BemaDriver::loadVouchers() {
  const std::string reg = readRegister(RegNonFiscal);
  vouchers_.clear();
  for (size_t i = 0; i < 50; ++i) {
    const std::string_view slot = std::string_view(reg).substr(i * 31, 31);
    const std::string name = shared::trim(fromPrinterText(slot.substr(12, 19)));
    if (name.empty()) continue;
    NonFiscalVoucher v;
    char idx[4];
    std::snprintf(idx, sizeof idx, "%02zu", i + 1);
    v.index = idx;
    v.description = name;
    uint64_t total = 0;
    fromBcd(slot.substr(2, 10), total);
    v.total = static_cast<double>(total) / 100.0;
    vouchers_.push_back(v);
  }
}

void BemaDriver::loadVoucherTotals() { loadVouchers(); }

// Reads nothing from the printer, so units_ holds only the units added through programUnit.
void BemaDriver::loadUnits() { requireActive(); }

void BemaDriver::programTaxRate(double rate, char type, const std::string&) {
  // The rate goes in a 4-digit field with 2 decimals, followed by '1' for ISS ('S') or '0'
  // otherwise. The cache is cleared so the next read reloads it.
  run(cmd(AddTaxRate, amountField(rate, 4, 2) + (type == 'S' ? "1" : "0")), 0);
  taxRates_.clear();
}

void BemaDriver::programPaymentForm(const std::string& description, bool allowsLinked,
                                    const std::string&) {
  run(cmd(ProgramPaymentForm, textField(toPrinterText(description), 16) + (allowsLinked ? "1" : "0")), 2);
  paymentForms_.clear();
}

void BemaDriver::programVoucher(const std::string& description, const std::string&,
                                const std::string& position) {
  // An empty position takes the highest used index plus one: with 01, 02 and 05 in use, the new
  // voucher becomes "06".
  std::string index = shared::trim(position);
  if (index.empty()) {
    loadVouchers();
    int used = 0;
    for (const NonFiscalVoucher& v : vouchers_) used = std::max(used, std::stoi(v.index));
    index = std::to_string(used + 1);
  }
  run(cmd(NameNonFiscal, twoDigits(index) + textField(toPrinterText(description), 19)), 0);
  vouchers_.clear();
}

void BemaDriver::programUnit(const std::string& unit) {
  // The unit is added to units_ after the command succeeds, unless it is already listed. Its index
  // is its position in the list.
  run(cmd(Extended62, std::string(1, static_cast<char>(ProgramUnit)) + textField(toPrinterText(unit), 2)), 0);
  for (const MeasureUnit& u : units_)
    if (u.description == unit) return;
  char idx[4];
  std::snprintf(idx, sizeof idx, "%02zu", units_.size() + 1);
  units_.push_back({idx, unit});
}

// Accepts one or two digits after trimming: "7" becomes "07", while "123" or "a1" throws.
std::string BemaDriver::twoDigits(const std::string& index) {
  const std::string t = shared::trim(index);
  if (t.empty() || t.size() > 2 || shared::onlyDigits(t) != t)
    throw EcfError("Índice inválido: " + t);
  return t.size() == 1 ? "0" + t : t;
}

std::string BemaDriver::paymentFormName(const std::string& index) {
  if (paymentForms_.empty()) loadPaymentForms();
  const std::string idx = twoDigits(index);
  for (const PaymentForm& f : paymentForms_)
    if (f.index == idx) return f.description;
  throw EcfError("Forma de pagamento " + idx + " não programada");
}

// ---- sale -------------------------------------------------------------------------------

void BemaDriver::checkCanOpenCoupon() {
  // A coupon can open only from Livre. Every other state throws with its reason.
  switch (state()) {
    case EcfState::Livre: return;
    case EcfState::Venda:
    case EcfState::Pagamento: throw EcfError("Cupom fiscal aberto");
    case EcfState::RequerZ: throw EcfError("Redução Z pendente");
    case EcfState::Bloqueada: throw EcfError("ECF bloqueado até o próximo dia (Redução Z já emitida)");
    case EcfState::Relatorio: throw EcfError("Relatório gerencial ou comprovante vinculado aberto");
    case EcfState::NaoFiscal: throw EcfError("Comprovante não fiscal aberto");
    default: throw EcfError("Estado da impressora fiscal não permite abrir cupom");
  }
}

void BemaDriver::openCoupon(const std::string& id, const std::string& name,
                            const std::string& address) {
  // Empty arguments fall back to the consumer data stored earlier. That data and the footer are
  // cleared after sending, so they never carry over to the next coupon.
  const std::string i = id.empty() ? consumerId_ : id;
  const std::string n = name.empty() ? consumerName_ : name;
  const std::string a = address.empty() ? consumerAddress_ : address;
  run(cmd(OpenCoupon, textField(toPrinterText(i), 29) + textField(toPrinterText(n), 30) +
                          textField(toPrinterText(a), 80)),
      0);
  consumerId_.clear();
  consumerName_.clear();
  consumerAddress_.clear();
  footer_.clear();
}

std::string BemaDriver::taxIndexOf(const std::string& taxCode) {
  std::string t = shared::upperCase(shared::trim(taxCode));
  if (t.empty()) throw EcfError("Alíquota não informada");
  const char c0 = t[0];
  if (c0 == 'F' || c0 == 'I' || c0 == 'N') {
    if (t.size() <= 2 && (t.size() == 1 || t[1] == c0 || t[1] == '1'))
      return std::string(2, c0);
    throw EcfError("Alíquota inválida: " + taxCode);
  }
  if (t.size() == 2 && shared::onlyDigits(t) == t) return t;
  char type = ' ';
  if (c0 == 'T' || c0 == 'S') {
    type = c0;
    t.erase(0, 1);
  }
  for (char& c : t)
    if (c == ',') c = '.';
  char* end = nullptr;
  const double rate = std::strtod(t.c_str(), &end);
  // Also rejects a bare "T" or "S", which is empty after the prefix is removed.
  if (t.empty() || *end != '\0') throw EcfError("Alíquota inválida: " + taxCode);
  if (const auto found = findTaxRate(rate, type)) return found->index;
  throw EcfError("Alíquota não programada: " + taxCode);
}

void BemaDriver::sellItem(const std::string& code, const std::string& description,
                          const std::string& taxCode, double quantity, double unitPrice,
                          double adjustment, const std::string& unit, char adjustmentType,
                          char adjustmentKind, int department) {
  requireActive();
  const std::string tax = taxIndexOf(taxCode);
  double value = adjustment;
  // A percentage applies to the rounded item total: quantity 3 at 9.99 with 10% gives round2(29.97
  // × 0.1) = 3.00.
  if (adjustmentType == '%') value = round2(round2(quantity * unitPrice) * adjustment / 100.0);
  // Only 'A' or 'a' means a surcharge; any other kind is a discount. The value goes in its own
  // field and the other field is sent as zero.
  const bool discount = adjustmentKind != 'A' && adjustmentKind != 'a';
  std::string p = tax + amountField(unitPrice, 9, 3) + amountField(quantity, 7, 3) +
                  amountField(discount ? value : 0, 10, 2) +
                  amountField(discount ? 0 : value, 10, 2);
  char dep[4];
  // Departments outside 1 to 99 are sent as "00".
  std::snprintf(dep, sizeof dep, "%02d", department > 0 && department < 100 ? department : 0);
  p += dep;
  p += std::string(20, '0');
  p += textField(toPrinterText(unit), 2);
  // The code and description are padded to fixed widths and each ends with a NUL byte.
  p += textField(toPrinterText(code), 48) + std::string(1, '\0');
  p += textField(toPrinterText(description), 200) + std::string(1, '\0');
  run(cmd(SellItem, p), 0);
}

// The argument is unused: the call only checks that the printer answers Status.
void BemaDriver::online(int) {
  requireActive();
  exchange(cmd(Status), 0);
}

void BemaDriver::cancelItem(int item) {
  // Only items 1 to 9999 are accepted, sent as four digits: 7 becomes "0007".
  if (item <= 0 || item > 9999) throw EcfError("Número de item inválido: " + std::to_string(item));
  char n[8];
  std::snprintf(n, sizeof n, "%04d", item);
  run(cmd(CancelItem, n), 0);
}

void BemaDriver::subtotalCoupon(double adjustment, const std::string& message) {
  // A negative adjustment is sent as a discount 'd' with its absolute value, anything else as a
  // surcharge 'a'. The message is kept as the footer for closeCoupon.
  const std::string kind = adjustment < 0 ? "d" : "a";
  run(cmd(StartClosing, kind + amountField(std::fabs(adjustment), 14, 2)), 0);
  footer_ = message;
}

void BemaDriver::pay(const std::string& formIndex, double value, const std::string& remark,
                     bool) {
  // The remark is cut to 80 UTF-8 characters before conversion. The final flag is ignored.
  run(cmd(Payment, twoDigits(formIndex) + amountField(value, 14, 2) +
                       toPrinterText(shared::utf8Left(remark, 80))),
      0);
}

void BemaDriver::closeCoupon(const std::string& remark) {
  // An explicit remark replaces the stored footer. The text is cut to 490 bytes after conversion
  // to printer text.
  std::string text = remark.empty() ? footer_ : remark;
  text = toPrinterText(text);
  if (text.size() > 490) text.resize(490);
  run(cmd(FinishClosing, text), 0);
  footer_.clear();
}

void BemaDriver::cancelCoupon() {
  requireActive();
  // A non-fiscal receipt still open locally was never sent, so it is just discarded.
  if (nonFiscal_.open) {
    nonFiscal_ = {};
    return;
  }
  run(cmd(CancelCoupon), 0);
}

// ---- non-fiscal receipts: this family prints one receipt per totalizer in a single
// command, so the steps are collected here and sent when the receipt closes.

void BemaDriver::openNonFiscal(const std::string&) {
  requireActive();
  if (nonFiscal_.open) throw EcfError("Comprovante não fiscal já aberto");
  if (reportOpen_) throw EcfError("Relatório gerencial ou comprovante vinculado aberto");
  // Nothing is sent here: the receipt exists only in nonFiscal_ until closeNonFiscal.
  nonFiscal_ = {};
  nonFiscal_.open = true;
}

void BemaDriver::registerNonFiscalItem(const std::string& voucherIndex, double value,
                                       const std::string&) {
  requireActive();
  if (!nonFiscal_.open) throw EcfError(errorText(30));
  // Items are checked locally, using the printer's error texts, before anything is sent.
  if (value <= 0) throw EcfError(errorText(85));
  nonFiscal_.items.emplace_back(twoDigits(voucherIndex), value);
}

void BemaDriver::subtotalNonFiscal(double adjustment) {
  requireActive();
  if (!nonFiscal_.open) throw EcfError(errorText(30));
  if (std::fabs(adjustment) >= 0.005)
    throw EcfError("Desconto ou acréscimo em comprovante não fiscal não suportado por este modelo");
}

void BemaDriver::payNonFiscal(const std::string& formIndex, double, const std::string&, bool) {
  requireActive();
  if (!nonFiscal_.open) throw EcfError(errorText(30));
  if (nonFiscal_.items.empty()) throw EcfError(errorText(35));
  // The first form given wins and later calls keep it. The value argument is ignored.
  if (nonFiscal_.formIndex.empty()) nonFiscal_.formIndex = twoDigits(formIndex);
}

void BemaDriver::closeNonFiscal(const std::string&) {
  requireActive();
  if (!nonFiscal_.open) throw EcfError(errorText(30));
  if (nonFiscal_.items.empty()) throw EcfError("Comprovante não fiscal sem itens");
  // The form name is looked up before the state is cleared, so a failed lookup leaves the receipt
  // open and retryable.
  const std::string form =
      nonFiscal_.formIndex.empty() ? "" : textField(toPrinterText(paymentFormName(nonFiscal_.formIndex)), 16);
  // The state is cleared before sending. If one send fails, the items already sent stay printed
  // and nothing remains open locally.
  PendingNonFiscal pending = std::move(nonFiscal_);
  nonFiscal_ = {};
  for (const auto& [voucher, value] : pending.items)
    run(cmd(NonFiscalOneStep, voucher + amountField(value, 14, 2) + form), 0);
}

void BemaDriver::cancelNonFiscal() {
  requireActive();
  if (nonFiscal_.open) {
    nonFiscal_ = {};
    return;
  }
  // With nothing open locally, the printer's last document is cancelled instead.
  run(cmd(CancelLastDocument), 0);
}

void BemaDriver::completeNonFiscal(const std::string& voucherIndex, double value,
                                   const std::string& formIndex, const std::string&) {
  requireActive();
  const std::string form = shared::trim(formIndex).empty()
                               ? ""
                               : textField(toPrinterText(paymentFormName(formIndex)), 16);
  // Sends one receipt in one step without touching nonFiscal_. The form name is looked up only
  // when an index is given.
  run(cmd(NonFiscalOneStep, twoDigits(voucherIndex) + amountField(value, 14, 2) + form), 0);
}

void BemaDriver::cashOut(double value, const std::string&, const std::string&,
                         const std::string& paymentForm) {
  const std::string form = paymentForm.empty() ? "" : textField(toPrinterText(paymentForm), 16);
  // "SA" takes the place of the voucher index. The payment form name is sent as given, without any
  // lookup.
  run(cmd(NonFiscalOneStep, "SA" + amountField(value, 14, 2) + form), 0);
}

void BemaDriver::cashIn(double value, const std::string&, const std::string&,
                        const std::string& paymentForm) {
  const std::string form = paymentForm.empty() ? "" : textField(toPrinterText(paymentForm), 16);
  // The same as cashOut, but with "SU".
  run(cmd(NonFiscalOneStep, "SU" + amountField(value, 14, 2) + form), 0);
}

// ---- reports and linked coupons -------------------------------------------------------

void BemaDriver::sendTextCommand(uint8_t number, const std::string& text) {
  std::string bytes = toPrinterText(text);
  // A trailing newline is added if missing, then the text goes in 620-byte pieces: 1300 bytes
  // become pieces of 620, 620 and 60.
  if (bytes.empty() || bytes.back() != '\n') bytes += '\n';
  // The printer takes at most 620 bytes of text per command.
  for (size_t at = 0; at < bytes.size(); at += 620) run(cmd(number, bytes.substr(at, 620)), 0);
}

void BemaDriver::openManagementReport() {
  requireActive();
  if (reportOpen_) throw EcfError("Relatório gerencial ou comprovante vinculado já aberto");
  // The first report line opens the report on the printer.
  reportOpen_ = true;
  reportHasLines_ = false;
}

void BemaDriver::managementReportLine(const std::string& line) {
  requireActive();
  // Writing a line with no report open opens one implicitly.
  if (!reportOpen_) openManagementReport();
  sendTextCommand(ReportLine, line);
  reportHasLines_ = true;
}

void BemaDriver::managementReport(const std::vector<std::string>& lines, int copies) {
  // Each copy is a separate report with all lines in one block. Copies below 1 still print once.
  for (int c = 0; c < std::max(copies, 1); ++c) {
    openManagementReport();
    std::string block;
    for (const std::string& l : lines) block += l + "\n";
    managementReportLine(block);
    closeReport();
  }
}

void BemaDriver::closeReport() {
  requireActive();
  // A report opened but never written gets a single blank line first, so the printer has a report
  // to close.
  if (reportOpen_ && !reportHasLines_) sendTextCommand(ReportLine, " ");
  run(cmd(CloseReport), 0);
  reportOpen_ = false;
  reportHasLines_ = false;
}

void BemaDriver::openLinkedCoupon(const std::string& coo, const std::string& formIndex,
                                  const std::string&, double value) {
  requireActive();
  std::string number = shared::trim(coo);
  if (number.empty()) number = info(EcfInfo::NumCupom);
  if (shared::onlyDigits(number) != number || number.size() > 6)
    throw EcfError("COO inválido: " + coo);
  // The COO is left-padded to six digits: "123" becomes "000123". An empty COO uses the current
  // coupon number.
  number = std::string(6 - number.size(), '0') + number;
  run(cmd(OpenLinked, textField(toPrinterText(paymentFormName(formIndex)), 16) +
                          amountField(value, 14, 2) + number),
      0);
  // Marking lines as written stops closeReport from adding a blank line to a linked coupon.
  reportOpen_ = true;
  reportHasLines_ = true;
}

void BemaDriver::linkedCouponLine(const std::string& line) {
  requireActive();
  sendTextCommand(LinkedText, line);
}

void BemaDriver::linkedCoupon(const std::string& coo, const std::string& formIndex,
                              const std::string& voucherIndex, double value,
                              const std::vector<std::string>& lines, int copies) {
  openLinkedCoupon(coo, formIndex, voucherIndex, value);
  // Copies repeat the lines inside one linked coupon, unlike managementReport, which opens a new
  // report for each copy.
  for (int c = 0; c < std::max(copies, 1); ++c) {
    std::string block;
    for (const std::string& l : lines) block += l + "\n";
    linkedCouponLine(block);
  }
  closeReport();
}

// ---- drawer, paper, misc -------------------------------------------------------------

void BemaDriver::openDrawer() {
  run(cmd(OpenDrawer, std::string(1, static_cast<char>(kDrawerPulse))), 0);
}

// The printer cuts and feeds by itself at the end of each document.
void BemaDriver::cutPaper(bool) {
  // Sends nothing: it only checks that the printer is active and clears lastAnswer_.
  requireActive();
  lastAnswer_.clear();
}

void BemaDriver::feedLines(int) {
  requireActive();
  lastAnswer_.clear();
}

void BemaDriver::fixErrorState() {
  requireActive();
  // Local report and non-fiscal state are dropped before the reset is sent, even if the reset then
  // fails.
  reportOpen_ = false;
  nonFiscal_ = {};
  run(cmd(ResetError), 0);
}

void BemaDriver::setRounding(bool round) {
  run(cmd(Rounding, std::string(1, round ? '\1' : '\0')), 0);
}

void BemaDriver::setDaylightSaving(bool on) {
  // Sends the toggle only when the current flag differs from the request, so repeated calls are
  // harmless.
  if (flag(EcfFlag::HorarioVerao) != on) run(cmd(ToggleDst), 0);
}

std::string BemaDriver::sendRaw(const std::string& command, int timeoutSeconds) {
  requireActive();
  if (command.empty()) throw EcfError("Comando não informado");
  std::string body = command;
  // A leading ESC or FS is removed because exchange adds FS itself.
  if (body[0] == ESC || body[0] == FS) body.erase(0, 1);
  const int saved = settings_.timeoutSeconds;
  if (timeoutSeconds > 0) settings_.timeoutSeconds = timeoutSeconds;
  try {
    // The answer's length is unknown here: take what the printer sends, status included.
    const Reply r = exchange(body, 0);
    std::string raw = r.data;
    raw += static_cast<char>(r.st1);
    raw += static_cast<char>(r.st2);
    lastAnswer_ = shared::cp1252ToUtf8(raw);
  } catch (...) {
    // The caller's timeout override is undone whether the exchange succeeds or throws.
    settings_.timeoutSeconds = saved;
    throw;
  }
  settings_.timeoutSeconds = saved;
  return lastAnswer_;
}

// ---- readings ---------------------------------------------------------------------------

void BemaDriver::readingX() { run(cmd(ReadingX), 0); }

std::vector<std::string> BemaDriver::readingXSerial() {
  // The text is read until ETX and split into lines.
  return textLines(run(cmd(ReadingXSerial), 0, true).text);
}

void BemaDriver::reductionZ(shared::DateTime) {
  // The date argument is unused. After the reduction, no report is considered open.
  run(cmd(Reduction), 0);
  reportOpen_ = false;
}

namespace {

// By date, the range is two six-digit dates. By number, both ends must be within 0 to 999999 and
// are zero-padded: 1 and 25 give "000001000025".
std::string rangeParams(const EcfRange& r) {
  if (r.byDate) return ddmmyy(r.from) + ddmmyy(r.to);
  if (r.first < 0 || r.last < 0 || r.first > 999999 || r.last > 999999)
    throw EcfError("Intervalo de reduções inválido");
  char b[16];
  std::snprintf(b, sizeof b, "%06d%06d", r.first, r.last);
  return b;
}

}  // namespace

void BemaDriver::fiscalMemoryReading(const EcfRange& range, bool) {
  // The printed reading ends with "I", while fiscalMemorySerial sends "R" and reads the text
  // reply.
  run(cmd(FiscalMemory, rangeParams(range) + "I"), 0);
}

std::vector<std::string> BemaDriver::fiscalMemorySerial(const EcfRange& range, bool) {
  return textLines(run(cmd(FiscalMemory, rangeParams(range) + "R"), 0, true).text);
}

void UnsupportedEcfDriver::activate() {
  // Always throws: "not defined" for Nenhum, and for any other model a message naming it.
  if (model_ == EcfModel::Nenhum) throw EcfError("Modelo de ECF não definido");
  throw EcfError("O modelo de ECF " + modelDisplayName(model_) +
                 " não é suportado por esta versão da biblioteca");
}

}  // namespace fiscal::ecf
