// The emission of one NF-e or NFC-e row, in phases: the entry checks, the numbered document,
// signing with the access-key log and the series lock, the transmission with its bounded
// retries, the status SEFAZ settled on, what that status means for the row, and the record.
#include "processor/core/dorvane_core.h"
#include "processor/operations/stored_xml.h"
#include "fiscal/predoc/predoc_reader.h"
#include "shared/files.h"
#include "shared/fiscal_text.h"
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

// The state of one row's emission, from its first check to its recorded outcome.
struct EmissionRun {
  EmissionRun(DorvaneCore& c, const QueueRow& r, const std::string& path, std::string& e)
      : core(c), row(r), iniPath(path), error(e) {}
  DorvaneCore& core;
  const QueueRow& row;
  const std::string& iniPath;
  std::string& error;
  std::string operation;  // origin-number, as the log names it
  bool nfce = false;
  long long number = 0;      // the document's number once it has one
  long long lastStatus = 0;  // the status the row kept from its last attempt
  bool contingencyRow = false;
  bool fromStoredXml = false;  // the row's own stored XML, finalised offline before
  bool loadedSigned = false;   // a signed text that goes out as it is
  bool seriesMissing = false;
  int cStat = 0;

  fiscal::nfe::NfeDocumentList& list() { return core.FISDOC.NotasFiscais; }

  // Every way out: the pre-document goes and the sending flag drops.
  bool end(bool result) {
    if (!shared::trim(iniPath).empty()) shared::deleteFileRetry(iniPath);
    core.lFIS_Enviando = false;
    return result;
  }
  // The failure bookkeeping with the status and text the run reached.
  bool fail() {
    core.fislog("Erro: " + error, LogColour::Red, seriesMissing);
    core.fisUpdateStatus(row, cStat, error);
    core.reloadOnlineSettings = core.remoteSettingsOn;
    return end(false);
  }
  // The row's pre-document text into the exchange file the builders read.
  bool writePreDocument() {
    if (fiscal::predoc::saveTextToFile(iniPath, row.command)) return true;
    error = "Não foi possível criar " + iniPath;
    return false;
  }
  void defaultError(const char* text) {
    if (shared::trim(error).empty()) error = text;
  }
};

EmissionRun startRun(DorvaneCore& core, const QueueRow& row, const std::string& iniPath,
                     std::string& error) {
  EmissionRun run(core, row, iniPath, error);
  run.nfce = row.tip == "NFC";
  run.operation = row.origin + "-" + std::to_string(row.operation);
  return run;
}

// ---- phase 1: the checks every row passes
bool entryChecks(EmissionRun& run) {
  DorvaneCore& core = run.core;
  if (shared::trim(run.row.series).empty()) {
    run.error = "Não foi definida a série da " + DorvaneCore::fisModelName(run.row.tip) + " !";
    run.seriesMissing = true;
    return false;
  }
  if (core.reloadOnlineSettings) {
    core.fisLoadOnlineConfig(core.oDorvaneConfig_NT_Web);
    core.reloadOnlineSettings = false;
  }
  core.fisWriteReturn(run.row, "4");
  return true;
}

// The preview: the unsigned XML goes back to the ERP, nothing is signed or sent.
bool preview(EmissionRun& run) {
  DorvaneCore& core = run.core;
  auto& list = run.list();
  if (!run.writePreDocument()) return run.fail();
  core.fislog("Carregando Pré-DANF-e da operação " + run.operation + "...", LogColour::Blue);
  core.fislog("Data/hora do envio: " + shared::formatDateTimeRegional(core.clock()), LogColour::Blue);
  if (!core.fisLoadOperation(run.row, run.iniPath, 0, false, run.error)) {
    run.defaultError("Error ao carregar os dados da operação.");
    return run.fail();
  }
  core.fislog("Gerando XML...");
  bool ok = !list.empty();
  try {
    std::string xml;
    ok = ok && list[0].generateXml(list.settings, xml, run.error) &&
         list[0].writeFile("NFe.xml", core.programFolder(), run.error);
  } catch (const std::exception& e) {
    run.error = e.what();
    ok = false;
  }
  if (!ok) run.defaultError("Error ao carregar os dados da operação.");
  core.fislog("Retornando resposta...");
  if (!ok || !core.fisUpdateNFeStatus(run.row, list[0].xmlOriginal, "PO", run.error)) return run.fail();
  return run.end(true);
}

