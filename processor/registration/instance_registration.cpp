/*
 * Links this terminal and this process to the "FIS" row of ZVCIICFI. registerTerminal stores an ID
 * built from the host name and program folder. writeReference stores the process's time-of-day
 * reference. standing and stillOurs compare the stored reference with the one kept in reference_,
 * which is 0 until writeReference or setReference sets it, so one of them has to run before any
 * check. A database that gives no answer is reported as Unknown or false, never as another
 * instance.
 */
#include "processor/registration/instance_registration.h"

#include "shared/encoding.h"
#include "shared/machine.h"
#include "shared/numbers.h"
#include "shared/regional.h"
#include "shared/scramble.h"
#include "shared/text.h"

namespace dorvane {
namespace {

constexpr const char* kInstanceTaken =
    "O Dorvane foi inicializado em uma nova instancia!\r\nA instancia atual não é mais válida.";

}  // namespace

std::string InstanceRegistration::computeId() const {
  const std::u32string text =
      shared::utf8ToU32(shared::trim(shared::hostName() + "|" + programFolder_));
  std::string digits;
  digits.reserve(text.size() * 3);
  for (size_t i = 0; i < text.size(); ++i)
    digits += shared::numToZeroText(static_cast<double>((text[i] + i + 1) % 1000), 3, 0);
  return shared::base36Pairs(digits, false);
}

std::string InstanceRegistration::readId() {
  std::string id;
  database_.readField("ZVCIICFI", "CFINIDCII", "CFICODCII = " + shared::sqlQuote("FIS"), id, "");
  return id;
}

void InstanceRegistration::writeReference(shared::DateTime now) {
  const shared::CivilTime t = shared::decodeDateTime(now);
  // Milliseconds since midnight: 10:15:30.250 gives ((10*60+15)*60+30)*1000+250 = 36930250. The
  // largest possible value, 86399999, fits in int32_t.
  reference_ = ((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond;
  std::string error;
  if (!database_.update("UPDATE ZVCIICFI SET CFIREFCII = " + std::to_string(reference_) +
                            " WHERE CFICODCII = " + shared::sqlQuote("FIS"),
                        error, false))
    log_(error, LogColour::Red);
}

bool InstanceRegistration::storedReference(long long& reference) {
  std::string stored;
  if (!database_.readField("ZVCIICFI", "CFIREFCII", "CFICODCII = $1", {"FIS"}, stored, "0"))
    return false;
  // A stored value that is not a number becomes -1. It matches no reference writeReference
  // computes, since those start at 0, so the process counts as displaced.
  if (!shared::parseInt(stored, reference)) reference = -1;
  return true;
}

InstanceRegistration::Standing InstanceRegistration::standing() {
  long long reference = -1;
  if (!storedReference(reference)) {
    // No answer is not another instance: the tick ends here and the next one asks again.
    log_("Não foi possível verificar a instância do Dorvane no banco de dados; nova "
         "tentativa no próximo ciclo.",
         LogColour::Red);
    return Standing::Unknown;
  }
  return reference == reference_ ? Standing::Ours : Standing::Displaced;
}

bool InstanceRegistration::stillOurs() {
  long long reference = -1;
  if (!storedReference(reference)) {
    log_("Não foi possível verificar a instância do Dorvane no banco de dados.", LogColour::Red);
    // Unlike standing, no answer from the database also gives false here, but the operator is not
    // told of another instance.
    return false;
  }
  if (reference == reference_) return true;
  tellDisplaced();
  return false;
}

void InstanceRegistration::tellDisplaced() { log_(kInstanceTaken, LogColour::Red, true); }

std::string InstanceRegistration::sqlInsertId(const std::string& code, const std::string& id) {
  return "INSERT INTO ZVCIICFI ( CFICODCII, CFINIDCII ) VALUES ( " + shared::sqlQuote(code) +
         ", " + shared::sqlQuote(id) + " )";
}

std::string InstanceRegistration::sqlUpdateId(const std::string& code, const std::string& id) {
  return "UPDATE ZVCIICFI SET CFINIDCII = " + shared::sqlQuote(id) +
         " WHERE CFICODCII = " + shared::sqlQuote(code);
}

bool InstanceRegistration::registerTerminal() {
  std::string error;
  bool ok = database_.define();
  if (ok) {
    ok = database_.select(database_.qryServer,
                          "SELECT COUNT(1) AS INFO FROM ZVCIICFI WHERE CFICODCII = " +
                              shared::sqlQuote("FIS") + " LIMIT 1",
                          error, true);
  }
  if (ok) {
    shared::SqlQuery& query = database_.qryServer;
    // COUNT(1) gives one row; a count other than zero means the row exists, which chooses update
    // over insert.
    const bool exists = query.rows() > 0 && query.field(0, "INFO") != "0";
    query.close();
    const std::string id = computeId();
    ok = database_.update(exists ? sqlUpdateId("FIS", id) : sqlInsertId("FIS", id), error, true);
  }
  if (ok) {
    log_("ID para Dorvane registrado com sucesso!", LogColour::Green, true);
    return true;
  }
  // When define failed, error stays empty, so only the box below is shown.
  if (!error.empty()) log_(error, LogColour::Red);
  log_("Não foi possível resigstrar o Dorvane neste terminal!", LogColour::Red, true);
  return false;
}

}  // namespace dorvane
