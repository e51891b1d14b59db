/*
 * Emulates a SAT unit. Settings parsed from text or from the environment configure one SatUnit,
 * and each of its public methods checks the session number, activation code and block state, then
 * builds a pipe-separated answer that answer() records. A sale passes through validateSale,
 * computeSale, finishDocument and successFields, and its result is kept in lastSale_, lastKey_ and
 * lastFiscalAnswer_, which cancellation and the status and last-session queries read back.
 * checkCode counts wrong codes across methods and can lock the unit for a growing time.
 */
#include "sim/sat/sat_unit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fiscal/cfe/cfe_reader.h"
#include "fiscal/cfe/cfe_xml.h"
#include "fiscal/cfe/input_schema.h"
#include "fiscal/cfe/money.h"
#include "fiscal/cfe/rejections.h"
#include "fiscal/nfe/access_key.h"
#include "fiscal/nfe/xml_tree.h"
#include "shared/datetime.h"
#include "shared/encoding.h"
#include "shared/text.h"

namespace sim::sat {

using fiscal::cfe::Amount;
using fiscal::cfe::CfeDocument;
using fiscal::cfe::CfeItem;

namespace {

constexpr const char* kSaleOk = "Emitido com sucesso + conteúdo notas";
constexpr const char* kCancelOk = "Cupom cancelado com sucesso + conteúdo CF-e-SAT cancelado";

bool allDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Requires 14 digits that are not all zeros, then recomputes both check digits: the first over the
// 12-digit base, the second over the base plus the first digit.
bool cnpjValid(const std::string& cnpj) {
  if (cnpj.size() != 14 || !allDigits(cnpj) || cnpj == std::string(14, '0')) return false;
  const int d1 = fiscal::nfe::mod11CheckDigit(cnpj.substr(0, 12));
  const int d2 = fiscal::nfe::mod11CheckDigit(cnpj.substr(0, 12) + char('0' + d1));
  return cnpj[12] - '0' == d1 && cnpj[13] - '0' == d2;
}

bool cpfValid(const std::string& cpf) {
  // Rejects any 11 repeated digits, such as 11111111111, before the check-digit test.
  if (cpf.size() != 11 || !allDigits(cpf) || cpf == std::string(11, cpf[0])) return false;
  // n = 9 weights the first nine digits 10 down to 2, and n = 10 weights the first ten 11 down to
  // 2. A remainder of 0 or 1 gives digit 0; otherwise the digit is 11 minus the remainder.
  for (int n = 9; n <= 10; ++n) {
    int sum = 0;
    for (int i = 0; i < n; ++i) sum += (cpf[i] - '0') * (n + 1 - i);
    const int r = sum % 11;
    if (cpf[n] - '0' != (r < 2 ? 0 : 11 - r)) return false;
  }
  return true;
}

bool oneOf(const std::string& value, std::initializer_list<const char*> list) {
  for (const char* v : list)
    if (value == v) return true;
  return false;
}

std::string lowerKey(std::string key) {
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// Accepts exactly 14 digits read as yyyymmddhhnnss. ok becomes true only when both the date and
// the time encode, so month 13 or hour 25 yields a default DateTime with ok false.
shared::DateTime parseStamp(const std::string& stamp, bool& ok) {
  ok = false;
  if (stamp.size() != 14 || !allDigits(stamp)) return {};
  shared::CivilTime t;
  t.year = std::stoi(stamp.substr(0, 4));
  t.month = std::stoi(stamp.substr(4, 2));
  t.day = std::stoi(stamp.substr(6, 2));
  t.hour = std::stoi(stamp.substr(8, 2));
  t.minute = std::stoi(stamp.substr(10, 2));
  t.second = std::stoi(stamp.substr(12, 2));
  shared::DateTime d;
  double f = 0;
  if (!shared::tryEncodeDate(t.year, t.month, t.day, d) || !shared::tryEncodeTime(t.hour, t.minute, t.second, 0, f))
    return {};
  ok = true;
  return shared::encodeDateTime(t);
}

long secondsBetween(const std::string& from, const std::string& to) {
  bool a = false, b = false;
  const shared::DateTime x = parseStamp(from, a), y = parseStamp(to, b);
  if (!a || !b) return 0;
  // DateTime counts days, so the difference times 86400 gives seconds, and adding ±0.5 before
  // truncation rounds to the nearest second. An unparseable stamp on either side gives 0.
  return static_cast<long>((y.value - x.value) * 86400.0 + (y.value >= x.value ? 0.5 : -0.5));
}

// Units configured for ANSI take Windows-1252 texts: an input that is not UTF-8 is read so.
std::string utf8Input(const std::string& text) {
  return shared::isUtf8(text) ? text : shared::cp1252ToUtf8(text);
}

}  // namespace

// Treats ';' like a newline, so a one-line value such as serial=...;cnpj=... works. Keys are
// trimmed and lowercased and values trimmed. Lines without '=' and unknown keys are skipped, and a
// repeated key keeps its last value.
UnitSettings parseSettings(const std::string& text) {
  UnitSettings s;
  std::string normalised = text;
  std::replace(normalised.begin(), normalised.end(), ';', '\n');
  for (const std::string& line : shared::splitLines(normalised)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = lowerKey(shared::trim(line.substr(0, eq)));
    const std::string value = shared::trim(line.substr(eq + 1));
    // Numeric keys go through atoi, so non-numeric text becomes 0. blocked is set only by S or 1,
    // while activated is cleared only by N or 0; any other value given for it counts as activated.
    if (key == "serial") s.serial = value;
    else if (key == "activation") s.activationCode = value;
    else if (key == "cnpj") s.issuerCnpj = value;
    else if (key == "name") s.issuerName = value;
    else if (key == "signac") s.signAC = value;
    else if (key == "uf") s.cUF = std::atoi(value.c_str());
    else if (key == "tpamb") s.tpAmb = std::atoi(value.c_str());
    else if (key == "clock") s.clock = value;
    else if (key == "fault") s.fault = value;
    else if (key == "blocked") s.blocked = value == "S" || value == "1";
    else if (key == "activated") s.activated = !(value == "N" || value == "0");
    else if (key == "pfx") s.pfx = value;
    else if (key == "password") s.pfxPassword = value;
    else if (key == "limit") s.limit = value;
  }
  return s;
}

UnitSettings settingsFromEnvironment() {
  const char* env = std::getenv("SAT_SIM_SETTINGS");
  if (!env || !*env) return UnitSettings();
  std::string text = env;
  // A leading '@' names a file whose content is parsed instead. An unreadable file yields empty
  // text, and so default settings.
  if (text[0] == '@') {
    std::ifstream in(text.substr(1));
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  return parseSettings(text);
}

// Seeds the taxpayer block and the associated AC signature from settings. The signer loads a
// PKCS#12 file when pfx is set and otherwise makes a test certificate from the serial; a failure
// with no message of its own gets a default one, which sales then report.
SatUnit::SatUnit(UnitSettings settings) : settings_(std::move(settings)) {
  blockedByTaxpayer_ = settings_.blocked;
  associatedSignAC_ = settings_.signAC;
  bool ok = settings_.pfx.empty() ? signer_.makeTestCertificate(settings_.serial, signerError_)
                                  : signer_.loadPkcs12(settings_.pfx, settings_.pfxPassword, signerError_);
  if (!ok && signerError_.empty()) signerError_ = "Certificado do SAT indisponível";
  // Mixes the serial and the current stamp into random_, which finishDocument steps once for each
  // cNF.
  random_ ^= static_cast<uint32_t>(std::hash<std::string>{}(settings_.serial + now()));
}

// A parseable clock setting pins the base time, so every call sees the same stamp unless
// clockOffset_ changes; otherwise local time is used. clockOffset_ counts seconds and is added as
// a fraction of a day.
std::string SatUnit::now() const {
  bool ok = false;
  shared::DateTime base = parseStamp(settings_.clock, ok);
  if (!ok) base = shared::nowLocal();
  base.value += static_cast<double>(clockOffset_) / 86400.0;
  return shared::formatDateTime("yyyymmddhhnnss", base);
}

bool SatUnit::sessionValid(int session) const { return session > 0 && session <= 999999; }

// Records the real text for the session even when a fault setting alters or drops what is
// returned, so ConsultarNumeroSessao later replays the unaltered text.
std::string SatUnit::answer(int session, const std::string& text) {
  if (log_.size() > 1000) log_.erase(log_.begin(), log_.begin() + 500);  // the unit keeps its recent events
  sessions_[session] = text;
  sessionOrder_.push_back(session);
  // Keeps the last 100 recorded calls. When the oldest is dropped, its stored text is erased only
  // if that session number does not occur again later in the order.
  if (sessionOrder_.size() > 100) {
    const int old = sessionOrder_.front();
    sessionOrder_.erase(sessionOrder_.begin());
    if (std::find(sessionOrder_.begin(), sessionOrder_.end(), old) == sessionOrder_.end()) sessions_.erase(old);
  }
  // noanswer returns empty text, garbled returns a malformed line, and short returns the session
  // plus five characters after the first '|'.
  if (settings_.fault == "noanswer") return {};
  if (settings_.fault == "garbled") return "\x7f?ERRO INTERNO DO EQUIPAMENTO";
  if (settings_.fault == "short") return std::to_string(session) + "|" + text.substr(text.find('|') + 1, 5);
  return text;
}

// Returns 0 for the right code, 1 for a wrong one and 2 while locked. Every third consecutive
// wrong code locks the unit for 2^(count/3) minutes, capped at 2^12: the 3rd locks it for 2
// minutes, the 6th for 4. While locked, even the right code returns 2 and the count stays put. The
// fixed-width stamps compare correctly as strings.
int SatUnit::checkCode(const std::string& code) {
  const std::string stamp = now();
  if (!lockedUntil_.empty() && stamp < lockedUntil_) return 2;
  if (code == settings_.activationCode) {
    wrongCodes_ = 0;
    return 0;
  }
  if (++wrongCodes_ % 3 == 0) {
    const int minutes = 1 << std::min(wrongCodes_ / 3, 12);
    bool ok = false;
    shared::DateTime until = parseStamp(stamp, ok);
    until.value += minutes / 1440.0;
    lockedUntil_ = shared::formatDateTime("yyyymmddhhnnss", until);
    return 2;
  }
  return 1;
}

// Answers session|code|cccc|message||, where cccc is the rejection number zero-padded to four
// digits (999 would become 0999). Any '|' in the message becomes '/' so the field count stays
// fixed.
std::string SatUnit::rejected(int session, const char* code, const Rejection& r) {
  std::string message = r.detail.empty() ? fiscal::cfe::rejectionMessage(r.code, r.item) : r.detail;
  message = shared::replaceAll(message, "|", "/");
  char cccc[8];
  std::snprintf(cccc, sizeof cccc, "%04d", r.code);
  return answer(session, std::to_string(session) + "|" + code + "|" + cccc + "|" + message + "||");
}

// Checks run in a fixed order, and the first failure fills r with its number and item position (0
// when no item applies), so a sale with several faults reports only the earliest.
bool SatUnit::validateSale(const std::string& sent, CfeDocument& doc, Rejection& r) {
  const std::string input = utf8Input(sent);
  std::string error;
  if (!fiscal::cfe::readInput(input, doc, error) || doc.cancellation) {
    r = {1999, 0, "Rejeição: Erro não identificado (" + (error.empty() ? std::string("CFe esperado") : error) + ")"};
    return false;
  }
  const std::string& v = doc.versaoDadosEnt;
  if (!fiscal::cfe::knownLayout(v)) return r = {1004, 0, {}}, false;
  if (!cnpjValid(doc.softwareHouseCnpj)) return r = {1224, 0, {}}, false;
  if (!associatedSignAC_.empty() && doc.signAC != associatedSignAC_) return r = {1222, 0, {}}, false;
  if (!cnpjValid(doc.emitCnpj)) return r = {1207, 0, {}}, false;
  if (!settings_.issuerCnpj.empty() && doc.emitCnpj != settings_.issuerCnpj) return r = {1203, 0, {}}, false;
  if (doc.emitIE.empty()) return r = {1229, 0, {}}, false;
  // Only an 11- or 14-character destination is checked here; any other length, including none,
  // passes this step. A CNPJ destination must also differ from the issuer's.
  if (doc.destCnpjCpf.size() == 14 && (!cnpjValid(doc.destCnpjCpf) || doc.destCnpjCpf == doc.emitCnpj))
    return r = {1235, 0, {}}, false;
  if (doc.destCnpjCpf.size() == 11 && !cpfValid(doc.destCnpjCpf)) return r = {1237, 0, {}}, false;
  // Origin may run from 0 to 8 in layout 008 and from 0 to 7 otherwise.
  const int maxOrig = v == fiscal::cfe::kLayout008 ? 8 : 7;
  for (size_t i = 0; i < doc.items.size(); ++i) {
    const CfeItem& it = doc.items[i];
    const int n = static_cast<int>(i + 1);
    // Items must be numbered 1, 2, 3 in order; any gap or swap rejects with 1019.
    if (it.nItem != n) return r = {1019, 0, {}}, false;
    if (shared::trim(it.cProd).empty()) return r = {1459, n, {}}, false;
    if (shared::trim(it.xProd).empty()) return r = {1461, n, {}}, false;
    if (it.CFOP.size() != 4 || it.CFOP[0] != '5') return r = {1462, n, {}}, false;
    if (shared::trim(it.uCom).empty()) return r = {1463, n, {}}, false;
    if (it.orig < 0 || it.orig > maxOrig) return r = {1471, n, {}}, false;
    // Simples Nacional items accept CSOSN 900, 102, 300 and 500, plus 400 in any layout except
    // 006. Other items accept CST 00, 20, 90, 40, 41 and 60, plus 50 only in layout 006.
    if (it.simplesNacional) {
      if (it.csosn == "900") {
      } else if (!(oneOf(it.csosn, {"102", "300", "500"}) || (it.csosn == "400" && v != fiscal::cfe::kLayout006))) {
        return r = {1476, n, {}}, false;
      }
    } else if (!oneOf(it.cst, {"00", "20", "90", "40", "41", "60"}) && !(it.cst == "50" && v == fiscal::cfe::kLayout006)) {
      return r = {oneOf(it.cst, {"00", "20", "90"}) ? 1472 : 1475, n, {}}, false;
    }
    if (!oneOf(it.pisCst, {"01", "02", "05", "03", "04", "06", "07", "08", "09", "49", "99"}))
      return r = {1486, n, {}}, false;
    if (!oneOf(it.cofinsCst, {"01", "02", "05", "03", "04", "06", "07", "08", "09", "49", "99"}))
      return r = {1498, n, {}}, false;
  }
  for (const auto& p : doc.payments) {
    if (!oneOf(p.cMP, {"01", "02", "03", "04", "05", "10", "11", "12", "13", "15", "16", "17", "18", "19", "90", "99"}))
      return r = {1527, 0, {}}, false;
    if (p.vMP.units() <= 0) return r = {1528, 0, {}}, false;
  }
  // Schema validation runs last, on the UTF-8 text. Newlines in its error become spaces so the
  // answer stays on one line.
  if (!fiscal::cfe::validateInput(input, error)) {
    r = {1999, 0, "Rejeição: Erro não identificado (" + shared::replaceAll(error, "\n", " ") + ")"};
    return false;
  }
  return true;
}

// Fills the computed values of a validated sale: each item's vProd from quantity times unit price
// (the last multiply argument is set when indRegra is 'T'), its net base, its share of the
// subtotal adjustment, its vItem and its taxes, then the document totals and the change.
void SatUnit::computeSale(CfeDocument& doc) const {
  using fiscal::cfe::multiply;
  using fiscal::cfe::mulDiv;
  Amount baseSum;
  std::vector<Amount> bases;
  for (CfeItem& it : doc.items) {
    it.vProd = multiply(it.qCom, it.vUnCom, 2, it.indRegra == 'T');
    bases.push_back(it.vProd - it.vDesc + it.vOutro);
    baseSum += bases.back();
  }
  // The subtotal adjustment is shared in proportion to each item's net value; what the
  // rounding leaves goes to the largest share.
  const Amount adjustment = doc.vDescSubtot.isZero() ? doc.vAcresSubtot : doc.vDescSubtot;
  // Example: a 1.00 discount over three items of net 3.00 each gives 0.33 apiece, 0.99 in all.
  // With equal shares, index 0 stays the largest, so the first item takes the 0.01 left over and
  // carries 0.34. With no adjustment, or a base sum that is not positive, every share stays zero.
  std::vector<Amount> shares(doc.items.size());
  if (!adjustment.isZero() && baseSum.units() > 0) {
    Amount given;
    size_t largest = 0;
    for (size_t i = 0; i < shares.size(); ++i) {
      shares[i] = mulDiv(adjustment, bases[i], baseSum, 2);
      given += shares[i];
      if (shares[i] > shares[largest]) largest = i;
    }
    shares[largest] += adjustment - given;
  }
  doc.vProd = doc.vDesc = doc.vOutro = doc.vICMS = doc.vPIS = doc.vCOFINS = doc.vCFe = Amount();
  for (size_t i = 0; i < doc.items.size(); ++i) {
    CfeItem& it = doc.items[i];
    // A discount takes precedence: when one is present the shares are discounts and any surcharge
    // is ignored; otherwise the shares are surcharges.
    it.vRatDesc = doc.vDescSubtot.isZero() ? Amount() : shares[i];
    it.vRatAcr = doc.vDescSubtot.isZero() ? shares[i] : Amount();
    it.vItem = bases[i] - it.vRatDesc + it.vRatAcr;
    // ICMS is computed only for CSOSN 900 or CST 00, 20 and 90; every other item keeps a zero
    // ICMS.
    const bool taxed = it.simplesNacional ? it.csosn == "900" : oneOf(it.cst, {"00", "20", "90"});
    it.vICMS = taxed ? mulDiv(it.vItem, it.pICMS, Amount::fromUnits(100 * 10000), 2) : Amount();
    const bool pisByQuantity = it.pisCst == "03";
    // PIS and COFINS are computed as base times rate only for CST 01, 02, 05, 03 and 99; every
    // other CST leaves them zero.
    it.pisV = oneOf(it.pisCst, {"01", "02", "05", "03", "99"}) ? multiply(it.pisVBC, it.pisP, 2) : Amount();
    it.cofinsV = oneOf(it.cofinsCst, {"01", "02", "05", "03", "99"}) ? multiply(it.cofinsVBC, it.cofinsP, 2) : Amount();
    (void)pisByQuantity;
    doc.vProd += it.vProd;
    doc.vDesc += it.vDesc;
    doc.vOutro += it.vOutro;
    doc.vICMS += it.vICMS;
    doc.vPIS += it.pisV;
    doc.vCOFINS += it.cofinsV;
    doc.vCFe += it.vItem;
  }
  Amount paid;
  for (const auto& p : doc.payments) paid += p.vMP;
  // Change is the amount paid beyond vCFe. An underpayment leaves it zero here, and the caller
  // then rejects the sale.
  doc.vTroco = paid > doc.vCFe ? paid - doc.vCFe : Amount();
}

// Sets the fields the unit owns, composes the access key and the QR signature, and returns the
// signed XML. An empty result is what callers turn into an unknown-error answer. Every call
// advances random_ and lastNumber_.
std::string SatUnit::finishDocument(CfeDocument& doc) {
  const std::string stamp = now();
  doc.versao = fiscal::cfe::kLayout008;
  doc.versaoSB = "010000";
  doc.cUF = settings_.cUF;
  doc.mod = 59;
  // A linear congruential step on random_; the result modulo 1000000 gives a cNF of up to six
  // digits.
  doc.cNF = static_cast<int>((random_ = random_ * 1664525u + 1013904223u) % 1000000u);
  doc.nserieSAT = settings_.serial;
  // After 999999 the next number is 1 (999999 % 999999 + 1). Starting from -1 gives -1 % 999999 +
  // 1 = 0, which testeFimAFim relies on.
  doc.nCFe = lastNumber_ = lastNumber_ % 999999 + 1;
  doc.dEmi = stamp.substr(0, 8);
  doc.hEmi = stamp.substr(8, 6);
  doc.tpAmb = settings_.tpAmb;
  doc.emitXNome = settings_.issuerName;
  doc.emitAddress = {"RUA DO TESTE", "100", "", "CENTRO", "SAO PAULO", "01001000", ""};
  doc.obsFisco = {{"xCampo1", "xTexto1"}};
  doc.key = fiscal::cfe::composeCfeKey(doc.cUF, doc.dEmi, doc.emitCnpj, doc.nserieSAT, doc.nCFe, doc.cNF);
  doc.cDV = doc.key.empty() ? 0 : doc.key.back() - '0';
  // The QR signature covers the key, the stamp, the total with two decimals and the destination,
  // joined by '|'.
  doc.assinaturaQRCODE = signer_.signBase64(doc.key + "|" + stamp + "|" + doc.vCFe.format(2) + "|" + doc.destCnpjCpf);
  return signer_.signCfe(fiscal::cfe::writeCfe(doc), doc.id());
}

// Order of the fields after the message: base64 signed XML, emission stamp, document id, total,
// destination, QR signature.
std::string SatUnit::successFields(const CfeDocument& doc, const std::string& signedXml) const {
  return base64Encode(signedXml) + "|" + doc.dEmi + doc.hEmi + "|" + doc.id() + "|" + doc.vCFe.format(2) + "|" +
         doc.destCnpjCpf + "|" + doc.assinaturaQRCODE;
}

// The first failure answers, in this order: session range, replay, activation, code, taxpayer
// block, signer, input, payment, limit. Only after signing succeeds does the sale replace
// lastSale_, lastKey_ and lastFiscalAnswer_, so a rejected sale leaves the previous one
// cancellable.
std::string SatUnit::enviarDadosVenda(int session, const std::string& code, const std::string& input) {
  log_.push_back(now() + "|AC-SAT|info|EnviarDadosVenda sessao " + std::to_string(session));
  const std::string s = std::to_string(session);
  if (!sessionValid(session)) return answer(session, s + "|06099|0000|Erro desconhecido na emissão||");
  // The replay comes before the code check and uses no number. A session whose stored answer was
  // not a 06000 success is processed again.
  if (auto found = sessions_.find(session); found != sessions_.end() && found->second.find("|06000|") != std::string::npos)
    return answer(session, found->second);  // a repeated session: the same CF-e again
  if (!settings_.activated) return answer(session, s + "|06002|0000|SAT ainda não ativado||");
  const int codeState = checkCode(code);
  if (codeState == 2) return answer(session, s + "|06009|0000|SAT bloqueado, código de ativação incorreto||");
  if (codeState == 1) return answer(session, s + "|06001|0000|Código de ativação inválido||");
  if (blockedByTaxpayer_) return answer(session, s + "|06006|0000|SAT bloqueado pelo contribuinte||");
  if (!signer_.ready()) return answer(session, s + "|06099|0000|Erro desconhecido na emissão: " + signerError_ + "||");
  CfeDocument doc;
  Rejection r;
  if (!validateSale(input, doc, r)) return rejected(session, "06010", r);
  computeSale(doc);
  Amount paid;
  for (const auto& p : doc.payments) paid += p.vMP;
  // Payment can only be checked after computeSale, because vCFe is unknown until then.
  if (paid < doc.vCFe) return rejected(session, "06010", {1408, 0, {}});
  Amount limit;
  // An empty or unparseable limit setting means no ceiling; the limit uses '.' as its decimal
  // separator.
  if (fiscal::cfe::parseMoney(settings_.limit, '.', limit) && doc.vCFe > limit)
    return rejected(session, "06010", {1409, 0, {}});
  const std::string signedXml = finishDocument(doc);
  if (signedXml.empty()) return answer(session, s + "|06099|0000|Erro desconhecido na emissão||");
  // The emission stamp kept here starts the 30-minute cancellation window.
  lastSale_ = std::make_unique<SaleRecord>(SaleRecord{doc, doc.dEmi + doc.hEmi, false});
  lastKey_ = doc.key;
  lastFiscalAnswer_ = s + "|06000|0000|" + kSaleOk + "|||" + successFields(doc, signedXml);
  return answer(session, lastFiscalAnswer_);
}

// Cancels only the latest sale. The input must read as a cancellation and pass the schema, the key
// argument must be CFe followed by chCanc, chCanc must equal lastKey_, and the sale must be
// uncancelled and at most 1800 seconds old. After a cancellation, lastKey_ holds the
// cancellation's key, so a repeat request for the same sale fails the lastKey_ test.
std::string SatUnit::cancelarUltimaVenda(int session, const std::string& code, const std::string& key,
                                         const std::string& sent) {
  const std::string input = utf8Input(sent);
  log_.push_back(now() + "|AC-SAT|info|CancelarUltimaVenda sessao " + std::to_string(session));
  const std::string s = std::to_string(session);
  if (!sessionValid(session)) return answer(session, s + "|07099|0000|Erro desconhecido no cancelamento||");
  const int codeState = checkCode(code);
  if (codeState == 2) return answer(session, s + "|07006|0000|SAT bloqueado, código de ativação incorreto||");
  if (codeState == 1) return answer(session, s + "|07001|0000|Código ativação inválido||");
  if (blockedByTaxpayer_) return answer(session, s + "|07003|0000|SAT bloqueado pelo contribuinte||");
  CfeDocument in;
  std::string error;
  if (!fiscal::cfe::readInput(input, in, error) || !in.cancellation)
    return rejected(session, "07007", {1999, 0, "Rejeição: Erro não identificado (" + (error.empty() ? std::string("CFeCanc esperado") : error) + ")"});
  if (!fiscal::cfe::validateInput(input, error))
    return rejected(session, "07007", {1999, 0, "Rejeição: Erro não identificado (" + shared::replaceAll(error, "\n", " ") + ")"});
  if (key != "CFe" + in.chCanc)
    return rejected(session, "07007", {1270, 0, "Rejeição: Chave de acesso do CFe a ser cancelado inválido"});
  if (!lastSale_ || in.chCanc != lastKey_)
    return rejected(session, "07007", {1412, 0, "Rejeição: CFe de cancelamento não corresponde a um CFe emitido nos 30 minutos anteriores ao pedido de cancelamento"});
  if (lastSale_->cancelled)
    return rejected(session, "07007", {1218, 0, "Rejeição: Chave de acesso do CF-e-SAT já consta como cancelado"});
  // With a pinned clock setting, both stamps are equal, so this window never runs out.
  if (secondsBetween(lastSale_->answerTimestamp, now()) > 30 * 60)
    return rejected(session, "07007", {1210, 0, "Rejeição: Intervalo de tempo entre a emissão do CF-e a ser cancelado e a emissão do respectivo CF-e de cancelamento é maior que 30 (trinta) minutos."});
  const CfeDocument& sale = lastSale_->doc;
  // An empty destination in the request skips this comparison. A mismatch answers 1232 for a
  // 14-character CNPJ and 1233 otherwise.
  if (!in.destCnpjCpf.empty() && in.destCnpjCpf != sale.destCnpjCpf)
    return rejected(session, "07007", {in.destCnpjCpf.size() == 14 ? 1232 : 1233, 0,
                                        "Rejeição: CPF/CNPJ do destinatário do CF-e de cancelamento diferente daquele do CF-e a ser cancelado."});
  // Issuer, destination and total come from the stored sale; only the software-house CNPJ, AC
  // signature and register number come from the request.
  CfeDocument doc;
  doc.cancellation = true;
  doc.chCanc = sale.key;
  doc.saleDEmi = sale.dEmi;
  doc.saleHEmi = sale.hEmi;
  doc.softwareHouseCnpj = in.softwareHouseCnpj;
  doc.signAC = in.signAC;
  doc.numeroCaixa = in.numeroCaixa;
  doc.emitCnpj = sale.emitCnpj;
  doc.emitIE = sale.emitIE;
  doc.emitIM = sale.emitIM;
  doc.destCnpjCpf = sale.destCnpjCpf;
  doc.vCFe = sale.vCFe;
  const std::string signedXml = finishDocument(doc);
  if (signedXml.empty()) return answer(session, s + "|07099|0000|Erro desconhecido no cancelamento||");
  lastSale_->cancelled = true;
  lastKey_ = doc.key;
  lastFiscalAnswer_ = s + "|07000|0000|" + kCancelOk + "|||" + successFields(doc, signedXml);
  return answer(session, lastFiscalAnswer_);
}

// Activation is accepted only while the unit is unactivated. It needs a subcommand from 1 to 3, a
// code of 8 to 32 characters and a valid CNPJ, which then replace the stored settings. A cUF of 0
// or less keeps the configured one.
std::string SatUnit::ativarSAT(int session, int subCommand, const std::string& code, const std::string& cnpj, int cUF) {
  const std::string s = std::to_string(session);
  log_.push_back(now() + "|AC-SAT|info|AtivarSAT sessao " + s);
  if (!sessionValid(session)) return answer(session, s + "|04099|Erro desconhecido na ativação||");
  if (settings_.activated) return answer(session, s + "|04003|SAT já ativado||");
  if (subCommand < 1 || subCommand > 3 || code.size() < 8 || code.size() > 32 || !cnpjValid(cnpj))
    return answer(session, s + "|04002|SEFAZ não reconhece este SAT (CNPJ inválido)||");
  settings_.activated = true;
  settings_.activationCode = code;
  settings_.issuerCnpj = cnpj;
  if (cUF > 0) settings_.cUF = cUF;
  return answer(session, s + "|04000|Ativado corretamente||");
}

// The certificate text is ignored; only the code is checked.
std::string SatUnit::comunicarCertificado(int session, const std::string& code, const std::string&) {
  const std::string s = std::to_string(session);
  if (checkCode(code) != 0) return answer(session, s + "|05001|Código de ativação inválido||");
  return answer(session, s + "|05000|Certificado transmitido com sucesso||");
}

std::string SatUnit::consultarSAT(int session) {
  const std::string s = std::to_string(session);
  log_.push_back(now() + "|AC-SAT|info|ConsultarSAT sessao " + s);
  if (!sessionValid(session)) return answer(session, s + "|08099|Erro desconhecido||");
  return answer(session, s + "|08000|SAT em operação||");
}

// Validates and signs like a sale, but the answer carries number 000000 and nothing is stored in
// lastSale_. Any validation failure answers 09099 without the rejection detail.
std::string SatUnit::testeFimAFim(int session, const std::string& code, const std::string& input) {
  const std::string s = std::to_string(session);
  if (checkCode(code) != 0) return answer(session, s + "|09001|Código ativação inválido||");
  CfeDocument doc;
  Rejection r;
  if (!validateSale(input, doc, r)) return answer(session, s + "|09099|Erro desconhecido||");
  computeSale(doc);
  // finishDocument writes into lastNumber_, so the previous count is saved and restored to keep
  // the sale sequence unbroken.
  const int keep = lastNumber_;
  lastNumber_ = -1;  // numbered 000000
  const std::string signedXml = finishDocument(doc);
  lastNumber_ = keep;
  return answer(session, s + "|09000|Emitido com sucesso|||" + base64Encode(signedXml) + "|" + doc.dEmi + doc.hEmi +
                             "|000000|" + doc.id());
}

// Network, memory and firmware fields are fixed texts. lastKey_ and the last sale stamp are empty
// before any sale, and the final state is 2 when the taxpayer has blocked the unit and 0
// otherwise.
std::string SatUnit::consultarStatusOperacional(int session, const std::string& code) {
  const std::string s = std::to_string(session);
  log_.push_back(now() + "|AC-SAT|info|ConsultarStatusOperacional sessao " + s);
  if (!sessionValid(session)) return answer(session, s + "|10099|Erro desconhecido||");
  if (checkCode(code) != 0) return answer(session, s + "|10001|Código de ativação inválido||");
  const std::string stamp = now();
  const std::string zeros(44, '0');
  const std::string lastStamp = lastSale_ ? lastSale_->answerTimestamp : "";
  const char* state = blockedByTaxpayer_ ? "2" : "0";
  return answer(session, s + "|10000|Resposta com Sucesso|||" + settings_.serial +
                             "|DHCP|192.168.000.010|00:11:22:33:44:55|255.255.255.000|192.168.000.001|"
                             "192.168.000.001|000.000.000.000|CONECTADO|ALTO|4 GB|1 MB|" +
                             stamp + "|01.00.00|00.08|" + lastKey_ + "|" + zeros + "|" + zeros + "|" + lastStamp +
                             "|" + stamp + "|20240101|20290101|" + state);
}

// Replays the answer stored for the asked session, which answer() keeps for the last 100 calls.
// Stored answers containing |11, as this query's own answers do, count as missing.
std::string SatUnit::consultarNumeroSessao(int session, const std::string& code, int asked) {
  const std::string s = std::to_string(session);
  if (checkCode(code) != 0) return answer(session, s + "|11001|Código de ativação inválido||");
  auto found = sessions_.find(asked);
  if (found == sessions_.end() || found->second.find("|11") != std::string::npos)
    return answer(session, s + "|11003|Sessão não existe||");
  return answer(session, found->second);
}

std::string SatUnit::configurarInterfaceDeRede(int session, const std::string& code, const std::string& config) {
  const std::string s = std::to_string(session);
  log_.push_back(now() + "|AC-SAT|info|ConfigurarInterfaceDeRede sessao " + s);
  if (!sessionValid(session)) return answer(session, s + "|12097|Número de sessão inválido||");
  // The code 00000000 bypasses checkCode; any other wrong code also counts toward the lock.
  if (code != "00000000" && checkCode(code) != 0) return answer(session, s + "|12001|Código de ativação inválido||");
  fiscal::nfe::xml::Doc doc = fiscal::nfe::xml::parse(config);
  // The only requirement is parseable XML whose root element is config; nothing from it is stored.
  if (!doc || !fiscal::nfe::xml::named(xmlDocGetRootElement(doc.get()), "config"))
    return answer(session, s + "|12002|Dados fora do padrão a ser informado||");
  return answer(session, s + "|12000|Rede Configurada com Sucesso||");
}

std::string SatUnit::associarAssinatura(int session, const std::string& code, const std::string& cnpjValue,
                                        const std::string& signature) {
  const std::string s = std::to_string(session);
  log_.push_back(now() + "|AC-SAT|info|AssociarAssinatura sessao " + s);
  if (!sessionValid(session)) return answer(session, s + "|13097|0000|Número de sessão inválido||");
  if (checkCode(code) != 0) return answer(session, s + "|13001|0000|Código de ativação inválido||");
  // The 28 digits are read as two 14-digit CNPJs, and the second half must match the issuer. The
  // stored signature then becomes the signAC that validateSale demands.
  if (cnpjValue.size() != 28 || !allDigits(cnpjValue) || signature.empty())
    return answer(session, s + "|13003|0000|Assinatura fora do padrão especificado||");
  if (!settings_.issuerCnpj.empty() && cnpjValue.substr(14) != settings_.issuerCnpj)
    return answer(session, s + "|13007|0000|CNPJ do contribuinte difere daquele constante da parametrização de uso||");
  associatedSignAC_ = signature;
  return answer(session, s + "|13000|0000|Assinatura do AC Registrada||");
}

std::string SatUnit::atualizarSoftwareSAT(int session, const std::string& code) {
  const std::string s = std::to_string(session);
  if (checkCode(code) != 0) return answer(session, s + "|14001|Código de ativação inválido||");
  return answer(session, s + "|14000|Software Atualizado com Sucesso||");
}

// The log lines are joined with newlines and returned base64-encoded; answer() drops the oldest
// 500 once there are more than 1000.
std::string SatUnit::extrairLogs(int session, const std::string& code) {
  const std::string s = std::to_string(session);
  if (checkCode(code) != 0) return answer(session, s + "|15001|Código de ativação inválido||");
  std::string text;
  for (const std::string& line : log_) text += line + "\n";
  return answer(session, s + "|15000|Transferência completa|||" + base64Encode(text));
}

std::string SatUnit::bloquearSAT(int session, const std::string& code) {
  const std::string s = std::to_string(session);
  if (checkCode(code) != 0) return answer(session, s + "|16001|Código de ativação inválido||");
  // This flag is what sales and cancellations test. Blocking twice answers 16002, and unblocking
  // an unblocked unit answers 17005.
  if (blockedByTaxpayer_) return answer(session, s + "|16002|Equipamento SAT já está bloqueado||");
  blockedByTaxpayer_ = true;
  return answer(session, s + "|16000|Equipamento SAT bloqueado com sucesso||");
}

std::string SatUnit::desbloquearSAT(int session, const std::string& code) {
  const std::string s = std::to_string(session);
  if (checkCode(code) != 0) return answer(session, s + "|17001|Código de ativação inválido||");
  if (!blockedByTaxpayer_) return answer(session, s + "|17005|SAT já desbloqueado||");
  blockedByTaxpayer_ = false;
  return answer(session, s + "|17000|Equipamento SAT desbloqueado com sucesso||");
}

std::string SatUnit::trocarCodigoDeAtivacao(int session, const std::string& code, int option,
                                            const std::string& newCode, const std::string& confirmation) {
  const std::string s = std::to_string(session);
  // Any option other than 1 gets the same answer as a wrong code.
  if (option != 1 || checkCode(code) != 0) return answer(session, s + "|18001|Código de ativação inválido||");
  // The new code must match its confirmation and have 8 to 32 characters, the same range
  // activation accepts.
  if (newCode != confirmation || newCode.size() < 8 || newCode.size() > 32)
    return answer(session, s + "|18099|Erro desconhecido||");
  settings_.activationCode = newCode;
  return answer(session, s + "|18000|Código de ativação alterado com sucesso||");
}

std::string SatUnit::consultarUltimaSessaoFiscal(int session, const std::string& code) {
  const std::string s = std::to_string(session);
  if (checkCode(code) != 0) return answer(session, s + "|19001|Código de ativação inválido||");
  // Replays the latest sale or cancellation answer; before either exists, it answers 19003.
  if (lastFiscalAnswer_.empty()) return answer(session, s + "|19003|Não existe sessão fiscal||");
  return answer(session, lastFiscalAnswer_);
}

}  // namespace sim::sat