// ---- phase 2: the document, numbered. finished: the row needed no more work.
bool storedContingencyDocument(EmissionRun& run) {
  DorvaneCore& core = run.core;
  auto& list = run.list();
  core.lFIS_Enviando = true;
  list.clear();
  if (!list.loadFromString(shared::xmlStorageText(run.row.xml, true), run.error))
    return false;
  core.fisPrepareNFe(run.nfce ? 65 : 55, run.row.kind);
  core.FISDOC.WebServices.settings.timeoutMs = core.emissionTimeoutMs;
  core.FISDOC.WebServices.settings.tpEmis = list[0].doc.infNFe.ide.tpEmis;
  run.fromStoredXml = run.loadedSigned = true;
  return true;
}

bool numberDocument(EmissionRun& run) {
  DorvaneCore& core = run.core;
  if (run.number == 0) {
    const QueueRow& row = run.row;
    if (!core.fisNextNumber(row.tip, row.origin, shared::trim(row.series), row.store,
                            row.operation, run.number, run.error)) {
      run.defaultError("Não foi possível gerar a sequencia do documento eletronico.");
      return false;
    }
  } else if (!run.nfce) {
    if (!core.fisSqlUpdateGuarded(
            "UPDATE ZVNFECFI SET CFINUMNFE = " + std::to_string(run.number) + " WHERE " +
                "CFITIPNFE = " + shared::sqlQuote(run.row.tip) + " AND CFICODNFE = " +
                std::to_string(run.row.operation) + " AND CFINLJNFE = " +
                std::to_string(run.row.store) +
                " AND CFIDATNFE IS NULL" + " AND CFINUMNFE <> " + std::to_string(run.number) + ";",
            run.error, true))
      return false;
  }
  if (run.number == 0) {
    run.error = "Não foi possível gerar a sequencia do documento eletronico.";
    return false;
  }
  return true;
}

bool prepareDocument(EmissionRun& run, bool& finished) {
  DorvaneCore& core = run.core;
  finished = false;
  const QueueRow& row = run.row;
  run.number = row.number;
  run.contingencyRow = row.emissionType == core.fisContingencyType(run.nfce);
  run.lastStatus = row.status;
  // Finalised offline before: the stored document is sent as it was signed.
  if (run.contingencyRow && !row.contingencyDate.empty())
    return storedContingencyDocument(run);

  bool updated = true;
  if (core.fisAlreadyAuthorised(row, run.number, updated, run.error)) {
    finished = updated;
    return updated;
  }
  if (!run.writePreDocument()) return false;
  // A text that cannot give a document must not use up a number of the series.
  if (run.number == 0 && !core.fisCheckPreDocument(run.iniPath, run.error)) return false;
  if (!core.oDorvaneConfig_Geral.PermiteCupomPendente &&
      !core.fisCheckOperationLock(row, run.iniPath, run.error))
    return false;
  if (!numberDocument(run)) return false;
  // A numbered document that went out without an answer is sent again byte for byte; after
  // a late-emission refusal (704) it is built anew.
  const bool reuseLoggedXml = !core.oDorvaneConfig_Geral.PermiteCupomPendente &&
                              row.number != 0 && row.protocol.empty() &&
                              run.lastStatus != 704;
  core.lFIS_Enviando = true;
  if (!core.fisLoadOperation(row, run.iniPath, run.number, reuseLoggedXml, run.error) ||
      run.list().empty()) {
    run.defaultError("Error ao carregar os dados da operação.");
    return false;
  }
  auto& entry = run.list()[0];
  run.loadedSigned = !entry.doc.signatureXml.empty();
  if (!run.loadedSigned && run.lastStatus == 704) {
    // Refused for a late emission time: the new document carries the present one.
    auto& ide = entry.doc.infNFe.ide;
    ide.dhEmi = fiscal::nfe::Timestamp::fromDateTime(core.clock(), ide.dhEmi.offsetMinutes);
  }
  return true;
}

