// Only one processor may work a database's queue: the terminal registered in ZVCIICFI is
// the only one that may initialise, and the process that initialised last is the only one
// that may take rows.
#include "processor/core/dorvane_core.h"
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

std::string DorvaneCore::fisComputeID() const {
  // Each character, shifted by its position, as three digits; each three digits as a
  // base-36 pair. Deterministic, so registration and check agree.
  const std::u32string text =
      shared::utf8ToU32(shared::trim(shared::hostName() + "|" + programFolder_));
  std::string digits;
  digits.reserve(text.size() * 3);
  for (size_t i = 0; i < text.size(); ++i)
    digits += shared::numToZeroText(static_cast<double>((text[i] + i + 1) % 1000), 3, 0);
  return shared::base36Pairs(digits, false);
}

// The ID registered for "FIS"; the empty default is used when nothing is read.
std::string DorvaneCore::fisReadID() {
  std::string id;
  fisReadField("ZVCIICFI", "CFINIDCII", "CFICODCII = " + shared::sqlQuote("FIS"), id, "");
  return id;
}

void DorvaneCore::fisWriteReference() {
  const shared::CivilTime t = shared::decodeDateTime(clock());
  // Milliseconds since midnight of clock(): 23:59:59.999 gives 86399999, the largest value.
  FIS_Reference = ((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond;
  std::string error;
  if (!fisSqlUpdate("UPDATE ZVCIICFI SET CFIREFCII = " + std::to_string(FIS_Reference) +
                        " WHERE CFICODCII = " + shared::sqlQuote("FIS"),
                    error, false))
    fislog(error, LogColour::Red);
}

bool DorvaneCore::fisStoredReference(long long& reference) {
  std::string stored;
  if (!fisReadField("ZVCIICFI", "CFIREFCII", "CFICODCII = " + shared::sqlQuote("FIS"), stored,
                    "0"))
    return false;
  // A stored text that is not a number becomes -1, which no reference computed above can equal, so
  // the checks treat it as another instance.
  if (!shared::parseInt(stored, reference)) reference = -1;
  return true;
}

// This gives false both when the database gives no answer and when another process wrote a later
// reference; only the second is told in a box.
bool DorvaneCore::fisInstanceStillOurs() {
  long long reference = -1;
  if (!fisStoredReference(reference)) {
    fislog("Não foi possível verificar a instância do Dorvane no banco de dados.", LogColour::Red);
    return false;
  }
  if (reference == FIS_Reference) return true;
  fislog(kInstanceTaken, LogColour::Red, true);
  return false;
}

bool DorvaneCore::fisCheckInstance() {
  long long reference = -1;
  if (!fisStoredReference(reference)) {
    // No answer is not another instance: the tick ends here and the next one asks again.
    fislog("Não foi possível verificar a instância do Dorvane no banco de dados; nova "
           "tentativa no próximo ciclo.",
           LogColour::Red);
    return false;
  }
  // Another process initialised later: this one deactivates before the operator is told.
  if (reference != FIS_Reference) {
    fisDeactivate(false);
    fislog(kInstanceTaken, LogColour::Red, true);
    return false;
  }
  return true;
}

std::string DorvaneCore::fisSqlInsertID(const std::string& code, const std::string& id) {
  return "INSERT INTO ZVCIICFI ( CFICODCII, CFINIDCII ) VALUES ( " + shared::sqlQuote(code) +
         ", " + shared::sqlQuote(id) + " )";
}

std::string DorvaneCore::fisSqlUpdateID(const std::string& code, const std::string& id) {
  return "UPDATE ZVCIICFI SET CFINIDCII = " + shared::sqlQuote(id) +
         " WHERE CFICODCII = " + shared::sqlQuote(code);
}

// Registers this terminal under code "FIS". The count decides between update and insert, and the
// ID is computed here, from the terminal being registered.
bool DorvaneCore::lbRegistrarIDClick() {
  std::string error;
  bool ok = fisDefineDatabase();
  if (ok) {
    ok = fisSqlSelect(qryServer,
                      "SELECT COUNT(1) AS INFO FROM ZVCIICFI WHERE CFICODCII = " +
                          shared::sqlQuote("FIS") + " LIMIT 1",
                      error, true);
  }
  if (ok) {
    // COUNT(1) returns a single row, so exists depends on its INFO value; the query is closed
    // before the update runs.
    const bool exists = qryServer.rows() > 0 && qryServer.field(0, "INFO") != "0";
    qryServer.close();
    const std::string id = fisComputeID();
    ok = fisSqlUpdate(exists ? fisSqlUpdateID("FIS", id) : fisSqlInsertID("FIS", id), error, true);
  }
  if (ok) {
    fislog("ID para Dorvane registrado com sucesso!", LogColour::Green, true);
    return true;
  }
  // A failed fisDefineDatabase leaves error empty, so only the box is shown.
  if (!error.empty()) fislog(error, LogColour::Red);
  fislog("Não foi possível resigstrar o Dorvane neste terminal!", LogColour::Red, true);
  return false;
}

}  // namespace dorvane
