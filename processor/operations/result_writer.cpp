// Writing the outcome of a document into its queue row. Each write is one statement text,
// one transaction.
#include "processor/operations/result_writer.h"

#include "processor/model/processor_version.h"
#include "processor/operations/sql_values.h"
#include "processor/operations/stored_xml.h"
#include "shared/datetime.h"
#include "shared/fiscal_text.h"
#include "shared/numbers.h"
#include "shared/text.h"

#include <exception>
#include <filesystem>

namespace dorvane {
namespace {

// Emitter states in this list get tpEmis "6" in NF-e contingency, and every other state gets "7".
constexpr const char* kContingencyStatesSvcAn = "|AC|AL|AM|DF|MG|PB|RJ|RS|RN|RO|RR|SC|SE|SP|TO|";

using sql::date;
using sql::lit;
using sql::time;

// Dates and times as parameter values, in the forms the texts of the other writes use.
std::string dateText(shared::DateTime dt) { return shared::formatDateTime("yyyy/mm/dd", dt); }
std::string timeText(shared::DateTime dt) { return shared::formatDateTime("hh:nn:ss", dt); }

}  // namespace

shared::DateTime ResultWriter::contingencyTime() const {
  // DateTime counts days, so 60/86400 is one minute. For example, a value of 46000.5 becomes about
  // 46000.49931.
  return shared::DateTime{ctx_.clock().value - 60.0 / 86400.0};
}

std::string ResultWriter::contingencyType(bool nfce) const {
  if (nfce) return "9";
  return shared::inList(ctx_.settings.erp.emitterState, kContingencyStatesSvcAn, false) ? "6" : "7";
}

bool ResultWriter::signDocument(std::string& error) {
  ctx_.log("Assinando XML...");
  try {
    // Signing runs only after generate succeeds. An exception becomes false with its message in
    // error.
    return ctx_.fisdoc.NotasFiscais.generate(error) && ctx_.fisdoc.NotasFiscais.sign(error);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

// ok starts true, so a false return (not such a row) always reports ok. The row must be in
// progress "EN", have a nonzero number, be NF-e or NFC-e, and carry both a key and a protocol.
bool ResultWriter::alreadyAuthorised(const QueueRow& row, long long number, bool& ok,
                                     std::string& error) {
  ok = true;
  if (row.progress != "EN" || number == 0 || (row.kind != kNFe && row.kind != kNFCe) ||
      row.key.empty() || row.protocol.empty())
    return false;
  ctx_.log("Salvando informações do banco de dados...");
  ctx_.database.qryServer.close();
  const QueueTable queue = row.table();
  ok = ctx_.database.updateGuarded(std::string("UPDATE ") + queue.table + " SET " + queue.column("PRC") +
                               " = " + lit("CE") + ", " + queue.column("BK1") + " = " + lit("E") +
                               " WHERE " + row.where(),
                           error, true);
  // A failed write still returns true, so the caller does not send the document again. ok is false
  // and error holds the reason.
  if (!ok) return true;
  ctx_.log("Ok");
  ctx_.log("Status " + row.statusText, LogColour::Green);
  return true;
}

// The order is fixed: in contingency the document is finalised, re-signed and saved first. Then
// one statement frees the series lock in a CTE and updates the queue row. The update only hits a
// row whose date column is still NULL, so a row already concluded is not overwritten. The counters
// change only after a successful write.
bool ResultWriter::saveResult(const QueueRow& row, bool contingency, EmissionState& emission) {
  ctx_.log("Salvando informações do banco de dados...");
  ctx_.database.qryServer.close();
  if (ctx_.fisdoc.NotasFiscais.empty()) return false;
  const bool nfce = row.kind == kNFCe;
  fiscal::nfe::NfeEntry& entry = ctx_.fisdoc.NotasFiscais[0];
  fiscal::nfe::InfNFe& inf = entry.doc.infNFe;
  const shared::DateTime finalisedAt = contingencyTime();

  if (contingency) {
    ctx_.log("Finalizando documento em modo de contingencia", LogColour::Red);
    inf.ide.tpEmis = contingencyType(nfce);
    inf.ide.dhCont = fiscal::nfe::Timestamp::fromDateTime(finalisedAt);
    inf.ide.xJust = nfce ? "Problemas tecnicos no envio do cupom eletronico"
                         : "Problemas tecnicos no envio da NF eletronica";
    // Neither a signing nor a file fault stops the finalisation: the row still records it.
    std::string ignored;
    if (!signDocument(ignored)) ctx_.log("Erro: " + ignored, LogColour::Red);
    try {
      const std::string id = inf.Id;
      // The key is the last 44 characters of the Id, and a shorter Id is kept whole. For example,
      // a 47-character Id "NFe" plus 44 digits drops its three-letter prefix.
      const std::string key = id.size() > 44 ? id.substr(id.size() - 44) : id;
      std::error_code ec;
      // The error_code overload does not throw. A failed folder creation shows up only as a failed
      // writeFile, whose error is ignored.
      std::filesystem::create_directories(ctx_.sentFolder(row.kind, ctx_.clock()), ec);
      entry.writeFile(key + "-nfe.xml", ctx_.sentFolder(row.kind, ctx_.clock()), ignored);
    } catch (const std::exception&) {
    }
  }

  const std::string id = inf.Id;
  const std::string key = id.size() > 44 ? id.substr(id.size() - 44) : id;
  const shared::DateTime received = entry.doc.protNFe.dhRecbto.toDateTime();
  // The series lock is freed in the same statement, so in the same transaction, as the
  // result and the last progress step are written; every value goes as a parameter.
  shared::pg::Params values = RowBookkeeping::lockValues(row);
  const auto value = [&values](std::string v) {
    values.push_back(std::move(v));
    return "$" + std::to_string(values.size());
  };
  std::string sql = "WITH freed_lock AS ( UPDATE ZVCCECFI SET CFISTACCE = '  ' WHERE " +
                    RowBookkeeping::whereLockAt(1) + " ) ";
  try {
    // The total and the stored XML are built inside the try, so a conversion failure ends with
    // emission.error set and no write.
    const std::string total = shared::sqlVarToStr(inf.total.ICMSTot.vNF.toDouble(), "N");
    const std::string xml = shared::xmlStorageText(authorisedXml(entry), false);
    if (nfce) {
      sql += "UPDATE ZVNFCCFI SET CFIPRCNFC = 'CE', ";
      // In contingency the finalisation time fills the contingency date and time columns.
      // Otherwise the protocol's receipt time and emission.protocol fill the received columns.
      if (contingency)
        sql += "CFICHVNFC = " + value(key) + ", CFIDCONFC = " + value(dateText(finalisedAt)) +
               ", CFIHCONFC = " + value(timeText(finalisedAt)) + ", ";
      else
        sql += "CFICHVNFC = " + value(entry.doc.protNFe.chNFe) +
               ", CFIDATNFC = " + value(dateText(received)) +
               ", CFIHORNFC = " + value(timeText(received)) +
               ", CFIRECNFC = " + value(emission.protocol) + ", ";
      // CFIECFNFC becomes 1 only when it is 0, and otherwise keeps its value.
      sql += "CFIECFNFC = (CASE WHEN CFIECFNFC = 0 THEN 1 ELSE CFIECFNFC END), CFIVALNFC = " +
             value(total) + ", CFISTANFC = " + value(std::to_string(emission.status)) +
             ", CFIVSWNFC = " + value(inf.ide.verProc) + ", CFIXMLNFC = " + value(xml) +
             ", CFIBK1NFC = 'E', CFIRETNFC = " + value(RowBookkeeping::returnText("8")) +
             " WHERE SR_RECNO = " + value(std::to_string(row.recno)) +
             " AND CFIDATNFC IS NULL";
    } else {
      sql += "UPDATE ZVNFECFI SET CFIPRCNFE = 'CE', ";
      if (contingency)
        sql += "CFICHVNFE = " + value(key) + ", CFIDATNFE = " + value(dateText(finalisedAt)) +
               ", CFIDCONFE = " + value(dateText(finalisedAt)) +
               ", CFIHCONFE = " + value(timeText(finalisedAt)) + ", ";
      else
        sql += "CFIDATNFE = " + value(dateText(inf.ide.dhEmi.toDateTime())) +
               ", CFICHVNFE = " + value(entry.doc.protNFe.chNFe) +
               ", CFIDRCNFE = " + value(dateText(received)) +
               ", CFIHRCNFE = " + value(timeText(received)) +
               ", CFIRECNFE = " + value(emission.protocol) + ", ";
      sql += "CFIVALNFE = " + value(total) + ", CFISTANFE = " +
             value(std::to_string(emission.status)) + ", CFIVSWNFE = " + value(inf.ide.verProc) +
             ", CFIXMLNFE = " + value(xml) + ", CFIBK1NFE = 'E', CFIRETNFE = " +
             value(RowBookkeeping::returnText("8")) + " WHERE SR_RECNO = " +
             value(std::to_string(row.recno)) + " AND CFIDRCNFE IS NULL";
    }
  } catch (const std::exception& e) {
    emission.error = e.what();
    return false;
  }
  std::string error;
  // The lock release and the row update run as one statement text, with every value sent as a
  // parameter.
  if (!ctx_.database.updateGuarded(sql, values, error, true)) {
    ctx_.log("Erro: " + error, LogColour::Red);
    return false;
  }
  ctx_.log("Ok");
  if (nfce) ++ctx_.counters.nfceIssued;
  else ++ctx_.counters.nfeIssued;
  // lastDocument takes emission.number only after the row was written.
  ctx_.counters.lastDocument = emission.number;
  return true;
}

// Values are spliced as quoted literals, not parameters. Any kind other than "INN" goes to the
// NFC-e table. The status guard means only a row whose status is still 0 receives the voiding. The
// voiding Id fills the key column and the return text is cleared.
bool ResultWriter::saveVoiding(const QueueRow& row, const std::string& kind,
                               const std::string& protocol, const fiscal::nfe::InutResult& inut) {
  ctx_.log("Salvando informações do banco de dados...");
  std::string sql;
  try {
    const shared::DateTime received = inut.dhRecbto.toDateTime();
    const std::string xml = lit(shared::xmlStorageText(inut.xml, false));
    if (kind == "INN")
      sql = "UPDATE ZVNFECFI SET CFIPRCNFE = " + lit("CE") + ", " + "CFIDATNFE = " +
            date(received) + ", " + "CFIDRCNFE = " + date(received) + ", " + "CFIHRCNFE = " +
            time(received) + ", " + "CFICHVNFE = " + lit(inut.Id) + ", " + "CFIRECNFE = " +
            lit(protocol) + ", " + "CFISTANFE = " + std::to_string(inut.cStat) + ", " +
            "CFIXMLNFE = " + xml + ", " + "CFIVSWNFE = " + lit(kProcessorVersion) + ", " +
            "CFIRETNFE = " + lit("") + " WHERE " + row.where() + " AND CFISTANFE = 0";
    else
      sql = "UPDATE ZVNFCCFI SET CFIPRCNFC = " + lit("CE") + ", " +
            "CFIECFNFC = (CASE WHEN CFIECFNFC = 0 THEN 1 ELSE CFIECFNFC END), " + "CFIDATNFC = " +
            date(received) + ", " + "CFIHORNFC = " + time(received) + ", " + "CFICHVNFC = " +
            lit(inut.Id) + ", " + "CFIRECNFC = " + lit(protocol) + ", " + "CFISTANFC = " +
            std::to_string(inut.cStat) + ", " + "CFIXMLNFC = " + xml + ", " + "CFIVSWNFC = " +
            lit(kProcessorVersion) + ", " + "CFIRETNFC = " + lit("") + " WHERE " +
            row.where() + " AND CFISTANFC = 0";
  } catch (const std::exception& e) {
    ctx_.log("Erro: " + std::string(e.what()), LogColour::Red);
    return false;
  }
  std::string error;
  if (!ctx_.database.updateGuarded(sql, error, true)) {
    ctx_.log(error, LogColour::Red);
    return false;
  }
  ctx_.log("Ok");
  return true;
}

bool ResultWriter::saveGnre(const QueueRow& row, const fiscal::gnre::Result& result) {
  ctx_.log("Salvando informações do banco de dados...");
  const shared::DateTime now = ctx_.clock();
  // The date and time written are the processor's clock at save time, not a time from the GNRE
  // answer.
  const std::string sql =
      "UPDATE ZVGNRCFI SET CFIPRCGNR = " + lit("CE") + ", CFIDATGNR = " + date(now) +
      ", CFIHRCGNR = " + time(now) + ", CFIRECGNR = " + lit(result.numeroRecibo) +
      ", CFISTAGNR = " + std::to_string(result.codigo) + ", CFIPRTGNR = " +
      lit(result.protocolo) + ", CFIXMLGNR = " + lit(shared::xmlStorageText(result.raw, false)) +
      ", CFIVSWGNR = " + lit(kProcessorVersion) + ", CFIRETGNR = " + lit("") + " WHERE " +
      row.where();
  std::string error;
  if (!ctx_.database.updateGuarded(sql, error, true)) {
    ctx_.log(error, LogColour::Red);
    return false;
  }
  ctx_.log("Ok");
  return true;
}

}  // namespace dorvane
