// Typed reads of the pre-document as the builders use them, on top of iniReadValue, and the
// small conversions they share. Internal to the builders.
#pragma once

#include <string>
#include <string_view>

#include "fiscal/nfe/amount.h"
#include "fiscal/nfe/document.h"
#include "fiscal/predoc/builders.h"
#include "shared/datetime.h"
#include "shared/ini_file.h"

namespace fiscal::predoc::detail {

class PreDoc {
public:
  PreDoc(const shared::IniFile& ini, const BuildContext& ctx) : ini_(ini), ctx_(ctx) {}

  // "C": trimmed text; maxLength > 0 keeps at most that many characters.
  std::string text(std::string_view section, std::string_view key, int index = 0,
                   std::string_view fallback = {}, int maxLength = 0) const;
  // "N" as a double.
  double real(std::string_view section, std::string_view key, int index = 0) const;
  // "N" rounded to 4 decimals. A number too large for the model's amounts throws.
  fiscal::nfe::Amount amount(std::string_view section, std::string_view key, int index = 0) const;
  // "I" as a 32-bit integer.
  int integer(std::string_view section, std::string_view key, int index = 0, int fallback = 0) const;
  // "N" rounded to the nearest 32-bit integer (ties to even); out of range gives 0.
  int integerOfNumber(std::string_view section, std::string_view key, int index = 0) const;
  // "D" / "DT"; day zero when absent or not a date.
  shared::DateTime date(std::string_view section, std::string_view key, int index = 0) const;
  shared::DateTime dateTime(std::string_view section, std::string_view key, int index = 0) const;
  // A CEP: its digits ("01310-100", "01.310-100" -> 1310100). More than eight digits is a
  // number written with decimals ("1310100,00"), read as one; 0 when neither fits.
  int cep(std::string_view section, std::string_view key, int index = 0) const;

  const BuildContext& ctx() const { return ctx_; }
  const shared::IniFile& ini() const { return ini_; }

private:
  const shared::IniFile& ini_;
  const BuildContext& ctx_;
};

// A double rounded to the ten-thousandth, as the running totals keep them; throws when it
// does not fit.
fiscal::nfe::Amount toAmount(double value, std::string_view what);
// Nearest 32-bit integer (ties to even); 0 when not finite or out of range.
int roundToInt32(double value);

// Day zero stays unset.
fiscal::nfe::Timestamp toTimestamp(shared::DateTime dt);
fiscal::nfe::Date toDate(shared::DateTime dt);

// Throws InvalidCodeError("Valor string inválido para " + type + ": " + value).
[[noreturn]] void invalidCode(std::string_view type, std::string_view value);
// value when it is one of the codes (exact comparison), else invalidCode.
std::string checkedCode(std::string_view value, std::initializer_list<std::string_view> codes,
                        std::string_view type);

bool isOneOf(std::string_view value, std::initializer_list<std::string_view> codes);
bool isOneOfIgnoreCase(std::string_view value, std::initializer_list<std::string_view> codes);

// A CNPJ, CPF or access key as the layout takes it. The ERP writes "98.765.432/0001-98" or
// "123.456.789-09" as often as the bare number: blanks and punctuation go, and only the
// digits stay. Letters stay only where the alphanumeric CNPJ has them: in a CNPJ of the form
// [0-9A-Z]{12}[0-9]{2} whose check digits hold, on its own or as positions 7 to 20 of a
// 44-character access key (lower case is taken as upper case). Every CNPJ/CPF and key the
// builders write passes here; the writer tells a CPF (11 characters) from a CNPJ by the
// length of the result.
std::string cleanId(std::string_view text);

// A phone as the layout takes it: formatPhone's area code and number, digits only.
std::string phoneText(std::string_view text);

// The cNF SEFAZ accepts for the document number nNF. The candidate is first brought to its
// last eight digits (sign dropped); when that value is refused (rejection 897: equal to nNF,
// or one of the twenty sequences of fiscal::nfe::isForbiddenCNF), the next value upwards
// that is accepted is taken, 99999999 being followed by 1. The same candidate and number
// always give the same cNF, so a document built again keeps its key.
int acceptedCNF(int candidate, int nNF);

// The NF-e's cNF from its recipient: characters 5 to 8 of the recipient's CNPJ/CPF digits
// followed by characters 1 to 4 (0 without a recipient).
int cnfFromRecipient(const PreDoc& pd);

// The IBS/CBS CST list shared by the document and the notes.
std::string ibsCbsCst(std::string_view value);

}  // namespace fiscal::predoc::detail
