/*
 * Loads a queue row's document into FISDOC. It either reloads the signed XML from the access-key
 * log or builds it from the INI pre-document. buildContext() turns the processor settings and the
 * clock into what the builders need. The first five characters of Ide_Status choose the
 * cancellation, correction-letter, debit/credit or ordinary builder. Before building an ordinary
 * document, warnMissingTechnician() may warn about the missing technician. On every successful
 * load the web-service time-out and emission form are set from the loaded document.
 */
#include "processor/operations/operation_document.h"

#include "fiscal/predoc/predoc_reader.h"
#include "shared/files.h"
#include "shared/fiscal_text.h"
#include "shared/ini_file.h"
#include "shared/numbers.h"
#include "shared/text.h"

#include <exception>

namespace dorvane {

fiscal::predoc::BuildContext OperationDocument::buildContext(int model) const {
  fiscal::predoc::BuildContext ctx;
  // Each flag is copied as the settings give it; the builders read only this context, not the
  // settings.
  ctx.dupAjustaData = ctx_.settings.CFG_DupAjustaData();
  ctx.naoGeraCobranca = ctx_.settings.CFG_NaoGeraCobranca();
  ctx.icmsEfetivo = ctx_.settings.CFG_ICMSEfetivo();
  ctx.ativaIBSCBS = ctx_.settings.CFG_AtivaIBSCBS();
  ctx.ativaDFeRefItem = ctx_.settings.CFG_AtivaDFeRefItem();
  ctx.ativaProdLiq = ctx_.settings.CFG_AtivaProdLiq();
  ctx.ativaIEEntrega = ctx_.settings.CFG_AtivaIEEntrega();
  ctx.ativaTroco = ctx_.settings.CFG_AtivaTroco();
  long long qr = 0;
  // Only a positive integer is used: "3" gives 3, while "", "0" or "x" give the default 2.
  ctx.versaoQrCode = shared::parseInt(shared::trim(ctx_.settings.CFG_VersaoQrCode()), qr) && qr > 0
                         ? static_cast<int>(qr) : 2;
  ctx.dco = ctx_.settings.erp.dcoFlag;
  ctx.respTec = ctx_.installation.technician;
  const ErpValues& erp = ctx_.settings.erp;
  // Model 65 takes the NFC-e environment setting and any other model the NF-e one. Only "1" stays
  // "1"; everything else becomes "2".
  ctx.environment = (model == 65 ? erp.nfceEnvironment : erp.nfeEnvironment) == "1" ? "1" : "2";
  ctx.now = ctx_.clock();
  return ctx;
}

void OperationDocument::warnMissingTechnician() {
  if (!ctx_.installation.technician.cnpj.empty()) return;
  // The whole part of the clock value serves as the day, so the warning repeats at most once per
  // value; a restart resets the remembered day to -1 and warns again.
  const long long today = static_cast<long long>(ctx_.clock().value);
  if (today == technicianWarningDay_) return;
  technicianWarningDay_ = today;
  ctx_.log("Aviso: o responsável técnico não está configurado em " +
             installationFilePath(ctx_.programFolder) +
             " (seção [ResponsavelTecnico]); os documentos seguem sem o grupo infRespTec, que "
             "alguns estados exigem.",
         LogColour::Red);
}

bool OperationDocument::readPreDocument(const std::string& iniPath, shared::IniFile& ini,
                                        std::string& error) {
  if (ini.loadFromFile(iniPath)) return true;
  error = "Não foi possível ler " + iniPath;
  return false;
}

bool OperationDocument::loadOperation(const QueueRow& row, const std::string& iniPath, long long number,
                             bool reuseLoggedXml, std::string& error,
                             const shared::IniFile* preDocument) {
  // Cleared first, so a failure below leaves FISDOC empty rather than holding the previous row's
  // document.
  ctx_.fisdoc.NotasFiscais.clear();
  const std::string& tip = row.tip;
  try {
    int model = 0;
    bool loaded = false;
    if (reuseLoggedXml) {
      std::string xml;
      const bool read = ctx_.database.readField("ZVCCHCFI", "CFIXMLCCH",
                                                RowBookkeeping::whereKeyLog(row), xml);
      // readField leaves its result on qryServer, which is closed at once whatever the outcome.
      ctx_.database.qryServer.close();
      if (!read) {
        // Building anew could sign another version of a document SEFAZ may already hold.
        error = "Não foi possível ler o LOG de chaves de acesso.";
        return false;
      }
      // A blank logged XML is not an error: the document is then built from the pre-document as if
      // reuse had not been asked.
      if (!shared::trim(xml).empty()) {
        if (!ctx_.fisdoc.NotasFiscais.loadFromString(shared::xmlStorageText(xml, true), error))
          return false;
        // The model of a reused document comes from the tip, not the XML: "NFE" gives 55 and any
        // other tip gives 65.
        model = tip == "NFE" ? 55 : 65;
        loaded = true;
      }
    }
    bool built = true;
    if (!loaded) {
      shared::IniFile read;
      // With preDocument given, the file at iniPath is not read at all.
      if (!preDocument && !readPreDocument(iniPath, read, error)) return false;
      const shared::IniFile& ini = preDocument ? *preDocument : read;
      const std::string status =
          fiscal::predoc::iniReadValue(ini, "Identificacao", "Ide_Status", "C", "").toText();
      model = static_cast<int>(
          fiscal::predoc::iniReadValue(ini, "Identificacao", "Ide_modelo", "I", 0).toInt());
      ctx_.components.prepareNFe(model, row.kind);
      const fiscal::predoc::BuildContext ctx = buildContext(model);
      // substr returns the whole string when it is shorter than five characters, so an empty
      // status gives "" and falls through to the ordinary builder. "Cancelamento" gives "Cance".
      const std::string kind = status.substr(0, 5);
      if (kind == "Cance")
        built = fiscal::predoc::evBuildCancellation(ctx_.fisdoc.NotasFiscais, ctx_.fisdoc.EventoNFe, ini, ctx,
                                              row.xml);
      else if (kind == "CCorr")
        built = fiscal::predoc::evBuildCorrection(ctx_.fisdoc.NotasFiscais, ctx_.fisdoc.CCe, ini, ctx,
                                            row.xml);
      else if (kind == "Debit" || kind == "Credi")
        built = fiscal::predoc::nfBuildDebitCredit(ctx_.fisdoc.NotasFiscais, ini, ctx, model,
                                             static_cast<int>(number));
      else {
        // Only ordinary documents trigger the technician warning.
        warnMissingTechnician();
        built = fiscal::predoc::nfBuildDocument(ctx_.fisdoc.NotasFiscais, ini, ctx, static_cast<int>(number),
                                          model, status, static_cast<int>(row.operation),
                                          error);
      }
    } else {
      ctx_.components.prepareNFe(model, row.kind);
    }
    // The authorizer follows the document's emission form (SVC-AN/SVC-RS in contingency).
    fiscal::nfe::WebServiceSettings& ws = ctx_.fisdoc.WebServices.settings;
    ws.timeoutMs = transportTimeoutMs;
    // When the document has no tpEmis, or none loaded, ws.tpEmis keeps the value from the previous
    // load.
    if (!ctx_.fisdoc.NotasFiscais.empty() && !ctx_.fisdoc.NotasFiscais[0].doc.infNFe.ide.tpEmis.empty())
      ws.tpEmis = ctx_.fisdoc.NotasFiscais[0].doc.infNFe.ide.tpEmis;
    return built;
  } catch (const std::exception& e) {
    ctx_.log("Erro: " + std::string(e.what()), LogColour::Red);
    // The builder's refusal is what the operator has to correct: it becomes the row's text.
    if (shared::trim(error).empty()) error = e.what();
    return false;
  }
}

}  // namespace dorvane
