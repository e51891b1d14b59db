// The document of an NF-e or NFC-e row: what the builders take from the settings, the
// pre-document check, and loading the row's document (from the access-key log or built
// from the pre-document). The emission itself is in emission_run.cpp.
#include "processor/core/dorvane_core.h"
#include "fiscal/predoc/predoc_reader.h"
#include "shared/files.h"
#include "shared/fiscal_text.h"
#include "shared/ini_file.h"
#include "shared/numbers.h"
#include "shared/text.h"

#include <exception>

namespace dorvane {

// Collects the configured builder flags into one context. Model 65 reads the NFC-e environment and
// any other model reads the NF-e one. Only "1" stays "1"; anything else, empty included, becomes
// "2".
fiscal::predoc::BuildContext DorvaneCore::fisBuildContext(int model) const {
  fiscal::predoc::BuildContext ctx;
  ctx.dupAjustaData = CFG_DupAjustaData();
  ctx.naoGeraCobranca = CFG_NaoGeraCobranca();
  ctx.icmsEfetivo = CFG_ICMSEfetivo();
  ctx.ativaIBSCBS = CFG_AtivaIBSCBS();
  ctx.ativaDFeRefItem = CFG_AtivaDFeRefItem();
  ctx.ativaProdLiq = CFG_AtivaProdLiq();
  ctx.ativaIEEntrega = CFG_AtivaIEEntrega();
  ctx.ativaTroco = CFG_AtivaTroco();
  long long qr = 0;
  // The text is trimmed and parsed: "3" gives 3, while "", "abc", "0" or "-1" give 2.
  ctx.versaoQrCode = shared::parseInt(shared::trim(CFG_VersaoQrCode()), qr) && qr > 0
                         ? static_cast<int>(qr) : 2;
  ctx.dco = dcoFlag;
  ctx.respTec = installation_.technician;
  ctx.environment = (model == 65 ? nfceEnvironment : nfeEnvironment) == "1" ? "1" : "2";
  ctx.now = clock();
  return ctx;
}

// Logs only while the technician's CNPJ is empty, and at most once for each integer clock value,
// so rows sharing that value warn once.
void DorvaneCore::fisWarnMissingTechnician() {
  if (!installation_.technician.cnpj.empty()) return;
  const long long today = static_cast<long long>(clock().value);
  if (today == technicianWarningDay_) return;
  technicianWarningDay_ = today;
  fislog("Aviso: o responsável técnico não está configurado em " +
             installationFilePath(programFolder_) +
             " (seção [ResponsavelTecnico]); os documentos seguem sem o grupo infRespTec, que "
             "alguns estados exigem.",
         LogColour::Red);
}

bool DorvaneCore::fisCheckPreDocument(const std::string& iniPath, std::string& error) {
  shared::IniFile ini;
  // An unreadable file gets its own message naming the path; otherwise the pre-document check
  // decides and fills error.
  if (!ini.loadFromFile(iniPath)) {
    error = "Não foi possível ler " + iniPath;
    return false;
  }
  return fiscal::predoc::checkPreDocument(ini, iniPath, error);
}

bool DorvaneCore::fisLoadOperation(const QueueRow& row, const std::string& iniPath,
                                   long long number, bool reuseLoggedXml, std::string& error) {
  // Cleared first so that a failed load leaves none of the previous row's documents behind.
  FISDOC.NotasFiscais.clear();
  const std::string& tip = row.tip;
  try {
    int model = 0;
    bool loaded = false;
    if (reuseLoggedXml) {
      std::string xml;
      // The query is closed right after the read, whether or not the read succeeded.
      const bool read = fisReadField("ZVCCHCFI", "CFIXMLCCH", fisWhereKeyLog(row), xml);
      qryServer.close();
      if (!read) {
        // Building anew could sign another version of a document SEFAZ may already hold.
        error = "Não foi possível ler o LOG de chaves de acesso.";
        return false;
      }
      // An empty logged XML falls through to building from the pre-document, just as when reuse is
      // off.
      if (!shared::trim(xml).empty()) {
        if (!FISDOC.NotasFiscais.loadFromString(shared::xmlStorageText(xml, true), error))
          return false;
        // Only "NFE" maps to 55; every other tip is taken as 65.
        model = tip == "NFE" ? 55 : 65;
        loaded = true;
      }
    }
    bool built = true;
    if (!loaded) {
      shared::IniFile ini;
      if (!ini.loadFromFile(iniPath)) {
        error = "Não foi possível ler " + iniPath;
        return false;
      }
      const std::string status =
          fiscal::predoc::iniReadValue(ini, "Identificacao", "Ide_Status", "C", "").toText();
      model = static_cast<int>(
          fiscal::predoc::iniReadValue(ini, "Identificacao", "Ide_modelo", "I", 0).toInt());
      fisPrepareNFe(model, row.kind);
      const fiscal::predoc::BuildContext ctx = fisBuildContext(model);
      // The first five characters of Ide_Status choose the builder: "Cance" a cancellation event,
      // "CCorr" a correction letter, "Debit" or "Credi" a debit or credit note, and anything else
      // a regular document.
      const std::string kind = status.substr(0, 5);
      if (kind == "Cance")
        built = fiscal::predoc::evBuildCancellation(FISDOC.NotasFiscais, FISDOC.EventoNFe, ini, ctx,
                                              row.xml);
      else if (kind == "CCorr")
        built = fiscal::predoc::evBuildCorrection(FISDOC.NotasFiscais, FISDOC.CCe, ini, ctx,
                                            row.xml);
      else if (kind == "Debit" || kind == "Credi")
        built = fiscal::predoc::nfBuildDebitCredit(FISDOC.NotasFiscais, ini, ctx, model,
                                             static_cast<int>(number));
      else {
        // The technician warning applies only to regular documents.
        fisWarnMissingTechnician();
        built = fiscal::predoc::nfBuildDocument(FISDOC.NotasFiscais, ini, ctx, static_cast<int>(number),
                                          model, status, static_cast<int>(row.operation),
                                          error);
      }
    } else {
      // A document loaded from the key log still needs the components prepared, using the model
      // inferred from the tip.
      fisPrepareNFe(model, row.kind);
    }
    // The authorizer follows the document's emission form (SVC-AN/SVC-RS in contingency).
    fiscal::nfe::WebServiceSettings& ws = FISDOC.WebServices.settings;
    ws.timeoutMs = emissionTimeoutMs;
    // tpEmis is copied only when the first document carries one; otherwise the settings keep the
    // value they had.
    if (!FISDOC.NotasFiscais.empty() && !FISDOC.NotasFiscais[0].doc.infNFe.ide.tpEmis.empty())
      ws.tpEmis = FISDOC.NotasFiscais[0].doc.infNFe.ide.tpEmis;
    return built;
  } catch (const std::exception& e) {
    // The exception is logged in red. A text a builder already put in error wins over what().
    fislog("Erro: " + std::string(e.what()), LogColour::Red);
    // The builder's refusal is what the operator has to correct: it becomes the row's text.
    if (shared::trim(error).empty()) error = e.what();
    return false;
  }
}

}  // namespace dorvane
