/*
 * Supports building fiscal documents from a pre-document INI. BuildContext supplies a fixed or
 * current moment and sets its bool switches by name. PreDoc readers turn INI values into text,
 * finite doubles, integers and dates. Converters produce the fiscal model's Amount, Timestamp and
 * Date. Code checks throw InvalidCodeError when a string is outside an allowed list. Unusable
 * numbers read as zero, except amounts, which throw when out of range.
 */
#include "processor/document/builder_support.h"

#include <cmath>
#include <cstdint>

#include "processor/document/predoc_reader.h"
#include "shared/text.h"

namespace document {

shared::DateTime BuildContext::currentMoment() const {
  // A zero now means unset, so the local clock is used. Setting now makes output repeatable.
  return now.value != 0 ? now : shared::nowLocal();
}

// Names match case-insensitively, so "cfg_ativatroco" sets ativaTroco. An unknown name returns
// false and changes nothing. Member pointers let one table write any of the bool fields.
bool setSwitch(BuildContext& ctx, std::string_view name, bool on) {
  struct Entry {
    std::string_view name;
    bool BuildContext::*member;
  };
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
    if (shared::upperCase(e.name) == shared::upperCase(name)) {
      ctx.*e.member = on;
      return true;
    }
  }
  return false;
}

}  // namespace document

namespace document::detail {

namespace {
// The model's amounts are int64 ten-thousandths; keep well inside them.
constexpr double kAmountLimit = 1e14;
}  // namespace

std::string PreDoc::text(std::string_view section, std::string_view key, int index,
                         std::string_view fallback, int maxLength) const {
  return iniReadValue(ini_, section, key, "C", shared::Value(std::string(fallback)), index, maxLength,
                      ctx_.regional)
      .toText();
}

double PreDoc::real(std::string_view section, std::string_view key, int index) const {
  const shared::Value v = iniReadValue(ini_, section, key, "N", shared::Value(0.0), index, 0, ctx_.regional);
  // A value stored as an integer is widened to double. NaN or infinity becomes 0.
  const double d = v.isDouble() ? std::get<double>(v.storage()) : static_cast<double>(v.toInt());
  return std::isfinite(d) ? d : 0.0;
}

fiscal::nfe::Amount PreDoc::amount(std::string_view section, std::string_view key, int index) const {
  // indexedKey names the key in the error that toAmount throws when the value is out of range.
  return toAmount(real(section, key, index), indexedKey(key, index));
}

int PreDoc::integer(std::string_view section, std::string_view key, int index, int fallback) const {
  const shared::Value v = iniReadValue(ini_, section, key, "I", shared::Value(fallback), index, 0, ctx_.regional);
  // A result not held as an integer yields 0.
  return static_cast<int>(v.isInt() ? std::get<int64_t>(v.storage()) : 0);
}

int PreDoc::integerOfNumber(std::string_view section, std::string_view key, int index) const {
  // Reads the value as a number, so "3.6" gives 4.
  return roundToInt32(real(section, key, index));
}

shared::DateTime PreDoc::date(std::string_view section, std::string_view key, int index) const {
  const shared::Value v = iniReadValue(ini_, section, key, "D", shared::Value(shared::DateTime{}), index, 0,
                                       ctx_.regional);
  // A missing or unparsable date gives a zero DateTime, which toTimestamp and toDate map to empty
  // values.
  return v.isDate() ? std::get<shared::DateTime>(v.storage()) : shared::DateTime{};
}

shared::DateTime PreDoc::dateTime(std::string_view section, std::string_view key, int index) const {
  const shared::Value v = iniReadValue(ini_, section, key, "DT", shared::Value(shared::DateTime{}), index, 0,
                                       ctx_.regional);
  return v.isDate() ? std::get<shared::DateTime>(v.storage()) : shared::DateTime{};
}

fiscal::nfe::Amount toAmount(double value, std::string_view what) {
  // The limit 1e14, times 10,000, is 1e18, which stays below the int64 maximum of about 9.22e18.
  if (!std::isfinite(value) || std::fabs(value) >= kAmountLimit)
    throw std::runtime_error("Valor numérico fora do limite em " + std::string(what));
  return fiscal::nfe::Amount::fromDouble(value);
}

int roundToInt32(double value) {
  if (!std::isfinite(value)) return 0;
  const double r = std::nearbyint(value);  // ties to even in the default rounding mode
  // Out-of-range values give 0: 3e9 gives 0, while 2.5 gives 2.
  if (r < INT32_MIN || r > INT32_MAX) return 0;
  return static_cast<int>(r);
}

fiscal::nfe::Timestamp toTimestamp(shared::DateTime dt) {
  // A zero DateTime yields a default-constructed value.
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
  // The comparison is exact and case-sensitive.
  for (std::string_view c : codes)
    if (c == value) return true;
  return false;
}

bool isOneOfIgnoreCase(std::string_view value, std::initializer_list<std::string_view> codes) {
  const std::string upper = shared::upperCase(value);
  for (std::string_view c : codes)
    if (shared::upperCase(c) == upper) return true;
  return false;
}

std::string checkedCode(std::string_view value, std::initializer_list<std::string_view> codes,
                        std::string_view type) {
  // invalidCode always throws, so this line returns only listed codes.
  if (!isOneOf(value, codes)) invalidCode(type, value);
  return std::string(value);
}

// The empty string is in the list, so an absent CST is accepted.
std::string ibsCbsCst(std::string_view value) {
  return checkedCode(value,
                     {"", "000", "010", "011", "200", "220", "221", "222", "400", "410", "510", "515", "550",
                      "620", "800", "810", "811", "820", "830"},
                     "TCSTIBSCBS");
}

}  // namespace document::detail
