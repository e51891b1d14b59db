/*
 * Holds what the pre-document builders share: BuildContext's clock and switch lookup, PreDoc's
 * typed reads, and free conversions. Each PreDoc read passes the key with a type code ("C", "N",
 * "I", "D", "DT") and the regional settings to iniReadValue, then narrows the returned Value.
 * Non-finite or out-of-range numbers become 0, while amounts too large for the model throw.
 * cleanId, phoneText and the cNF helpers normalise what the ERP writes into what the layout takes.
 */
#include "fiscal/predoc/builder_support.h"

#include <cmath>
#include <cstdint>

#include "fiscal/nfe/access_key.h"
#include "fiscal/predoc/predoc_reader.h"
#include "shared/fiscal_text.h"
#include "shared/text.h"

namespace fiscal::predoc {

shared::DateTime BuildContext::currentMoment() const {
  // A zero value means no fixed moment, so the system clock is read on each call. The fuzz target
  // and tests set now to get repeatable runs.
  return now.value != 0 ? now : shared::nowLocal();
}

bool setSwitch(BuildContext& ctx, std::string_view name, bool on) {
  struct Entry {
    std::string_view name;
    bool BuildContext::*member;
  };
  // Each setting name maps to a pointer-to-member, so a match writes that BuildContext field.
  // versaoQrCode has no entry, so "CFG_VersaoQrCode" gives false.
  static constexpr Entry kSwitches[] = {
      {"CFG_DupAjustaData", &BuildContext::dupAjustaData},
      {"CFG_NaoGeraCobranca", &BuildContext::naoGeraCobranca},
      {"CFG_ICMSEfetivo", &BuildContext::icmsEfetivo},
      {"CFG_AtivaIBSCBS", &BuildContext::ativaIBSCBS},
      {"CFG_AtivaDFeRefItem", &BuildContext::ativaDFeRefItem},
      {"CFG_AtivaProdLiq", &BuildContext::ativaProdLiq},
      {"CFG_AtivaIEEntrega", &BuildContext::ativaIEEntrega},
      {"CFG_AtivaTroco", &BuildContext::ativaTroco},
      {"DCO", &BuildContext::dco},
  };
  for (const Entry& e : kSwitches) {
    // Both sides are upper-cased, so "cfg_ativaibscbs" reaches ativaIBSCBS.
    if (shared::upperCase(e.name) == shared::upperCase(name)) {
      ctx.*e.member = on;
      return true;
    }
  }
  return false;
}

}  // namespace fiscal::predoc

