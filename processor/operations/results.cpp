// Writing the outcome of a document into its queue row: the authorised document, the
// document finalised in contingency, a row that already carries key and protocol, and an
// accepted number voiding. Each write is one statement text, one transaction.
#include "fiscal/nfe/xml_io.h"
#include "processor/core/dorvane_core.h"
#include "processor/operations/stored_xml.h"
#include "shared/fiscal_text.h"
#include "shared/numbers.h"
#include "shared/text.h"

#include <exception>
#include <filesystem>

namespace dorvane {
namespace {

constexpr const char* kContingencyStatesSvcAn = "|AC|AL|AM|DF|MG|PB|RJ|RS|RN|RO|RR|SC|SE|SP|TO|";

// Quoted literals, and date and time text, for the statement texts below.
std::string lit(const std::string& text) { return shared::sqlQuote(text); }
std::string date(shared::DateTime dt) { return shared::sqlVarToStr(dt, "D"); }
std::string time(shared::DateTime dt) { return shared::sqlVarToStr(dt, "H"); }

}  // namespace

// The document as it is kept: the signed XML exactly as it went out, wrapped with its
// protocol once there is one, so the stored digest is the one SEFAZ registered.
std::string authorisedXml(const fiscal::nfe::NfeEntry& entry) {
  // An empty xmlOriginal falls back to processedXml(). The XML is returned unchanged when there is
  // no protocol number or it is already an nfeProc. Otherwise the body bytes are kept as they are:
  // for example "<?xml ...?><NFe>...</NFe>" loses only its declaration, and "<NFe>...</NFe>" is
  // wrapped with the protocol.
  const std::string& xml = entry.xmlOriginal;
  if (xml.empty()) return entry.processedXml();
  if (!entry.doc.protNFe.isSet() || entry.doc.protNFe.nProt.empty() ||
      xml.find("<nfeProc") != std::string::npos)
    return xml;
  std::string body = xml;
  // Only a declaration at the very start is removed, up to and including its "?>".
  if (body.rfind("<?xml", 0) == 0) {
    const size_t end = body.find("?>");
    if (end != std::string::npos) body.erase(0, end + 2);
  }
  // The wrapper's versao is the document's own, or "4.00" when that is empty.
  return std::string(fiscal::nfe::kXmlDeclaration) + "<nfeProc versao=\"" +
         (entry.doc.infNFe.versao.empty() ? "4.00" : entry.doc.infNFe.versao) +
         "\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">" + body +
         fiscal::nfe::writeProtNFeXml(entry.doc.protNFe) + "</nfeProc>";
}

std::string keyOfId(const std::string& id) {
  // Uppercases first so that any casing of the prefix is removed, then drops every "NFE". For
  // example "NFe3519..." becomes "3519...".
  return shared::replaceAll(shared::upperCase(id), "NFE", "");
}

shared::DateTime DorvaneCore::fisContingencyTime() const {
  return shared::DateTime{clock().value - 60.0 / 86400.0};
}

std::string DorvaneCore::fisContingencyType(bool nfce) const {
  if (nfce) return "9";
  // The same rule as ResultWriter::contingencyType, using DorvaneCore's emitterState.
  return shared::inList(emitterState, kContingencyStatesSvcAn, false) ? "6" : "7";
}

bool DorvaneCore::fisSignDocument(std::string& error) {
  fislog("Assinando XML...");
  try {
    return FISDOC.NotasFiscais.generate(error) && FISDOC.NotasFiscais.sign(error);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

// The same checks and write as ResultWriter::alreadyAuthorised, through DorvaneCore's own query
// and guarded update.
bool DorvaneCore::fisAlreadyAuthorised(const QueueRow& row, long long number, bool& ok,
                                       std::string& error) {
  ok = true;
  if (row.progress != "EN" || number == 0 || (row.kind != kNFe && row.kind != kNFCe) ||
      row.key.empty() || row.protocol.empty())
    return false;
  fislog("Salvando informações do banco de dados...");
  qryServer.close();
  const QueueTable queue = row.table();
  ok = fisSqlUpdateGuarded(std::string("UPDATE ") + queue.table + " SET " + queue.column("PRC") +
                               " = " + lit("CE") + ", " + queue.column("BK1") + " = " + lit("E") +
                               " WHERE " + row.where(),
                           error, true);
  if (!ok) return true;
  fislog("Ok");
  fislog("Status " + row.statusText, LogColour::Green);
  return true;
}

// Follows the same steps as ResultWriter::saveResult, but values are spliced as quoted literals
// and no return text is written. The lock release is appended as a second statement after the row
// update.
bool DorvaneCore::fisSaveResult(const QueueRow& row, bool contingency) {
  fislog("Salvando informações do banco de dados...");
  qryServer.close();
  if (FISDOC.NotasFiscais.empty()) return false;
  const bool nfce = row.kind == kNFCe;
  fiscal::nfe::NfeEntry& entry = FISDOC.NotasFiscais[0];
  fiscal::nfe::InfNFe& inf = entry.doc.infNFe;
  const shared::DateTime contingencyTime = fisContingencyTime();

  if (contingency) {
    fislog("Finalizando documento em modo de contingencia", LogColour::Red);
    inf.ide.tpEmis = fisContingencyType(nfce);
    inf.ide.dhCont = fiscal::nfe::Timestamp::fromDateTime(contingencyTime);
    inf.ide.xJust = nfce ? "Problemas tecnicos no envio do cupom eletronico"
                         : "Problemas tecnicos no envio da NF eletronica";
    // Neither a signing nor a file fault stops the finalisation: the row still records it.
    std::string ignored;
    if (!fisSignDocument(ignored)) fislog("Erro: " + ignored, LogColour::Red);
    try {
      const std::string id = inf.Id;
      const std::string key = id.size() > 44 ? id.substr(id.size() - 44) : id;
      std::error_code ec;
      std::filesystem::create_directories(fisSentFolder(row.kind, clock()), ec);
      entry.writeFile(key + "-nfe.xml", fisSentFolder(row.kind, clock()), ignored);
    } catch (const std::exception&) {
    }
  }

  const std::string id = inf.Id;
  const std::string key = id.size() > 44 ? id.substr(id.size() - 44) : id;
  // The stored XML is built before the try, so a failure while building it is not turned into
  // emission.error.
  const std::string xml = lit(shared::xmlStorageText(authorisedXml(entry), false));
  const shared::DateTime received = entry.doc.protNFe.dhRecbto.toDateTime();
  const std::string where = row.where();
  std::string sql;
  try {
    if (nfce) {
      sql = "UPDATE ZVNFCCFI SET CFIPRCNFC = " + lit("CE") + ", ";
      if (contingency)
        sql += "CFICHVNFC = " + lit(key) + ", " + "CFIDCONFC = " + date(contingencyTime) +
               ", " + "CFIHCONFC = " + time(contingencyTime) + ", ";
      else
        sql += "CFICHVNFC = " + lit(entry.doc.protNFe.chNFe) + ", " + "CFIDATNFC = " +
               date(received) + ", " + "CFIHORNFC = " + time(received) + ", " + "CFIRECNFC = " +
               lit(emission.protocol) + ", ";
      sql += "CFIECFNFC = (CASE WHEN CFIECFNFC = 0 THEN 1 ELSE CFIECFNFC END), " +
             std::string("CFIVALNFC = ") + shared::sqlVarToStr(inf.total.ICMSTot.vNF.toDouble(), "N") + ", " +
             "CFISTANFC = " + std::to_string(emission.status) + ", " +
             "CFIVSWNFC = " + lit(inf.ide.verProc) + ", " + "CFIXMLNFC = " + xml + ", " +
             "CFIBK1NFC = " + lit("E") + " WHERE " + where + " AND CFIDATNFC IS NULL";
    } else {
      sql = "UPDATE ZVNFECFI SET CFIPRCNFE = " + lit("CE") + ", ";
      if (contingency)
        sql += "CFICHVNFE = " + lit(key) + ", " + "CFIDATNFE = " + date(contingencyTime) +
               ", " + "CFIDCONFE = " + date(contingencyTime) + ", " +
               "CFIHCONFE = " + time(contingencyTime) + ", ";
      else
        sql += "CFIDATNFE = " + date(inf.ide.dhEmi.toDateTime()) + ", " + "CFICHVNFE = " +
               lit(entry.doc.protNFe.chNFe) + ", " + "CFIDRCNFE = " + date(received) + ", " +
               "CFIHRCNFE = " + time(received) + ", " + "CFIRECNFE = " +
               lit(emission.protocol) + ", ";
      sql += "CFIVALNFE = " + shared::sqlVarToStr(inf.total.ICMSTot.vNF.toDouble(), "N") + ", " +
             "CFISTANFE = " + std::to_string(emission.status) + ", " +
             "CFIVSWNFE = " + lit(inf.ide.verProc) + ", " + "CFIXMLNFE = " + xml + ", " +
             "CFIBK1NFE = " + lit("E") + " WHERE " + where + " AND CFIDRCNFE IS NULL";
    }
  } catch (const std::exception& e) {
    emission.error = e.what();
    return false;
  }
  // The series lock goes in the same transaction as the result.
  sql += ";UPDATE ZVCCECFI SET CFISTACCE = " + lit("  ") + " WHERE " + fisWhereCCe(row);
  std::string error;
  if (!fisSqlUpdateGuarded(sql, error, true)) {
    fislog("Erro: " + error, LogColour::Red);
    return false;
  }
  fislog("Ok");
  if (nfce) ++counters.nfceIssued;
  else ++counters.nfeIssued;
  counters.lastDocument = emission.number;
  return true;
}

// The voiding is read from FISDOC's last inutilizacao rather than passed in, so it must run after
// that request has filled it.
bool DorvaneCore::fisSaveVoiding(const QueueRow& row, const std::string& kind,
                                 const std::string& protocol) {
  fislog("Salvando informações do banco de dados...");
  const auto& inut = FISDOC.WebServices.inutilizacao;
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
    fislog("Erro: " + std::string(e.what()), LogColour::Red);
    return false;
  }
  std::string error;
  if (!fisSqlUpdateGuarded(sql, error, true)) {
    fislog(error, LogColour::Red);
    return false;
  }
  fislog("Ok");
  return true;
}

}  // namespace dorvane