// ---- phase 3: signed, logged under its key, and the series locked for it
bool signAndLock(EmissionRun& run) {
  DorvaneCore& core = run.core;
  auto& list = run.list();
  fiscal::nfe::NfeEntry& entry = list[0];
  const fiscal::nfe::Ide& ide = entry.doc.infNFe.ide;
  core.fislog(std::string("Enviando ") + (run.nfce ? "CF" : "NF") + "-e " + std::to_string(ide.nNF) +
                  "/" + std::to_string(ide.serie) + " da operação " + run.operation + "...",
              LogColour::Blue);
  core.fislog("Data/hora do envio: " + shared::formatDateTimeRegional(ide.dhEmi.toDateTime()),
              LogColour::Blue);
  if (!run.loadedSigned) {
    std::string xml;
    try {
      if (!entry.generateXml(list.settings, xml, run.error)) return false;
    } catch (const std::exception& e) {
      run.error = e.what();
      return false;
    }
    core.fislog(xml, LogColour::Blue, false, false);
  } else {
    core.fislog(entry.xmlOriginal, LogColour::Blue, false, false);
  }
  {
    std::string ignored;
    const std::string keepName = entry.fileName;
    entry.writeFile(run.nfce ? "NFCe.xml" : "NFe.xml", core.programFolder(), ignored);
    entry.fileName = keepName;
  }
  core.fisWriteReturn(run.row, "5");
  if (!run.contingencyRow && !run.loadedSigned && !core.fisSignDocument(run.error)) return false;
  if (!core.fisLogAccessKey(run.nfce ? "NFC" : "NFE", run.number, run.row.operation,
                            run.row.origin, run.row.store, run.error)) {
    run.error = "Erro ao gravar LOG de chaves de acesso.";
    return false;
  }
  if (!core.fisTakeOperationLock(run.row, keyOfId(entry.doc.infNFe.Id), run.error)) return false;
  core.fisWriteReturn(run.row, "6");
  return true;
}

// A row issued in contingency is finalised here, without SEFAZ.
bool finishInContingency(EmissionRun& run) {
  run.core.emission.status = 0;
  if (!run.core.fisSaveResult(run.row, true)) {
    run.defaultError("Não foi possível gravar o documento em contingência no banco de dados.");
    return run.fail();
  }
  run.core.fisWriteReturn(run.row, "8");
  return run.end(true);
}

// ---- phase 4: the transmission, up to three attempts while the failure is one of transport
struct Transmission {
  bool ok = false;                  // the lot came back authorised or denied
  bool duplicateConsulted = false;  // SEFAZ said duplicate and the key was consulted
  int simulated = 0;                // the rehearsed failure still in force
};

int rehearsedFailure(const DorvaneCore& core) {
  long long code = 0;
  if (core.errorSimulationEnabled && shared::parseInt(shared::trim(core.simulatedError), code))
    return static_cast<int>(code);
  return 0;
}

Transmission transmit(EmissionRun& run, bool sync) {
  DorvaneCore& core = run.core;
  auto& ws = core.FISDOC.WebServices;
  Transmission t;
  t.simulated = rehearsedFailure(core);
  for (int attempt = 1;;) {
    run.error.clear();
    std::string upper;
    core.fislog("Enviando para SEFAZ..." +
                (attempt > 1 ? " (tentativa " + std::to_string(attempt) + ")" : std::string()));
    bool sent = true;
    std::string sendError;
    if (attempt == 1 || t.simulated == 0) {
      try {
        sent = ws.send(run.list(), 0, sync, sendError);
      } catch (const std::exception& e) {
        sent = false;
        sendError = e.what();
      }
    }
    const std::string rehearsal = simulatedFailure(t.simulated);
    if (!rehearsal.empty()) {
      sent = false;
      sendError = rehearsal;
    } else {
      t.simulated = 0;
    }
    if (sent) {
      t.ok = true;
    } else {
      run.error = sendError;
      upper = shared::upperCase(run.error);
    }
    if (contains(upper, "DUPLICIDADE DE NF-E")) {
      try {
        std::string ignored;
        ws.consult("", &run.list(), ignored);
      } catch (const std::exception&) {
      }
      t.duplicateConsulted = true;
      break;
    }
    if (!transientFailure(upper)) break;
    core.fislog("Erro: " + run.error, LogColour::Red);
    if (attempt <= 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(core.emissionRetryWaitMs));
    if (++attempt > 3) break;
  }
  return t;
}