namespace fiscal::predoc::detail {

namespace {
// The model's amounts are int64 ten-thousandths; keep well inside them.
constexpr double kAmountLimit = 1e14;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isDigits(std::string_view s) {
  for (char c : s)
    if (!isDigit(c)) return false;
  return true;
}

// [0-9A-Z]{12}[0-9]{2} with both check digits right.
// (A character outside [0-9A-Z] makes the check digit -1, which no digit matches.)
bool isAlphanumericCnpj(std::string_view c) {
  // substr(0, 13) includes the first check digit, so the second check digit covers it too.
  return c.size() == 14 && c[12] - '0' == fiscal::nfe::mod11CheckDigit(c.substr(0, 12)) &&
         c[13] - '0' == fiscal::nfe::mod11CheckDigit(c.substr(0, 13));
}
}  // namespace

std::string PreDoc::text(std::string_view section, std::string_view key, int index,
                         std::string_view fallback, int maxLength) const {
  // The fallback goes in as a text Value, and whatever Value comes back is turned into text.
  return iniReadValue(ini_, section, key, "C", shared::Value(std::string(fallback)), index, maxLength,
                      ctx_.regional)
      .toText();
}

double PreDoc::real(std::string_view section, std::string_view key, int index) const {
  const shared::Value v = iniReadValue(ini_, section, key, "N", shared::Value(0.0), index, 0, ctx_.regional);
  // An integer Value is widened to double. NaN or infinity becomes 0, so callers never see a
  // non-finite number.
  const double d = v.isDouble() ? std::get<double>(v.storage()) : static_cast<double>(v.toInt());
  return std::isfinite(d) ? d : 0.0;
}

fiscal::nfe::Amount PreDoc::amount(std::string_view section, std::string_view key, int index) const {
  // The indexed key name labels the error when toAmount refuses the value.
  return toAmount(real(section, key, index), indexedKey(key, index));
}

int PreDoc::integer(std::string_view section, std::string_view key, int index, int fallback) const {
  const shared::Value v = iniReadValue(ini_, section, key, "I", shared::Value(fallback), index, 0, ctx_.regional);
  // Any Value that is not an integer becomes 0. The int64 is narrowed to int by the cast.
  return static_cast<int>(v.isInt() ? std::get<int64_t>(v.storage()) : 0);
}

int PreDoc::integerOfNumber(std::string_view section, std::string_view key, int index) const {
  // The key is read as "N", not "I", so decimals are accepted and rounded.
  return roundToInt32(real(section, key, index));
}

shared::DateTime PreDoc::date(std::string_view section, std::string_view key, int index) const {
  const shared::Value v = iniReadValue(ini_, section, key, "D", shared::Value(shared::DateTime{}), index, 0,
                                       ctx_.regional);
  // Any result that is not a date gives day zero, which toDate and toTimestamp keep unset.
  return v.isDate() ? std::get<shared::DateTime>(v.storage()) : shared::DateTime{};
}

shared::DateTime PreDoc::dateTime(std::string_view section, std::string_view key, int index) const {
  const shared::Value v = iniReadValue(ini_, section, key, "DT", shared::Value(shared::DateTime{}), index, 0,
                                       ctx_.regional);
  return v.isDate() ? std::get<shared::DateTime>(v.storage()) : shared::DateTime{};
}

int PreDoc::cep(std::string_view section, std::string_view key, int index) const {
  // Punctuation goes first: "01.310-100" keeps 01310100, and stoi drops the leading zero, giving
  // 1310100.
  const std::string digits = shared::onlyDigits(text(section, key, index));
  if (digits.empty()) return 0;
  // Eight digits at most stay below 10^8, so stoi fits in int.
  if (digits.size() <= 8) return std::stoi(digits);
  // Nine or more digits mean a number with decimals. "1310100,00" has digits 131010000, so the key
  // is read again as a number with the regional settings, giving 1310100.
  const int n = integerOfNumber(section, key, index);
  return n > 0 && n <= 99999999 ? n : 0;
}

std::string cleanId(std::string_view text) {
  // Every character other than an ASCII letter or digit is dropped. Lower case is moved to upper
  // case by subtracting 32.
  std::string kept;  // digits and letters, the letters in upper case
  bool letters = false;
  for (char c : text) {
    if (isDigit(c)) {
      kept += c;
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      kept += static_cast<char>(c >= 'a' ? c - 32 : c);
      letters = true;
    }
  }
  // Without letters the digits are the answer; a valid alphanumeric CNPJ keeps its letters.
  if (!letters || isAlphanumericCnpj(kept)) return kept;
  // A 44-character key keeps its letters only when its first 6 and last 24 characters are digits
  // and characters 7 to 20 form a valid CNPJ: "35260212ABC34501DE35550010000000011000000011"
  // passes.
  if (kept.size() == 44 && isDigits(kept.substr(0, 6)) && isDigits(kept.substr(20)) &&
      isAlphanumericCnpj(kept.substr(6, 14)))
    return kept;
  // Otherwise the letters go: "12ABC34501DE36" fails its check digit and becomes 123450136, and
  // "CPF12345678909" becomes 12345678909.
  return shared::onlyDigits(kept);
}

// The ERP writes "(11) 3456-7890" as often as "1134567890": the punctuation goes first, or
// it would count as part of the number.
std::string phoneText(std::string_view text) {
  const std::string digits = shared::onlyDigits(text);
  if (digits.empty()) return {};
  // formatPhone only ever sees digits, and its punctuated result is stripped again: "(11)
  // 3456-7890" gives "1134567890".
  return shared::onlyDigits(shared::formatPhone(digits));
}

int acceptedCNF(int candidate, int nNF) {
  constexpr long long kLimit = 100000000;  // the layout's cNF has 8 digits
  // The sign is dropped in long long, so INT_MIN negates without overflow. -123456789 becomes
  // 123456789, then 23456789 after % 100000000.
  long long value = candidate < 0 ? -static_cast<long long>(candidate) : candidate;
  value %= kLimit;
  // At most twenty-one values are refused, so the walk is short.
  while (fiscal::nfe::isForbiddenCNF(static_cast<int>(value), nNF)) value = value >= kLimit - 1 ? 1 : value + 1;
  return static_cast<int>(value);
}

int cnfFromRecipient(const PreDoc& pd) {
  const std::string digits = shared::onlyDigits(cleanId(pd.text("Destinatario", "Dest_CNPJCPF")));
  // For digits 12345678000190, characters 5 to 8 are 5678 and 1 to 4 are 1234, so text is
  // 56781234. For "1234" the first slice is empty and text is 1234.
  const std::string text = shared::copyFrom(digits, 5, 4) + shared::copyFrom(digits, 1, 4);
  // No recipient digits gives 0.
  if (text.empty()) return 0;
  long long v = 0;
  // The text holds only digits, taken from onlyDigits, so each ch - '0' is 0 to 9.
  for (char ch : text) v = v * 10 + (ch - '0');
  return static_cast<int>(v);
}

fiscal::nfe::Amount toAmount(double value, std::string_view what) {
  // 1e14 in ten-thousandths is 1e18, below int64's limit of about 9.2e18. NaN is refused here as
  // well, before fromDouble.
  if (!std::isfinite(value) || std::fabs(value) >= kAmountLimit)
    throw std::runtime_error("Valor numérico fora do limite em " + std::string(what));
  return fiscal::nfe::Amount::fromDouble(value);
}

int roundToInt32(double value) {
  if (!std::isfinite(value)) return 0;
  // 2.5 gives 2 and 3.5 gives 4.
  const double r = std::nearbyint(value);  // ties to even in the default rounding mode
  // Range is checked after rounding: 2147483647.4 rounds to INT32_MAX and fits, while 2147483648
  // gives 0.
  if (r < INT32_MIN || r > INT32_MAX) return 0;
  return static_cast<int>(r);
}

fiscal::nfe::Timestamp toTimestamp(shared::DateTime dt) {
  // Day zero means unset, so an absent date leaves the model's default rather than encoding day
  // zero.
  if (dt.value == 0) return {};
  return fiscal::nfe::Timestamp::fromDateTime(dt);
}

fiscal::nfe::Date toDate(shared::DateTime dt) {
  if (dt.value == 0) return {};
  return fiscal::nfe::Date::fromDateTime(dt);
}

void invalidCode(std::string_view type, std::string_view value) {
  throw InvalidCodeError("Valor string inválido para " + std::string(type) + ": " + std::string(value));
}

bool isOneOf(std::string_view value, std::initializer_list<std::string_view> codes) {
  for (std::string_view c : codes)
    if (c == value) return true;
  return false;
}

bool isOneOfIgnoreCase(std::string_view value, std::initializer_list<std::string_view> codes) {
  // "fpdinheiro" matches "fpDinheiro": both sides are upper-cased.
  const std::string upper = shared::upperCase(value);
  for (std::string_view c : codes)
    if (shared::upperCase(c) == upper) return true;
  return false;
}

std::string checkedCode(std::string_view value, std::initializer_list<std::string_view> codes,
                        std::string_view type) {
  // invalidCode never returns, so only a listed value reaches the copy. The empty code passes only
  // where a list holds it.
  if (!isOneOf(value, codes)) invalidCode(type, value);
  return std::string(value);
}

std::string ibsCbsCst(std::string_view value) {
  // The empty string is in the list, so an absent CST passes. Anything else outside it, such as
  // "999", throws with type TCSTIBSCBS.
  return checkedCode(value,
                     {"", "000", "010", "011", "200", "220", "221", "222", "400", "410", "510", "515", "550",
                      "620", "800", "810", "811", "820", "830"},
                     "TCSTIBSCBS");
}

}  // namespace fiscal::predoc::detail
