/*
 * Copies queue rows marked for backup into ZVXMLNFE of a remote database. fisBackupTable reads one
 * batch, copies the result and closes the query. Each row is then loaded into one reused
 * BackupComponent by backupRow. fisBackupXml opens a fresh remote connection per row and runs the
 * INSERT from insertStatement. The row's mark is then written back locally through fisMarkBackup.
 */
#include "processor/operations/xml_backup.h"

#include <exception>

#include "processor/model/processor_version.h"
#include "processor/operations/sql_values.h"
#include "shared/fiscal_text.h"
#include "shared/sql.h"
#include "shared/text.h"

namespace dorvane {
namespace {

// An unset timestamp gives empty text; a set one is formatted month first.
std::string backupTime(const fiscal::nfe::Timestamp& t) {
  return t.isSet() ? shared::formatDateTime("mm/dd/yyyy hh:nn:ss", t.toDateTime()) : std::string();
}

// The authorisation status that means the document stands cancelled.
bool cancelledStatus(int cStat) { return cStat == 101 || cStat == 151; }

// Builds a column name from its stem and table: ("NFE", "BK1") gives "CFIBK1NFE".
std::string column(const std::string& table, const char* stem) {
  return "CFI" + std::string(stem) + table;
}

// Loads the document of the column: as it stands (the reader tells the storage form from
// XML), then turned back from the storage form in any case.
bool loadDocument(const std::string& text, BackupComponent& component) {
  std::string error;
  // First as stored; on failure, again after turning it back from the storage form. The first
  // attempt's error is discarded.
  if (component.NotasFiscais.loadFromString(text, error)) return true;
  return component.NotasFiscais.loadFromString(shared::xmlStorageText(text, true), error);
}

}  // namespace

bool XmlBackup::fisBackupTable(const std::string& table) {
  // Picks rows marked "E" or "C" of the table's own type, oldest SR_RECNO first, at most five. The
  // type filter leaves out "INN" and "INC" rows of the same tables.
  const std::string sql = "SELECT * FROM ZV" + table + "CFI WHERE " + column(table, "BK1") +
                          " IN ( " + sql::lit("E") + ", " + sql::lit("C") + " ) AND " +
                          column(table, "TIP") + " = " + sql::lit(table) +
                          " ORDER BY SR_RECNO LIMIT 5";
  shared::SqlQuery& query = ctx_.database.qryBackup;
  std::string error;
  if (!ctx_.database.select(query, sql, error, false)) {
    ctx_.log(error, LogColour::Red);
    return false;
  }
  const shared::pg::Result rows = query.result;  // the marks use the same connection
  query.close();
  BackupComponent component;
  for (int i = 0; i < rows.rows(); ++i) backupRow(table, rows, i, component);
  return true;
}

void XmlBackup::backupRow(const std::string& table, const shared::pg::Result& rows, int row,
                          BackupComponent& component) {
  component.clear();
  const std::string recno = shared::trim(rows.value(row, "SR_RECNO"));
  const std::string xml = rows.value(row, column(table, "XML"));
  const std::string mark = shared::trim(rows.value(row, column(table, "BK1")));
  const bool cancellation = mark == "C";
  // A document row with blank XML, or any row whose XML will not load, is marked "X" and never
  // tried again. A cancellation with blank XML still gets the load attempt.
  if ((!cancellation && shared::trim(xml).empty()) || !loadDocument(xml, component)) {
    fisMarkBackup(table, recno, "X");
    return;
  }
  const std::string eventXml = shared::xmlStorageText(rows.value(row, column(table, "XMC")), true);
  // A cancellation without its event cannot be backed up and is marked "X".
  if (cancellation && shared::trim(eventXml).empty()) {
    fisMarkBackup(table, recno, "X");
    return;
  }
  std::string message;
  if (cancellation) {
    fiscal::nfe::Event event;
    std::string error;
    // An unreadable event leaves the "C" mark unchanged, so the row is tried again next cycle.
    if (fiscal::nfe::readEventXml(eventXml, event, error)) component.events.push_back(event);
    else message = "Erro: " + error;
  }
  if (message.empty()) {
    std::string error;
    if (fisBackupXml(ctx_.settings.vdConfig, table, error, cancellation, component)) {
      message = "Ok";
      fisMarkBackup(table, recno, " ");
    } else {
      // A failed insert also leaves the mark, so the row is retried next cycle.
      message = "Erro: " + error;
    }
  }
  ctx_.log(message);
}

bool XmlBackup::fisBackupXml(const TVDConfig& config, const std::string& table, std::string& error,
                             bool cancellation, const BackupComponent& component) {
  ctx_.log("Gerando backup do XML...(" + table + ")");
  // A new connection for each row, configured through setRemoteConnection. An exception's text is
  // appended after any error already set.
  shared::pg::Connection remote;
  ctx_.database.setRemoteConnection(remote);
  try {
    if (!remote.connect(&error)) return false;
    shared::SqlQuery query(remote);
    std::string sql = insertStatement(config, table, cancellation, component);
    if (shared::sqlExecute(query, sql, false, true)) return true;
    error = shared::sqlLastError();
    return false;
  } catch (const std::exception& e) {
    if (!error.empty()) error += "\r\n";
    error += std::string("Erro: ") + e.what();
    return false;
  }
}

std::string XmlBackup::insertStatement(const TVDConfig& config, const std::string& table,
                                       bool cancellation, const BackupComponent& component) {
  // Only the first loaded document is used. For a cancellation, backupRow calls this only after an
  // event was added, so events.at(0) exists.
  const fiscal::nfe::NfeEntry& entry = component.NotasFiscais[0];
  const fiscal::nfe::InfNFe& inf = entry.doc.infNFe;
  const fiscal::nfe::ProtNFe& prot = entry.doc.protNFe;
  // For NFC the configured CNPJ is stored instead of the document's emitter.
  const std::string cnpj = table == "NFC" ? config.CFINCGCTR : inf.emit.CNPJCPF;
  const std::string recipient =
      inf.dest.CNPJCPF.empty() ? inf.dest.idEstrangeiro : inf.dest.CNPJCPF;
  std::string time, version, flag;
  if (cancellation) {
    time = backupTime(component.events.at(0).infEvento.dhEvento);
    version = kProcessorVersion;
    flag = "C";
  } else {
    time = backupTime(prot.dhRecbto);
    version = shared::copyFrom(inf.ide.verProc, 1, 8);
    // A document row whose protocol says 101 or 151 is stored as cancelled even though it was
    // marked "E".
    flag = cancelledStatus(prot.cStat) ? "C" : " ";
  }
  // Order must match the column list below. Serie, nNF and vNF (two decimals) go in unquoted;
  // everything else is quoted.
  const std::string values[] = {
      sql::lit(cnpj),
      sql::lit(time),
      sql::lit(shared::xmlStorageText(entry.xmlOriginal, false)),
      sql::lit(prot.chNFe),
      sql::lit(recipient),
      sql::lit(version),
      std::to_string(inf.ide.serie),
      std::to_string(inf.ide.nNF),
      sql::lit(shared::copyFrom(inf.dest.xNome, 1, 40)),
      inf.total.ICMSTot.vNF.format(2),
      sql::lit(flag),
      sql::lit(table),
  };
  std::string sql =
      "INSERT INTO ZVXMLNFE (CFICGCXML,CFIDTEXML,CFIARQXML,CFICHVXML,CFICNDXML,CFIVERXML,"
      "CFISERXML,CFINUMXML,CFINCLXML,CFIVALXML,CFIOPEXML,CFITIPXML) VALUES (";
  for (size_t i = 0; i < std::size(values); ++i) sql += (i ? "," : "") + values[i];
  return sql + ")";
}

void XmlBackup::fisMarkBackup(const std::string& table, const std::string& recno,
                              const std::string& value) {
  std::string error;
  // The result is ignored: a refused mark leaves the row to be picked again.
  ctx_.database.updateGuarded("UPDATE ZV" + table + "CFI SET " + column(table, "BK1") + " = " +
                                  sql::lit(value) + " WHERE SR_RECNO = " + recno,
                              error, true);
}

}  // namespace dorvane
