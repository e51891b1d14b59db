// Finding again a document that was already sent (a duplicate answer, a lost answer) and
// asking SEFAZ for the state of a key, so an operation never ends with two documents.
#include "fiscal/nfe/xml_signature.h"
#include "processor/operations/recovery.h"

#include "fiscal/predoc/predoc_reader.h"
#include "processor/operations/stored_xml.h"
#include "shared/files.h"
#include "shared/fiscal_text.h"
#include "shared/numbers.h"
#include "shared/regional.h"
#include "shared/text.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <thread>

namespace dorvane {
namespace {

// "2026-12-13" (the database's date text) as a day; day zero when it is not a date.
shared::DateTime parseDay(const std::string& text) {
  // Both conditions must hold: sscanf must fill all three fields and tryEncodeDate must accept
  // them. For example "0" stops after one field, so sscanf returns 1 and the default DateTime
  // comes back.
  int y = 0, m = 0, d = 0;
  shared::DateTime day{};
  if (std::sscanf(text.c_str(), "%d-%d-%d", &y, &m, &d) == 3 && shared::tryEncodeDate(y, m, d, day))
    return day;
  return shared::DateTime{};
}

// The key named in a duplicate answer: after "chDFe:" (or "chNFe:", as the authorizers
// write it today), blanks skipped.
std::string keyInDuplicateText(const std::string& text) {
  // chDFe is searched first, and chNFe only when chDFe is absent. Without either marker the result
  // is empty, which makes recoverDuplicate return without touching FISDOC.
  size_t at = text.find("chDFe:");
  if (at == std::string::npos) at = text.find("chNFe:");
  if (at == std::string::npos) return {};
  // Both markers are six characters long, so this steps past whichever one was found.
  at += 6;
  while (at < text.size() && text[at] == ' ') ++at;
  // Takes at most 44 characters. A text that ends sooner yields a shorter key, and a marker at the
  // very end yields an empty one, since substr at size() does not throw.
  return text.substr(at, 44);
}

// 1970-01-01 on the ERP's day scale.
constexpr double kUnixEpoch = 25569.0;

}  // namespace

// The key comes from the error text when the status is 539, otherwise from the first document
// already in FISDOC. The file is then sought in up to three sent folders: today's, the day logged
// in ZVCCHCFI, then the order date (or today again). When no file loads, the signed XML comes from
// the access-key log. The status is finally read from the loaded protocol, and SEFAZ is consulted
// when that is zero. An empty key returns at once and changes nothing.
void Recovery::recoverDuplicate(const QueueRow& row, EmissionState& emission) {
  std::string key;
  if (emission.status == 539) {
    key = keyInDuplicateText(emission.error);
  } else if (!ctx_.fisdoc.NotasFiscais.empty()) {
    const fiscal::nfe::NfeDocument& doc = ctx_.fisdoc.NotasFiscais[0].doc;
    // In sync mode without pending coupons allowed, the key is the Id with "NFE" stripped.
    // Otherwise it is the protocol's chNFe, or accessKey() when the protocol has none.
    if (ctx_.settings.syncMode(row.kind) &&
        !ctx_.settings.oDorvaneConfig_Geral.PermiteCupomPendente)
      key = keyOfId(doc.infNFe.Id);
    else
      key = doc.protNFe.chNFe.empty() ? doc.accessKey() : doc.protNFe.chNFe;
  }
  if (key.empty()) return;
  const std::string name = key + "-nfe.xml";

  // First try: the sent folder of the current clock day.
  std::string path = ctx_.sentFolder(row.kind, ctx_.clock()) + name;
  if (!shared::fileExistsRetry(path)) {
    std::string logged = "0";
    // The default "0" fails parseDay, so with no logged row the path is left unchanged. The server
    // query is closed after each read here.
    ctx_.database.readField("ZVCCHCFI", "CFIDATCCH", RowBookkeeping::whereKeyLog(row), logged, "0");
    ctx_.database.qryServer.close();
    const shared::DateTime day = parseDay(logged);
    // Only a logged day after 1970-01-01 moves the search to that day's folder. Any other value
    // keeps today's path for the next check.
    if (day.value > kUnixEpoch) path = ctx_.sentFolder(row.kind, day) + name;
  }
  if (!shared::fileExistsRetry(path)) {
    std::string ordered;
    ctx_.database.readField("ZVPEDCFI", "CFIDTEPED",
                 "CFICODPED = " + std::to_string(row.operation) +
                     " AND CFINLJPED = " + std::to_string(row.store),
                 ordered, "");
    ctx_.database.qryServer.close();
    const shared::DateTime day = parseDay(ordered);
    // Reached only when both earlier paths had no file. The path is replaced outright, using the
    // order day when it parses and today otherwise.
    path = ctx_.sentFolder(row.kind, day.value > 0 ? day : ctx_.clock()) + name;
  }

  std::string error;
  bool loaded = false;
  if (shared::fileExistsRetry(path)) {
    // The list is cleared first so that index 0 is the loaded document. loaded stays false when
    // the load fails.
    ctx_.fisdoc.NotasFiscais.clear();
    loaded = ctx_.fisdoc.NotasFiscais.loadFromFile(path, error);
  }
  if (!loaded) {
    // No file in any folder (another station sent it, or the folder was cleaned): the
    // access-key log keeps the signed XML of every attempt; the first of this key is what
    // SEFAZ may have.
    std::string xml;
    ctx_.database.readField("ZVCCHCFI", "CFIXMLCCH",
                 RowBookkeeping::whereKeyLog(row) + " AND CFICHVCCH = " + shared::sqlQuote(key),
                 xml, "");
    ctx_.database.qryServer.close();
    // No logged XML either: FISDOC and emission are left exactly as they were.
    if (xml.empty()) return;
    ctx_.fisdoc.NotasFiscais.clear();
    // The stored text is turned back into XML with the true flag; the writers store it with false.
    // On a parse failure the list is emptied so no partial document remains, and the status is not
    // touched.
    if (!ctx_.fisdoc.NotasFiscais.loadFromString(shared::xmlStorageText(xml, true), error)) {
      ctx_.fisdoc.NotasFiscais.clear();
      return;
    }
    // Only the name is set here: a document from the log gets today's sent-folder name, so a later
    // write lands there. Nothing is written to disk at this point.
    ctx_.fisdoc.NotasFiscais[0].fileName = ctx_.sentFolder(row.kind, ctx_.clock()) + name;
  }
  if (ctx_.fisdoc.NotasFiscais.empty()) return;
  // A cStat of zero means the document carries no protocol. It is then consulted with an empty key
  // and the list, and cStat is read again afterwards. A thrown exception only fills the local
  // error, so the status stays whatever the entry holds.
  emission.status = ctx_.fisdoc.NotasFiscais[0].doc.protNFe.cStat;
  if (emission.status == 0) {
    try {
      error = ctx_.fisdoc.WebServices.consult("", &ctx_.fisdoc.NotasFiscais).error;
    } catch (const std::exception& e) {
      error = e.what();
    }
    emission.status = ctx_.fisdoc.NotasFiscais[0].doc.protNFe.cStat;
  }
}

// Nothing happens unless both digests are present and differ. For example, protocol digVal "A" and
// own digest "B" start a search of the log rows in SR_RECNO order. The first row whose digest is
// "A" wins, because the loop stops once found is non-empty.
void Recovery::keepRegisteredVersion(const QueueRow& row) {
  if (ctx_.fisdoc.NotasFiscais.empty()) return;
  fiscal::nfe::NfeEntry& entry = ctx_.fisdoc.NotasFiscais[0];
  const std::string registered = shared::trim(entry.doc.protNFe.digVal);
  const std::string own = shared::trim(fiscal::nfe::digestValue(entry.xmlOriginal));
  if (registered.empty() || own.empty() || own == registered) return;

  const std::string key = keyOfId(entry.doc.infNFe.Id);
  std::string error;
  if (!ctx_.database.select(ctx_.database.qryServer,
                    "SELECT CFIXMLCCH FROM ZVCCHCFI WHERE " + RowBookkeeping::whereKeyLog(row) +
                        " AND CFICHVCCH = " + shared::sqlQuote(key) + " ORDER BY SR_RECNO",
                    error, true)) {
    ctx_.log("Erro: " + error, LogColour::Red);
    return;
  }
  std::string found;
  for (int i = 0; i < ctx_.database.qryServer.rows() && found.empty(); ++i) {
    const std::string xml =
        shared::xmlStorageText(ctx_.database.qryServer.field(i, "CFIXMLCCH"), true);
    if (shared::trim(fiscal::nfe::digestValue(xml)) == registered) found = xml;
  }
  ctx_.database.qryServer.close();
  if (found.empty()) {
    ctx_.log("Erro: o documento " + key + " autorizado pela SEFAZ não foi encontrado no LOG de "
           "chaves de acesso (DigestValue " + registered + ").",
           LogColour::Red);
    return;
  }
  fiscal::nfe::NfeDocumentList registeredVersion;
  if (!registeredVersion.loadFromString(found, error) || registeredVersion.empty()) {
    ctx_.log("Erro: " + error, LogColour::Red);
    return;
  }
  // The registered version is copied and takes over the current protocol and file name, then moved
  // into place. authorisedXml then wraps that version's own signed XML with the protocol.
  fiscal::nfe::NfeEntry first = registeredVersion[0];
  first.doc.protNFe = entry.doc.protNFe;
  first.fileName = entry.fileName;
  entry = std::move(first);
  ctx_.log("Documento " + key + " recuperado do LOG de chaves de acesso na versão autorizada.");
  // The sent-documents file is the authorised version from now on.
  const std::string path = entry.fileName.empty() ? ctx_.sentFolder(row.kind, ctx_.clock()) + key + "-nfe.xml"
                                                  : entry.fileName;
  shared::writeFileBytes(path, authorisedXml(entry));
}

bool Recovery::consultKey(std::string& path, int tries, bool retry, std::string& error,
                                int& status, std::string& protocol, const std::string& key) {
  // status is reset so a call that fails before any answer reports 0.
  status = 0;
  bool result = false, rewrite = false;
  for (int attempt = 1; attempt <= tries; ++attempt) {
    try {
      bool loaded = false;
      if (shared::fileExistsRetry(path)) {
        ctx_.fisdoc.NotasFiscais.clear();
        loaded = ctx_.fisdoc.NotasFiscais.loadFromFile(path, error);
        if (loaded) {
          const fiscal::nfe::ProtNFe& prot = ctx_.fisdoc.NotasFiscais[0].doc.protNFe;
          // Decided from the file as read, before consulting: the file is rewritten when it lacks
          // nProt or when its cStat is outside 100, 101 and 150.
          rewrite = shared::trim(prot.nProt).empty() || !shared::intInList(prot.cStat, "|100|101|150|");
        }
      }
      ctx_.log("Consultando o WebService... (tentativa " + std::to_string(attempt) + ")");
      std::string uf;
      if (loaded) uf = shared::trim(ctx_.fisdoc.NotasFiscais[0].doc.infNFe.emit.enderEmit.UF);
      // Set on every attempt: the emitter's UF from the loaded file, else the ERP's emitter state.
      ctx_.fisdoc.WebServices.settings.uf = uf.empty() ? ctx_.settings.erp.emitterState : uf;
      const fiscal::nfe::ConsultResult answer =
          ctx_.fisdoc.WebServices.consult(key, loaded ? &ctx_.fisdoc.NotasFiscais : nullptr);
      // A failed consultation returns at once without further attempts, even when retry is set.
      if (!answer.ok) {
        error = answer.error;
        return false;  // the consultation itself failed: its text is the error
      }
      status = answer.cStat;
      if (answer.hasProtocol()) {
        // Any protocol answer ends the loop. result is true only for the statuses in this list.
        result = shared::intInList(status, "|100|101|150|110|205|301|302|303|");
        if (result && loaded) {
          fiscal::nfe::NfeEntry& note = ctx_.fisdoc.NotasFiscais[0];
          note.fileName = path;
          // The file's own nProt is preferred, and the answer's protocol is used when the file has
          // none.
          protocol = note.doc.protNFe.nProt.empty() ? answer.protocolo : note.doc.protNFe.nProt;
          if (rewrite) {
            // writeFile takes the name and folder separately, so the path is split. The entry is
            // given path again after the write so it ends naming the same file.
            const std::filesystem::path p(path);
            note.xmlOriginal = authorisedXml(note);
            std::string ignored;
            note.writeFile(p.filename().string(), p.parent_path().string(), ignored);
            note.fileName = path;
          }
        } else if (result) {
          protocol = answer.protocolo;
        }
        break;
      }
      if (!retry) break;
      // The wait falls only between attempts from the second on. With tries = 3 there is one wait,
      // after attempt 2, and none after the last.
      if (attempt >= 2 && attempt < tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(consultRetryWaitMs));
    } catch (const std::exception& e) {
      // An exception ends the loop and keeps result as it stood, false unless a protocol answer
      // had already set it.
      error = e.what();
      break;
    }
  }
  return result;
}

bool Recovery::keyNotAtSefaz(const QueueRow& row, const std::string& iniPath,
                             const std::string& key) {
  ctx_.log("Consultando status da chave de acesso " + key + "...");
  try {
    shared::IniFile ini;
    ini.loadFromFile(iniPath);
    // The model comes from Identificacao/Ide_modelo in the pre-document INI, defaulting to 0, and
    // sets up the components for that model and the row's kind.
    const int model = static_cast<int>(
        fiscal::predoc::iniReadValue(ini, "Identificacao", "Ide_modelo", "I", 0).toInt());
    ctx_.components.prepareNFe(model, row.kind);
    ctx_.fisdoc.NotasFiscais.clear();
    const fiscal::nfe::ConsultResult answer = ctx_.fisdoc.WebServices.consult(key, nullptr);
    if (!answer.ok) return false;
    // True only on a successful answer whose raw text contains cStat 217. A failed consultation or
    // any exception gives false, so an unclear answer never counts as unknown.
    return answer.raw.find("<cStat>217</cStat>") != std::string::npos;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace dorvane
