// Numbering, the per-series operation lock and the access-key log: what keeps stations that
// share one ERP database from giving out a number twice or emitting one series at once.
#include "processor/core/dorvane_core.h"
#include "processor/operations/stored_xml.h"
#include "fiscal/predoc/predoc_reader.h"
#include "shared/fiscal_text.h"
#include "shared/ini_file.h"
#include "shared/numbers.h"
#include "shared/regional.h"
#include "shared/text.h"

#include <algorithm>
#include <exception>

namespace dorvane {
namespace {

// Empty or unparsable text, such as the NULL of a MAX over no rows, gives 0 and not an error.
long long toNumber(const std::string& text) {
  long long n = 0;
  return shared::parseInt(shared::trim(text), n) ? n : 0;
}

}  // namespace

// Finds the highest number already used for a store and series. NFC reads ZVNFCCFI; every other
// tip reads ZVNFECFI. The legacy table ZVNOTCFI is consulted only for NFE when includeLegacy is
// set and the queue table has none.
bool DorvaneCore::fisLastNumber(const std::string& tip, long long nlj, const std::string& ser,
                                bool includeLegacy, long long& number, std::string& error) {
  number = 0;
  // The series is trimmed here and compared with TRIM of the column, so " 2 " and "2" match the
  // same rows.
  const std::string series = shared::sqlQuote(shared::trim(ser));
  const std::string store = std::to_string(nlj);
  const std::string sql =
      tip == "NFC"
          ? "SELECT MAX( CFINCFNFC ) AS INFO FROM ZVNFCCFI WHERE CFINLJNFC = " + store +
                " AND CFITIPNFC = " + shared::sqlQuote("NFC") + " AND TRIM( CFINSENFC ) = " + series
          : "SELECT MAX( CFINUMNFE ) AS INFO FROM ZVNFECFI WHERE CFINLJNFE = " + store +
                " AND CFITIPNFE = " + shared::sqlQuote("NFE") + " AND TRIM( CFISERNFE ) = " + series;
  if (!fisSqlSelect(qryServer, sql, error, true)) return false;
  // No rows or a NULL maximum both give 0, which is what triggers the legacy fallback.
  long long info = qryServer.rows() > 0 ? toNumber(qryServer.field(0, "INFO")) : 0;
  qryServer.close();
  // The legacy notes count only when the queue has nothing. Once any NFE is queued for the series,
  // its maximum wins even if a legacy note is higher.
  if (includeLegacy && tip == "NFE" && info == 0) {
    if (!fisSqlSelect(qryServer,
                      "SELECT MAX( CFINUMNOT ) AS INFO FROM ZVNOTCFI WHERE TRIM( CFISERNOT ) = " +
                          series + " AND CFINLJNOT = " + store,
                      error, true))
      return false;
    info = qryServer.rows() > 0 ? toNumber(qryServer.field(0, "INFO")) : 0;
    qryServer.close();
  }
  number = info;
  return true;
}

// Gets the next number for a tip, series and store. On the first request for a key in this
// process, it makes sure the ZVCCECFI counter row exists, creating it seeded with fisLastNumber's
// result. The number itself comes from the database function cceSequencia, which also receives the
// origin and operation.
bool DorvaneCore::fisNextNumber(const std::string& tip, const std::string& ori,
                                const std::string& ser, long long nlj, long long ope,
                                long long& number, std::string& error) {
  number = 0;
  // This text is both the WHERE clause for the counter row and the cache entry in
  // knownSequenceKeys, so it must stay identical between calls.
  const std::string key = "CFITIPCCE = " + shared::sqlQuote(tip) + " AND TRIM( CFISERCCE ) = " +
                          shared::sqlQuote(ser) + " AND CFINLJCCE = " + std::to_string(nlj);
  const auto known = [&] {
    return std::find(knownSequenceKeys.begin(), knownSequenceKeys.end(), key) !=
           knownSequenceKeys.end();
  };
  const auto counterExists = [&](bool& exists) {
    if (!fisSqlSelect(qryServer, "SELECT COUNT(1) AS INFO FROM ZVCCECFI WHERE " + key + " LIMIT 1",
                      error, true))
      return false;
    // A count of 0 means no counter row; a missing result row is treated the same way.
    exists = qryServer.rows() > 0 && toNumber(qryServer.field(0, "INFO")) != 0;
    qryServer.close();
    return true;
  };
  if (!known()) {
    bool exists = false;
    if (!counterExists(exists)) return false;
    if (!exists) {
      const std::string label = fisModelName(tip);
      fislog("Gerando sequência inicial para " + label + "...", LogColour::Blue);
      long long last = 0;
      // The legacy table is included only for NFE, so a new NFC-e series starts after the queue's
      // own maximum.
      if (!fisLastNumber(tip, nlj, ser, tip == "NFE", last, error)) return false;
      if (!fisSqlUpdate("INSERT INTO ZVCCECFI ( CFITIPCCE, CFISERCCE, CFICODCCE, CFINLJCCE ) "
                        "VALUES ( " +
                            shared::sqlQuote(tip) + ", " + shared::sqlQuote(ser) + " ," +
                            std::to_string(last) + ", " + std::to_string(nlj) + " )",
                        error, true)) {
        // Another station may have created the counter a moment ago: then it is there.
        const std::string insertError = error;
        // The INSERT's error is kept, because counterExists overwrites error. If the recheck fails
        // or still finds no row, the original insert error is what the caller sees.
        if (!counterExists(exists) || !exists) {
          error = insertError;
          return false;
        }
      }
      fislog("Sequência para " + label + " gerada com sucesso.", LogColour::Blue);
    }
    // The key is cached whether the row was found or created. Later calls in this process skip the
    // existence check, so a counter row deleted afterwards is not re-created here.
    knownSequenceKeys.push_back(key);
  }
  if (!fisSqlSelect(qryServer,
                    "SELECT cceSequencia( " + shared::sqlQuote(tip) + ", " + shared::sqlQuote(ori) +
                        ", " + shared::sqlQuote(ser) + ", " + std::to_string(nlj) + ", " +
                        std::to_string(ope) + " ) AS INFO",
                    error, false))
    return false;
  number = qryServer.rows() > 0 ? toNumber(qryServer.field(0, "INFO")) : 0;
  qryServer.close();
  // Any error text left by the select is kept; only when there is none is the generic message set.
  if (number <= 0 && error.empty()) error = "Não foi possível obter o número do documento.";
  return number > 0;
}

// Writes one ZVCCHCFI row for the first document loaded in FISDOC. It stores the kind, a fixed 1,
// the number, store, the document's series, origin, operation, the clock's date and time, the key
// taken from the Id, and the stored form of the original XML. An empty document list is refused
// before any SQL runs.
bool DorvaneCore::fisLogAccessKey(const std::string& kind, long long number, long long ope,
                                  const std::string& ori, long long nlj, std::string& error) {
  fislog("Salvando informações no LOG de chaves de acesso...");
  if (FISDOC.NotasFiscais.empty()) {
    error = "Nenhum documento carregado para registrar a chave de acesso.";
    fislog("Erro: " + error, LogColour::Red);
    return false;
  }
  // Only the first entry is logged; any further documents loaded in FISDOC are ignored.
  const fiscal::nfe::NfeEntry& entry = FISDOC.NotasFiscais[0];
  const shared::DateTime now = clock();
  const std::string sql =
      "INSERT INTO ZVCCHCFI ( CFITIPCCH, CFINEMCCH, CFINUMCCH, CFINLJCCH, CFINSECCH, CFIORICCH, "
      "CFIOPECCH, CFIDATCCH, CFIHORCCH, CFICHVCCH, CFIXMLCCH ) VALUES ( " +
      shared::sqlQuote(kind) + ", " + "1, " + std::to_string(number) + ", " + std::to_string(nlj) +
      ", " + shared::sqlQuote(std::to_string(entry.doc.infNFe.ide.serie)) + ", " +
      shared::sqlQuote(ori) + ", " + std::to_string(ope) + ", " + shared::sqlVarToStr(now, "D") +
      ", " + shared::sqlVarToStr(now, "H") + ", " + shared::sqlQuote(keyOfId(entry.doc.infNFe.Id)) +
      ", " + shared::sqlQuote(shared::xmlStorageText(entry.xmlOriginal, false)) + " )";
  if (!fisSqlUpdate(sql, error, true)) {
    fislog("Erro: " + error, LogColour::Red);
    return false;
  }
  fislog("Ok");
  return true;
}

// Decides whether the row's operation may use its series. It passes when there is no counter row
// or no holder, when the holder is this operation, or when the state is not "IN". It also passes
// when SEFAZ does not know the holder's key, or when the holder's queue document already has a
// protocol. Otherwise it blocks with a message naming the holder and its key.
bool DorvaneCore::fisCheckOperationLock(const QueueRow& row, const std::string& iniPath,
                                        std::string& error) {
  const std::string clause = fisWhereCCe(row);
  if (!fisSqlSelect(qryCCE, "SELECT * FROM ZVCCECFI WHERE " + clause + " LIMIT 1", error, true))
    return false;
  long long holder = 0, counter = 0;
  std::string holderOrigin, holderKey;
  if (qryCCE.rows() > 0) {
    holder = toNumber(qryCCE.field(0, "CFIUOPCCE"));
    counter = toNumber(qryCCE.field(0, "CFICODCCE"));
    holderOrigin = shared::trimRight(qryCCE.field(0, "CFIUTPCCE"));
    holderKey = shared::trim(qryCCE.field(0, "CFIUCHCCE"));
  }
  qryCCE.close();
  // holder stays 0 when there is no counter row, so a missing row and an unheld lock pass alike.
  if (holder == 0 || holder == row.operation) return true;

  const std::string unreadable = "Não foi possível ler a trava da série no banco de dados.";
  std::string state;
  // The state is read with a second query rather than from the row above; a failed read blocks
  // with the "unreadable" message instead of passing.
  if (!fisReadField("ZVCCECFI", "CFISTACCE", clause, state)) {
    error = unreadable;
    return false;
  }
  // The read uses qryServer, so it is closed before the next query.
  qryServer.close();
  if (shared::trim(state) != "IN") return true;

  // An empty holder key skips the SEFAZ consultation and goes straight to the protocol check. A
  // consultation that fails also falls through to that check, because fisKeyNotAtSefaz then
  // returns false.
  if (!holderKey.empty() && fisKeyNotAtSefaz(row, iniPath, holderKey)) return true;

  std::string protocol;
  const std::string store = std::to_string(row.store);
  bool read = false;
  // For NFC the holder's row is matched by this row's origin and the holder's operation. For NFE
  // it is matched by CFICODNFE, without the origin. In both, the counter value is compared with
  // the document number column.
  if (row.tip == "NFC")
    read = fisReadField("ZVNFCCFI", "CFIRECNFC",
                        "CFITIPNFC = " + shared::sqlQuote("NFC") +
                            " AND CFIORINFC = " + shared::sqlQuote(row.origin) +
                            " AND CFIOPENFC = " + std::to_string(holder) +
                            " AND CFINLJNFC = " + store + " AND CFINCFNFC = " +
                            std::to_string(counter),
                        protocol);
  else
    read = fisReadField("ZVNFECFI", "CFIRECNFE",
                        "CFITIPNFE = " + shared::sqlQuote("NFE") + " AND CFICODNFE = " +
                            std::to_string(holder) + " AND CFINLJNFE = " + store +
                            " AND CFINUMNFE = " + std::to_string(counter),
                        protocol);
  qryServer.close();
  if (!read) {
    error = unreadable;
    return false;
  }
  // A protocol on the holder's document means its send finished, so the lock no longer stands in
  // the way.
  if (!shared::trim(protocol).empty()) return true;

  error = "Envio da operação " + holderOrigin + "-" + std::to_string(holder) +
          " já foi iniciado!\r\nE necessário finaliza-lo antes de enviar uma nova operação.\r\n"
          "Chave de acesso: " +
          holderKey;
  return false;
}

// Returns true only when the consultation answer contains cStat 217. A failed consultation, a
// different status or any exception (such as an unreadable INI) gives false. The model comes from
// the INI's Ide_modelo, 0 when absent.
bool DorvaneCore::fisKeyNotAtSefaz(const QueueRow& row, const std::string& iniPath,
                                   const std::string& key) {
  fislog("Consultando status da chave de acesso " + key + "...");
  try {
    shared::IniFile ini;
    ini.loadFromFile(iniPath);
    const int model = static_cast<int>(
        fiscal::predoc::iniReadValue(ini, "Identificacao", "Ide_modelo", "I", 0).toInt());
    fisPrepareNFe(model, row.kind);
    // Clears every document loaded in FISDOC, so a caller must reload its own document after this
    // check.
    FISDOC.NotasFiscais.clear();
    std::string error;
    if (!FISDOC.WebServices.consult(key, nullptr, error)) return false;
    return FISDOC.WebServices.consulta.raw.find("<cStat>217</cStat>") != std::string::npos;
  } catch (const std::exception&) {
    return false;
  }
}

// Marks the series as held by this row: its operation, origin and key, with state "IN". The date
// and time come from the database server; the time is cast to eight characters, as hh:mm:ss.
bool DorvaneCore::fisTakeOperationLock(const QueueRow& row, const std::string& key,
                                       std::string& error) {
  return fisSqlUpdate("UPDATE ZVCCECFI SET CFIUOPCCE = " + std::to_string(row.operation) + ", " +
                          "CFIUTPCCE = " + shared::sqlQuote(row.origin) + ", " +
                          "CFIUCHCCE = " + shared::sqlQuote(key) + ", " + "CFISTACCE = " +
                          shared::sqlQuote("IN") + ", " + "CFIDATCCE = CURRENT_DATE, " +
                          "CFIHORCCE = CAST( CURRENT_TIME AS CHARACTER(8) )" + " WHERE " +
                          fisWhereCCe(row),
                      error, true);
}

}  // namespace dorvane
