// Numbering, the per-series operation lock and the access-key log: what keeps stations that
// share one ERP database from giving out a number twice or emitting one series at once.
#include "processor/operations/series_numbering.h"

#include "processor/operations/stored_xml.h"
#include "shared/datetime.h"
#include "shared/fiscal_text.h"
#include "shared/ini_file.h"
#include "shared/numbers.h"
#include "shared/regional.h"
#include "shared/text.h"

#include <algorithm>
#include <exception>

namespace dorvane {
namespace {

// Trims, then parses; any text that does not parse gives 0, including the empty text of a MAX over
// no rows, so callers treat "no value" and "zero" alike.
long long toNumber(const std::string& text) {
  long long n = 0;
  return shared::parseInt(shared::trim(text), n) ? n : 0;
}

}  // namespace

// Runs a MAX over the kind's queue table: "NFC" reads CFINCFNFC of ZVNFCCFI, and any other tip
// reads CFINUMNFE of ZVNFECFI. The series is trimmed and quoted here and the column is trimmed in
// SQL, so padded values still match.
bool SeriesNumbering::lastNumber(const std::string& tip, long long nlj, const std::string& ser,
                                 bool includeLegacy, long long& number, std::string& error) {
  number = 0;
  const std::string series = shared::sqlQuote(shared::trim(ser));
  const std::string store = std::to_string(nlj);
  const std::string sql =
      tip == "NFC"
          ? "SELECT MAX( CFINCFNFC ) AS INFO FROM ZVNFCCFI WHERE CFINLJNFC = " + store +
                " AND CFITIPNFC = " + shared::sqlQuote("NFC") + " AND TRIM( CFINSENFC ) = " + series
          : "SELECT MAX( CFINUMNFE ) AS INFO FROM ZVNFECFI WHERE CFINLJNFE = " + store +
                " AND CFITIPNFE = " + shared::sqlQuote("NFE") + " AND TRIM( CFISERNFE ) = " + series;
  // On a failed select the database's error is returned and number stays at the 0 set above.
  if (!database_.select(database_.qryServer, sql, error, true)) return false;
  long long info = database_.qryServer.rows() > 0 ? toNumber(database_.qryServer.field(0, "INFO")) : 0;
  database_.qryServer.close();
  // The legacy note table is read only for "NFE", only when asked, and only when the queue gave 0.
  // For example, a series that went out only through ZVNOTCFI up to 480 gives 0 here and then 480.
  // The legacy query filters by series and store but not by type.
  if (includeLegacy && tip == "NFE" && info == 0) {
    if (!database_.select(database_.qryServer,
                      "SELECT MAX( CFINUMNOT ) AS INFO FROM ZVNOTCFI WHERE TRIM( CFISERNOT ) = " +
                          series + " AND CFINLJNOT = " + store,
                      error, true))
      return false;
    info = database_.qryServer.rows() > 0 ? toNumber(database_.qryServer.field(0, "INFO")) : 0;
    database_.qryServer.close();
  }
  number = info;
  return true;
}

// The key is both the WHERE clause of the series' counter row and the entry cached in
// knownSequenceKeys_. Existence is checked once per tip, series and store until forgetSequences
// clears the cache.
bool SeriesNumbering::nextNumber(const std::string& tip, const std::string& ori,
                                 const std::string& ser, long long nlj, long long ope,
                                 long long& number, std::string& error) {
  number = 0;
  const std::string key = "CFITIPCCE = " + shared::sqlQuote(tip) + " AND TRIM( CFISERCCE ) = " +
                          shared::sqlQuote(ser) + " AND CFINLJCCE = " + std::to_string(nlj);
  const auto known = [&] {
    return std::find(knownSequenceKeys_.begin(), knownSequenceKeys_.end(), key) !=
           knownSequenceKeys_.end();
  };
  // Returns false only when the query fails; whether the row is there comes back through exists (a
  // nonzero COUNT).
  const auto counterExists = [&](bool& exists) {
    if (!database_.select(database_.qryServer, "SELECT COUNT(1) AS INFO FROM ZVCCECFI WHERE " + key + " LIMIT 1",
                      error, true))
      return false;
    exists = database_.qryServer.rows() > 0 && toNumber(database_.qryServer.field(0, "INFO")) != 0;
    database_.qryServer.close();
    return true;
  };
  if (!known()) {
    bool exists = false;
    if (!counterExists(exists)) return false;
    if (!exists) {
      const std::string label = fisModelName(tip);
      log_("Gerando sequência inicial para " + label + "...", LogColour::Blue);
      long long last = 0;
      // The new counter starts at the highest number already given out, so cceSequencia goes on
      // from there. Legacy notes count only for NFE. For example, last 480 stores CFICODCCE 480.
      if (!lastNumber(tip, nlj, ser, tip == "NFE", last, error)) return false;
      // The series goes in untrimmed, while every lookup compares TRIM( CFISERCCE ).
      if (!database_.update("INSERT INTO ZVCCECFI ( CFITIPCCE, CFISERCCE, CFICODCCE, CFINLJCCE ) "
                        "VALUES ( " +
                            shared::sqlQuote(tip) + ", " + shared::sqlQuote(ser) + " ," +
                            std::to_string(last) + ", " + std::to_string(nlj) + " )",
                        error, true)) {
        // Another station may have created the counter a moment ago: then it is there.
        const std::string insertError = error;
        // The counter is read again: if it now exists the flow goes on as if the insert had
        // worked; otherwise the insert's error is restored over any error from the recheck.
        if (!counterExists(exists) || !exists) {
          error = insertError;
          return false;
        }
      }
      log_("Sequência para " + label + " gerada com sucesso.", LogColour::Blue);
    }
    // Cached whether the row was found, created here, or created by another station.
    knownSequenceKeys_.push_back(key);
  }
  // The counter's own advance happens in the database function, parameterised with tip, origin,
  // series, store and operation.
  if (!database_.select(database_.qryServer, "SELECT cceSequencia( $1, $2, $3, $4, $5 ) AS INFO",
                        {tip, ori, ser, std::to_string(nlj), std::to_string(ope)}, error, false))
    return false;
  number = database_.qryServer.rows() > 0 ? toNumber(database_.qryServer.field(0, "INFO")) : 0;
  database_.qryServer.close();
  // A number of 0 or less counts as failure; the generic message is used only when nothing else
  // left an error.
  if (number <= 0 && error.empty()) error = "Não foi possível obter o número do documento.";
  return number > 0;
}

// Only the list's first entry is logged. An empty list is an error, logged in red, with nothing
// written.
bool SeriesNumbering::logKeyAndLock(const std::string& kind, long long number,
                                    const QueueRow& row, const fiscal::nfe::NfeDocumentList& list,
                                    shared::DateTime now, std::string& error) {
  log_("Salvando informações no LOG de chaves de acesso...");
  if (list.empty()) {
    error = "Nenhum documento carregado para registrar a chave de acesso.";
    log_("Erro: " + error, LogColour::Red);
    return false;
  }
  const fiscal::nfe::NfeEntry& entry = list[0];
  // The log row and the lock go in one statement, so in one transaction: a key is never
  // logged without the lock, nor the series locked for a key that was never logged.
  const std::string sql =
      "WITH logged AS ( INSERT INTO ZVCCHCFI ( CFITIPCCH, CFINEMCCH, CFINUMCCH, CFINLJCCH, "
      "CFINSECCH, CFIORICCH, CFIOPECCH, CFIDATCCH, CFIHORCCH, CFICHVCCH, CFIXMLCCH ) VALUES ( "
      "$1, 1, $2, $3, $4, $5, $6, $7, $8, $9, $10 ) ) "
      "UPDATE ZVCCECFI SET CFIUOPCCE = $6, CFIUTPCCE = $5, CFIUCHCCE = $9, CFISTACCE = 'IN', "
      "CFIDATCCE = CURRENT_DATE, CFIHORCCE = CAST( CURRENT_TIME AS CHARACTER(8) ) WHERE " +
      RowBookkeeping::whereLockAt(11);
  // Order matters: $5 (origin), $6 (operation) and $9 (key) are reused by the UPDATE. The lock's
  // values are appended after $10, which is why whereLockAt starts at 11. The series comes from
  // the signed document's ide.serie, not from the queue row.
  shared::pg::Params values = {kind,
                               std::to_string(number),
                               std::to_string(row.store),
                               std::to_string(entry.doc.infNFe.ide.serie),
                               row.origin,
                               std::to_string(row.operation),
                               shared::formatDateTime("yyyy/mm/dd", now),
                               shared::formatDateTime("hh:nn:ss", now),
                               keyOfId(entry.doc.infNFe.Id),
                               shared::xmlStorageText(entry.xmlOriginal, false)};
  for (auto& v : RowBookkeeping::lockValues(row)) values.push_back(std::move(v));
  if (!database_.update(sql, values, error, true)) {
    log_("Erro: " + error, LogColour::Red);
    return false;
  }
  log_("Ok");
  return true;
}

bool SeriesNumbering::checkOperationLock(const QueueRow& row, const KeyNotAtSefaz& keyNotAtSefaz,
                                         std::string& error) {
  // The columns by name: a prepared statement keeps its result's shape, and the ERP may add
  // columns to its table while we run.
  if (!database_.select(database_.qryCCE,
                        "SELECT CFIUOPCCE, CFICODCCE, CFIUTPCCE, CFIUCHCCE, CFISTACCE FROM ZVCCECFI "
                        "WHERE " + RowBookkeeping::whereLockAt(1) + " LIMIT 1",
                        RowBookkeeping::lockValues(row), error, true))
    return false;
  // A missing lock row leaves holder at 0, which lets the row go on below.
  long long holder = 0, counter = 0;
  std::string holderOrigin, holderKey, state;
  // The series has one lock row (its key is unique), so its state comes with the same read.
  if (database_.qryCCE.rows() > 0) {
    holder = toNumber(database_.qryCCE.field(0, "CFIUOPCCE"));
    counter = toNumber(database_.qryCCE.field(0, "CFICODCCE"));
    holderOrigin = shared::trimRight(database_.qryCCE.field(0, "CFIUTPCCE"));
    holderKey = shared::trim(database_.qryCCE.field(0, "CFIUCHCCE"));
    state = database_.qryCCE.field(0, "CFISTACCE");
  }
  database_.qryCCE.close();
  // The series is free, or its holder is this same operation.
  if (holder == 0 || holder == row.operation) return true;
  // Any state other than "IN" means the lock was released.
  if (shared::trim(state) != "IN") return true;

  const std::string unreadable = "Não foi possível ler a trava da série no banco de dados.";

  // When SEFAZ does not know the holder's key, that document never arrived, so its lock does not
  // block. A holder without a key skips this test.
  if (!holderKey.empty() && keyNotAtSefaz(holderKey)) return true;

  std::string protocol;
  const std::string store = std::to_string(row.store);
  bool read = false;
  // Finds the holder's document by the counter value read from the lock row, taken as its number.
  // NFC matches by origin, operation, store and CFINCFNFC. NFE matches by CFICODNFE, store and
  // CFINUMNFE.
  if (row.tip == "NFC")
    read = database_.readField("ZVNFCCFI", "CFIRECNFC",
                        "CFITIPNFC = " + shared::sqlQuote("NFC") +
                            " AND CFIORINFC = " + shared::sqlQuote(row.origin) +
                            " AND CFIOPENFC = " + std::to_string(holder) +
                            " AND CFINLJNFC = " + store + " AND CFINCFNFC = " +
                            std::to_string(counter),
                        protocol);
  else
    read = database_.readField("ZVNFECFI", "CFIRECNFE",
                        "CFITIPNFE = " + shared::sqlQuote("NFE") + " AND CFICODNFE = " +
                            std::to_string(holder) + " AND CFINLJNFE = " + store +
                            " AND CFINUMNFE = " + std::to_string(counter),
                        protocol);
  database_.qryServer.close();
  // A failed read refuses the row with the generic message instead of letting it pass.
  if (!read) {
    error = unreadable;
    return false;
  }
  // A protocol means the holder's document was authorised, so the lock is stale.
  if (!shared::trim(protocol).empty()) return true;

  // Otherwise the holder's send is still open: the refusal names its origin, operation and key.
  error = "Envio da operação " + holderOrigin + "-" + std::to_string(holder) +
          " já foi iniciado!\r\nE necessário finaliza-lo antes de enviar uma nova operação.\r\n"
          "Chave de acesso: " +
          holderKey;
  return false;
}

}  // namespace dorvane