// ---- phase 5: the status SEFAZ settled on, after the duplicate and consultation paths
// The answer that decides: a lot refused outright has no receipt to query.
const fiscal::nfe::AuthorisationResult& decidingAnswer(const EmissionRun& run, bool sync) {
  const auto& ws = run.core.FISDOC.WebServices;
  return sync || ws.enviar.lotStatus != 103 ? ws.enviar : ws.retorno;
}

void settleStatus(EmissionRun& run, Transmission& t, bool sync, std::string& protocol) {
  DorvaneCore& core = run.core;
  const auto& ws = core.FISDOC.WebServices;
  run.cStat = t.simulated != 0 ? 0 : decidingAnswer(run, sync).cStat;
  if (t.simulated == 0 && run.cStat == 204 && t.duplicateConsulted) run.cStat = ws.consulta.cStat;
  if (run.cStat == 0 || t.duplicateConsulted) return;
  if (run.cStat == 704 && run.lastStatus != 704) return;
  if (run.cStat == 204 || run.cStat == 539) {
    core.emission.status = run.cStat;
    core.emission.error = run.error;
    core.fisRecoverDuplicate(run.row);
    run.cStat = core.emission.status;
  }
  if ((run.cStat == 105 || run.cStat == 204) && !run.list().empty()) {
    std::string path = run.list()[0].fileName;
    int status = 0;
    t.ok = core.fisConsultKey(path, 1, false, run.error, status, protocol,
                              run.list()[0].doc.accessKey());
    if (status != 0) run.cStat = status;
  }
}

// ---- phase 6: what the status means for the row
//   0          no answer: the failure bookkeeping (the row keeps its number)
//   704        late emission time, first time: the row is marked and built anew next tick
//   100        authorised: recorded
//   225        schema refusal, final: failed ("RJ")
//   245        registration problem: failed, with the page to look it up
//   110 205 301 302 303   denied: failed with SEFAZ's reason, the number is used
//   101 150    final: recorded
//   others     a rejection fails the row; a lot still in process waits ("STA:8")
bool markLateEmission(EmissionRun& run) {
  const QueueTable queue = run.row.table();
  if (!run.core.fisSqlUpdateGuarded(std::string("UPDATE ") + queue.table + " SET " +
                                        queue.column("STA") + " = 704 WHERE " +
                                        run.row.where() + " AND " + queue.column("DAT") +
                                        " IS NULL",
                                    run.error, true))
    return run.fail();
  return run.end(true);
}

bool judgeStatus(EmissionRun& run, Transmission& t, bool sync) {
  DorvaneCore& core = run.core;
  const auto& answer = decidingAnswer(run, sync);
  switch (run.cStat) {
    case 100:
      core.fislog("Status 100", LogColour::Green);
      core.fislog("Chave " + (t.duplicateConsulted ? core.FISDOC.WebServices.consulta.NFeChave
                                                   : run.list()[0].doc.protNFe.chNFe),
                  LogColour::Green);
      return true;
    case 225:
      // The schema failure is SEFAZ's last word on this document: sent again unchanged it
      // would only be refused again (and the issuer blocked for "consumo indevido").
      core.fislog(answer.xMotivo, LogColour::Red);
      return false;
    case 245:
      core.fislog("Verifique a situação do CNPJ da empresa no seguinte link:\r\n" +
                      registrationLookupPage(core.emitterState),
                  LogColour::Red);
      return t.ok;
    default:
      return t.ok && !shared::intInList(run.cStat, kDeniedCodes);
  }
}

