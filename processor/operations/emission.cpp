// The emission of one NF-e or NFC-e row: numbering, the series lock, building and signing,
// the access-key log, the transmission with its bounded retries, the reading of SEFAZ's
// answer and the hand-over to the result writer or to the failure bookkeeping.
#include "processor/core/dorvane_core.h"
#include "processor/operations/stored_xml.h"
#include "fiscal/predoc/predoc_reader.h"
#include "shared/files.h"
#include "shared/fiscal_text.h"
#include "shared/ini_file.h"
#include "shared/numbers.h"
#include "shared/regional.h"
#include "shared/text.h"

#include <chrono>
#include <exception>
#include <thread>

namespace dorvane {
namespace {

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// Answers after which the number is used for good: the row's outcome is written.
constexpr const char* kFinalCodes = "|100|101|150|110|205|301|302|303|";
constexpr const char* kDeniedCodes = "|110|205|301|302|303|";

// Texts of a transport failure that is worth another attempt.
bool transientFailure(const std::string& upper) {
  if (!contains(upper, "ERRO ")) return false;
  for (const char* marker : {"TIMEOUT", "INTERNO: 12002", "INTERNO: 12007", "INTERNO: 12029",
                             "INTERNO: 12030", "AO OBTER RESPOSTA DO WEBSERVICE"})
    if (contains(upper, marker)) return true;
  return false;
}

// The rehearsed transport failures of the "Simular erro" field.
std::string simulatedFailure(int code) {
  switch (code) {
    case 12002:
      return "Status 0 - ;Erro Interno: 12002 - TimeOut de Requisição.";
    case 12007:
      return "Status 0 - ;Erro Interno: 12007;Erro HTTP: 0;URL: "
             "https://nfe.fazenda.sp.gov.br/ws/nfestatusservico4.asmx;Erro: 12007 - O nome do "
             "servidor não pode ser resolvido";
    case 12030:
      return "Status 0 - ;Erro Interno: 12030;Erro HTTP: 0;URL: "
             "https://nfe.fazenda.sp.gov.br/ws/nfeautorizacao4.asmx;Falha Recebendo Dados. "
             "Erro:Erro: 12030 - A conexao com o servidor foi redefinida ou encerrada, ou um "
             "protocolo SSL incompativel foi encontrado";
    default:
      return {};
  }
}

// The page where the state's company registration can be looked up (answer 245).
std::string registrationLookupPage(const std::string& uf) {
  if (uf == "SP") return "https://www.cadesp.fazenda.sp.gov.br/Pages/Cadastro/Consultas/ConsultaPublica/ConsultaPublica.aspx";
  return "https://dfe-portal.svrs.rs.gov.br/NFE/CCC";
}

}  // namespace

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
  ctx.versaoQrCode = shared::parseInt(shared::trim(CFG_VersaoQrCode()), qr) && qr > 0
                         ? static_cast<int>(qr) : 2;
  ctx.dco = dcoFlag;
  ctx.respTec = installation_.technician;
  ctx.environment = (model == 65 ? nfceEnvironment : nfeEnvironment) == "1" ? "1" : "2";
  ctx.now = clock();
  return ctx;
}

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
  if (!ini.loadFromFile(iniPath)) {
    error = "Não foi possível ler " + iniPath;
    return false;
  }
  return fiscal::predoc::checkPreDocument(ini, iniPath, error);
}