// ---- phase 7: the outcome written
bool record(EmissionRun& run, const Transmission& t, bool sync, std::string protocol) {
  DorvaneCore& core = run.core;
  const auto& ws = core.FISDOC.WebServices;
  auto& list = run.list();
  core.ui().processEvents();
  // The consultation is what found a duplicate authorised: its protocol is the one.
  if (t.duplicateConsulted) protocol = ws.consulta.protocolo;
  else if (protocol.empty()) protocol = decidingAnswer(run, sync).protocolo;
  if (protocol.empty()) protocol = list[0].doc.protNFe.nProt;
  // A document rebuilt and signed again after its first version went out without an answer
  // is not the one SEFAZ registered: the row keeps the version the protocol's digest names.
  core.fisKeepRegisteredVersion(run.row);
  if (!list[0].doc.protNFe.dhRecbto.isSet()) {
    run.error = "Erro desconhecido, dhRecbto inválido";
    return run.fail();
  }
  core.emission.status = run.cStat;
  core.emission.protocol = protocol;
  core.emission.number = run.number;
  const long long linkFailures = core.databaseConnectionFailures;
  if (!core.fisSaveResult(run.row, false)) {
    run.error = "Não foi possível gravar o resultado do documento no banco de dados.";
    if (core.databaseConnectionFailures == linkFailures) return run.fail();
    // SEFAZ holds the document authorised: the row stays queued and the next tick, sending
    // the same document again, meets the duplicate and takes the protocol from SEFAZ.
    core.fislog("Erro: " + run.error + " O documento foi autorizado pela SEFAZ; o resultado "
                "será gravado no próximo ciclo.",
                LogColour::Red);
    return run.end(false);
  }
  if (run.cStat != 100) core.fislog("Status " + std::to_string(run.cStat));
  core.fisWriteReturn(run.row, "8");
  return run.end(true);
}

}  // namespace

bool DorvaneCore::fisProcessNFe(const QueueRow& row, const std::string& iniPath,
                                std::string& error) {
  error.clear();
  emission = EmissionState{};
  EmissionRun run = startRun(*this, row, iniPath, error);
  if (!entryChecks(run)) return run.fail();
  const std::string& prc = row.progress;
  if (prc == "PV") return preview(run);
  if (prc == "CN" || prc == "CR") {
    error = prc == "CN" ? "O cancelamento de documentos ainda não está disponível nesta versão do Dorvane."
                        : "A carta de correção ainda não está disponível nesta versão do Dorvane.";
    return run.fail();
  }
  if (prc != "EN") return run.end(true);

  bool finished = false;
  if (!prepareDocument(run, finished)) return run.fail();
  if (finished) return run.end(true);
  if (!signAndLock(run)) return run.fail();
  emission.number = run.number;
  if (!run.fromStoredXml && run.contingencyRow) return finishInContingency(run);

  const bool sync = fisSyncMode(row.kind);
  Transmission sent = transmit(run, sync);
  std::string protocol;
  settleStatus(run, sent, sync, protocol);
  if (run.cStat == 0) return run.fail();
  if (run.cStat == 704 && run.lastStatus != 704) return markLateEmission(run);
  if (!judgeStatus(run, sent, sync)) {
    // Denied use comes back as an answer, not as a failure text: its reason is the text.
    if (shared::trim(error).empty()) {
      const auto& answer = decidingAnswer(run, sync);
      error = answer.xMotivo.empty() ? FISDOC.WebServices.consulta.xMotivo : answer.xMotivo;
    }
    return run.fail();
  }
  if (!shared::intInList(run.cStat, kFinalCodes)) {
    fisWriteReturn(row, "8");
    return run.end(true);
  }
  return record(run, sent, sync, protocol);
}

}  // namespace dorvane