bool DorvaneCore::fisLoadOperation(const std::string& iniPath, long long number,
                                   bool reuseLoggedXml, std::string& error) {
  FISDOC.NotasFiscais.clear();
  const std::string tip = shared::trim(fisQueueText("TIP"));
  try {
    int model = 0;
    bool loaded = false;
    if (reuseLoggedXml) {
      std::string xml;
      const bool read = fisReadField(
          "ZVCCHCFI", "CFIXMLCCH",
          "CFITIPCCH = " + shared::sqlQuote(tip) + " AND " + "CFIORICCH = " +
              shared::sqlQuote(fisQueueText("ORI")) + " AND " + "CFIOPECCH = " +
              std::to_string(fisQueueInt("OPE")) + " AND " + "CFINLJCCH = " +
              std::to_string(fisQueueInt("NLJ")),
          xml);
      qryServer.close();
      if (!read) {
        // Building anew could sign another version of a document SEFAZ may already hold.
        error = "Não foi possível ler o LOG de chaves de acesso.";
        return false;
      }
      if (!shared::trim(xml).empty()) {
        if (!FISDOC.NotasFiscais.loadFromString(shared::xmlStorageText(xml, true), error))
          return false;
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
      fisPrepareNFe(model);
      const fiscal::predoc::BuildContext ctx = fisBuildContext(model);
      const std::string kind = status.substr(0, 5);
      if (kind == "Cance")
        built = fiscal::predoc::evBuildCancellation(FISDOC.NotasFiscais, FISDOC.EventoNFe, ini, ctx,
                                              fisQueueText("XML"));
      else if (kind == "CCorr")
        built = fiscal::predoc::evBuildCorrection(FISDOC.NotasFiscais, FISDOC.CCe, ini, ctx,
                                            fisQueueText("XML"));
      else if (kind == "Debit" || kind == "Credi")
        built = fiscal::predoc::nfBuildDebitCredit(FISDOC.NotasFiscais, ini, ctx, model,
                                             static_cast<int>(number));
      else {
        fisWarnMissingTechnician();
        built = fiscal::predoc::nfBuildDocument(FISDOC.NotasFiscais, ini, ctx, static_cast<int>(number),
                                          model, status, static_cast<int>(fisQueueInt("OPE")),
                                          error);
      }
    } else {
      fisPrepareNFe(model);
    }
    // The authorizer follows the document's emission form (SVC-AN/SVC-RS in contingency).
    fiscal::nfe::WebServiceSettings& ws = FISDOC.WebServices.settings;
    ws.timeoutMs = emissionTimeoutMs;
    if (!FISDOC.NotasFiscais.empty() && !FISDOC.NotasFiscais[0].doc.infNFe.ide.tpEmis.empty())
      ws.tpEmis = FISDOC.NotasFiscais[0].doc.infNFe.ide.tpEmis;
    return built;
  } catch (const std::exception& e) {
    fislog("Erro: " + std::string(e.what()), LogColour::Red);
    // The builder's refusal is what the operator has to correct: it becomes the row's text.
    if (shared::trim(error).empty()) error = e.what();
    return false;
  }
}

bool DorvaneCore::fisProcessNFe(const std::string& iniPath, std::string& error) {
  error.clear();
  emission = EmissionState{};
  int cStat = 0;
  bool seriesMissing = false, ok = false, fromStoredXml = false, duplicateConsulted = false;

  const std::string tip = shared::trim(fisQueueText("TIP"));
  const bool nfce = tip == "NFC";
  const std::string ori = fisQueueText("ORI");
  const long long ope = fisQueueInt("OPE");
  const long long nlj = fisQueueInt("NLJ");
  const std::string operation = ori + "-" + std::to_string(ope);
  auto& list = FISDOC.NotasFiscais;

  const auto normalEnd = [&](bool result) {
    if (!shared::trim(iniPath).empty()) shared::deleteFileRetry(iniPath);
    lFIS_Enviando = false;
    return result;
  };
  const auto failure = [&]() {
    fislog("Erro: " + error, LogColour::Red, seriesMissing);
    fisUpdateStatus(cStat, error);
    reloadOnlineSettings = remoteSettingsOn;
    return normalEnd(false);
  };
  const auto writePreDocument = [&]() {
    if (fiscal::predoc::saveTextToFile(iniPath, fisQueueText("CMD"))) return true;
    error = "Não foi possível criar " + iniPath;
    return false;
  };

  // ---- entry checks and dispatch
  if (shared::trim(fisQueueText("SER")).empty()) {
    error = "Não foi definida a série da " + fisModelName(tip) + " !";
    seriesMissing = true;
    return failure();
  }
  if (reloadOnlineSettings) {
    fisLoadOnlineConfig(oDorvaneConfig_NT_Web);
    reloadOnlineSettings = false;
  }
  fisWriteReturn("4");
  const std::string prc = shared::trim(fisQueueText("PRC"));

  // ---- preview: the unsigned XML goes back to the ERP, nothing is signed or sent
  if (prc == "PV") {
    if (!writePreDocument()) return failure();
    fislog("Carregando Pré-DANF-e da operação " + operation + "...", LogColour::Blue);
    fislog("Data/hora do envio: " + shared::formatDateTimeRegional(clock()), LogColour::Blue);
    if (!fisLoadOperation(iniPath, 0, false, error)) {
      if (shared::trim(error).empty()) error = "Error ao carregar os dados da operação.";
      return failure();
    }
    fislog("Gerando XML...");
    ok = !list.empty();
    try {
      std::string xml;
      ok = ok && list[0].generateXml(list.settings, xml, error) &&
           list[0].writeFile("NFe.xml", programFolder(), error);
    } catch (const std::exception& e) {
      error = e.what();
      ok = false;
    }
    if (!ok && shared::trim(error).empty()) error = "Error ao carregar os dados da operação.";
    fislog("Retornando resposta...");
    if (!ok || !fisUpdateNFeStatus(list[0].xmlOriginal, "PO", error)) return failure();
    return normalEnd(true);
  }
  if (prc == "CN" || prc == "CR") {
    error = prc == "CN" ? "O cancelamento de documentos ainda não está disponível nesta versão do Dorvane."
                        : "A carta de correção ainda não está disponível nesta versão do Dorvane.";
    return failure();
  }
  if (prc != "EN") return normalEnd(true);

  // ---- emission
  long long number = fisQueueInt("DOC");
  const bool contingencyRow = shared::trim(fisQueueText("TPE")) == fisContingencyType(nfce);
  const long long lastStatus = fisQueueInt("STA");
  bool loadedSigned = false;  // the document is a signed text that goes out as it is

  if (contingencyRow && !shared::trim(fisQueueText("DCO")).empty()) {
    // Finalised offline before: the stored document is sent as it was signed.
    lFIS_Enviando = true;
    list.clear();
    if (!list.loadFromString(shared::xmlStorageText(fisQueueText("XML"), true), error))
      return failure();
    fisPrepareNFe(nfce ? 65 : 55);
    FISDOC.WebServices.settings.timeoutMs = emissionTimeoutMs;
    FISDOC.WebServices.settings.tpEmis = list[0].doc.infNFe.ide.tpEmis;
    fromStoredXml = loadedSigned = true;
  } else {
    bool updated = true;
    if (fisAlreadyAuthorised(number, updated, error)) {
      if (!updated) return failure();
      return normalEnd(true);
    }
    if (!writePreDocument()) return failure();
    // A text that cannot give a document must not use up a number of the series.
    if (number == 0 && !fisCheckPreDocument(iniPath, error)) return failure();
    if (!oDorvaneConfig_Geral.PermiteCupomPendente && !fisCheckOperationLock(iniPath, error))
      return failure();
    if (number == 0) {
      if (!fisNextNumber(tip, ori, shared::trim(fisQueueText("SER")), nlj, ope, number, error)) {
        if (shared::trim(error).empty())
          error = "Não foi possível gerar a sequencia do documento eletronico.";
        return failure();
      }
    } else if (!nfce) {
      if (!fisSqlUpdateGuarded("UPDATE ZVNFECFI SET CFINUMNFE = " + std::to_string(number) +
                                   " WHERE " + "CFITIPNFE = " + shared::sqlQuote(tip) +
                                   " AND CFICODNFE = " + std::to_string(ope) + " AND CFINLJNFE = " +
                                   std::to_string(nlj) + " AND CFIDATNFE IS NULL" +
                                   " AND CFINUMNFE <> " + std::to_string(number) + ";",
                               error, true))
        return failure();
    }
    // A numbered document that went out without an answer is sent again byte for byte; after
    // a late-emission refusal (704) it is built anew.
    const bool reuseLoggedXml = !oDorvaneConfig_Geral.PermiteCupomPendente &&
                                fisQueueInt("DOC") != 0 &&
                                shared::trim(fisQueueText("REC")).empty() && lastStatus != 704;
    if (number == 0) {
      error = "Não foi possível gerar a sequencia do documento eletronico.";
      return failure();
    }
    lFIS_Enviando = true;
    if (!fisLoadOperation(iniPath, number, reuseLoggedXml, error) || list.empty()) {
      if (shared::trim(error).empty()) error = "Error ao carregar os dados da operação.";
      return failure();
    }
    loadedSigned = !list[0].doc.signatureXml.empty();
    if (!loadedSigned && lastStatus == 704) {
      // Refused for a late emission time: the new document carries the present one.
      auto& ide = list[0].doc.infNFe.ide;
      ide.dhEmi = fiscal::nfe::Timestamp::fromDateTime(clock(), ide.dhEmi.offsetMinutes);
    }
  }

  fiscal::nfe::NfeEntry& entry = list[0];
  const fiscal::nfe::Ide& ide = entry.doc.infNFe.ide;
  fislog(std::string("Enviando ") + (nfce ? "CF" : "NF") + "-e " + std::to_string(ide.nNF) + "/" +
             std::to_string(ide.serie) + " da operação " + operation + "...",
         LogColour::Blue);
  fislog("Data/hora do envio: " + shared::formatDateTimeRegional(ide.dhEmi.toDateTime()),
         LogColour::Blue);
  if (!loadedSigned) {
    std::string xml;
    try {
      if (!entry.generateXml(list.settings, xml, error)) return failure();
    } catch (const std::exception& e) {
      error = e.what();
      return failure();
    }
    fislog(xml, LogColour::Blue, false, false);
  } else {
    fislog(entry.xmlOriginal, LogColour::Blue, false, false);
  }
  {
    std::string ignored;
    const std::string keepName = entry.fileName;
    entry.writeFile(nfce ? "NFCe.xml" : "NFe.xml", programFolder(), ignored);
    entry.fileName = keepName;
  }
  fisWriteReturn("5");
  if (!contingencyRow && !loadedSigned && !fisSignDocument(error)) return failure();
  if (!fisLogAccessKey(nfce ? "NFC" : "NFE", number, ope, ori, nlj, error)) {
    error = "Erro ao gravar LOG de chaves de acesso.";
    return failure();
  }
  const std::string key = keyOfId(entry.doc.infNFe.Id);
  if (!fisTakeOperationLock(key, error)) return failure();
  fisWriteReturn("6");

  emission.number = number;
  if (!fromStoredXml && contingencyRow) {
    emission.status = 0;
    if (!fisSaveResult(true)) {
      if (shared::trim(error).empty())
        error = "Não foi possível gravar o documento em contingência no banco de dados.";
      return failure();
    }
    fisWriteReturn("8");
    return normalEnd(true);
  }

  // ---- transmission: up to three attempts while the failure is one of transport
  const bool sync = fisSyncMode(tipoDocAtual);
  int simulated = 0;
  if (errorSimulationEnabled) {
    long long code = 0;
    if (shared::parseInt(shared::trim(simulatedError), code)) simulated = static_cast<int>(code);
  }
  auto& ws = FISDOC.WebServices;
  for (int attempt = 1;;) {
    error.clear();
    std::string upper;
    fislog("Enviando para SEFAZ..." +
           (attempt > 1 ? " (tentativa " + std::to_string(attempt) + ")" : std::string()));
    bool sent = true;
    std::string sendError;
    if (attempt == 1 || simulated == 0) {
      try {
        sent = ws.send(list, 0, sync, sendError);
      } catch (const std::exception& e) {
        sent = false;
        sendError = e.what();
      }
    }
    const std::string rehearsal = simulatedFailure(simulated);
    if (!rehearsal.empty()) {
      sent = false;
      sendError = rehearsal;
    } else {
      simulated = 0;
    }
    if (sent) {
      ok = true;
    } else {
      error = sendError;
      upper = shared::upperCase(error);
    }
    if (contains(upper, "DUPLICIDADE DE NF-E")) {
      try {
        std::string ignored;
        ws.consult("", &list, ignored);
      } catch (const std::exception&) {
      }
      duplicateConsulted = true;
      break;
    }
    if (!transientFailure(upper)) break;
    fislog("Erro: " + error, LogColour::Red);
    if (attempt <= 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(emissionRetryWaitMs));
    if (++attempt > 3) break;
  }

  // ---- what SEFAZ said
  // A lot refused outright has no receipt to query: its own answer is the outcome.
  const fiscal::nfe::AuthorisationResult& answer =
      sync || ws.enviar.lotStatus != 103 ? ws.enviar : ws.retorno;
  if (simulated != 0) {
    cStat = 0;
  } else {
    cStat = answer.cStat;
    if (cStat == 204 && duplicateConsulted) cStat = ws.consulta.cStat;
  }
  if (cStat == 0) return failure();

  if (cStat == 704 && lastStatus != 704) {
    const QueueTable queue = queueTableOf(nfce ? kNFCe : kNFe);
    if (!fisSqlUpdateGuarded(std::string("UPDATE ") + queue.table + " SET " + queue.column("STA") +
                                 " = 704 WHERE " + fisWhereRow() + " AND " + queue.column("DAT") +
                                 " IS NULL",
                             error, true))
      return failure();
    return normalEnd(true);
  }

  std::string protocol;
  if (!duplicateConsulted) {
    if (cStat == 204 || cStat == 539) {
      emission.status = cStat;
      emission.error = error;
      fisRecoverDuplicate();
      cStat = emission.status;
    }
    if ((cStat == 105 || cStat == 204) && !list.empty()) {
      std::string path = list[0].fileName;
      int status = 0;
      ok = fisConsultKey(path, 1, false, error, status, protocol, list[0].doc.accessKey());
      if (status != 0) cStat = status;
    }
  }

  switch (cStat) {
    case 100:
      fislog("Status 100", LogColour::Green);
      fislog("Chave " + (duplicateConsulted ? ws.consulta.NFeChave : list[0].doc.protNFe.chNFe),
             LogColour::Green);
      ok = true;
      break;
    case 225:
      // The schema failure is SEFAZ's last word on this document: sent again unchanged it
      // would only be refused again (and the issuer blocked for "consumo indevido").
      fislog(answer.xMotivo, LogColour::Red);
      ok = false;
      break;
    case 245:
      fislog("Verifique a situação do CNPJ da empresa no seguinte link:\r\n" +
                 registrationLookupPage(emitterState),
             LogColour::Red);
      break;
    default:
      if (shared::intInList(cStat, kDeniedCodes)) ok = false;
      break;
  }
  if (!ok) {
    // Denied use comes back as an answer, not as a failure text: its reason is the text.
    if (shared::trim(error).empty())
      error = answer.xMotivo.empty() ? ws.consulta.xMotivo : answer.xMotivo;
    return failure();
  }
  if (!shared::intInList(cStat, kFinalCodes)) {
    fisWriteReturn("8");
    return normalEnd(true);
  }
  ui().processEvents();
  if (duplicateConsulted) {
    // The consultation is what found the document authorised: its protocol is the one.
    protocol = ws.consulta.protocolo;
  } else if (protocol.empty()) {
    protocol = answer.protocolo;
  }
  if (protocol.empty()) protocol = list[0].doc.protNFe.nProt;
  // A document rebuilt and signed again after its first version went out without an answer
  // is not the one SEFAZ registered: the row keeps the version the protocol's digest names.
  fisKeepRegisteredVersion();
  if (!list[0].doc.protNFe.dhRecbto.isSet()) {
    error = "Erro desconhecido, dhRecbto inválido";
    return failure();
  }
  emission.status = cStat;
  emission.protocol = protocol;
  emission.number = number;
  const long long linkFailures = databaseConnectionFailures;
  if (!fisSaveResult(false)) {
    error = "Não foi possível gravar o resultado do documento no banco de dados.";
    if (databaseConnectionFailures == linkFailures) return failure();
    // SEFAZ holds the document authorised: the row stays queued and the next tick, sending
    // the same document again, meets the duplicate and takes the protocol from SEFAZ.
    fislog("Erro: " + error + " O documento foi autorizado pela SEFAZ; o resultado será "
           "gravado no próximo ciclo.",
           LogColour::Red);
    return normalEnd(false);
  }
  if (cStat != 100) fislog("Status " + std::to_string(cStat));
  fisWriteReturn("8");
  return normalEnd(true);
}

}  // namespace dorvane
