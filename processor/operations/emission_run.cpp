// The emission of one NF-e or NFC-e row, in phases: the entry checks, the numbered document,
// signing with the access-key log and the series lock, the transmission with its bounded
// retries, the status SEFAZ settled on, what that status means for the row, and the record.
#include "processor/operations/emission.h"
#include "processor/operations/stored_xml.h"
#include "fiscal/predoc/builders.h"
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

// The rehearsed transport failures of the "Simular erro" field.
fiscal::net::TransportError simulatedFailure(int code) {
  using fiscal::net::FailureKind;
  switch (code) {
    case 12002:
      return {FailureKind::Timeout, "Status 0 - ;Erro Interno: 12002 - TimeOut de Requisição."};
    case 12007:
      return {FailureKind::NameNotResolved,
              "Status 0 - ;Erro Interno: 12007;Erro HTTP: 0;URL: "
              "https://nfe.fazenda.sp.gov.br/ws/nfestatusservico4.asmx;Erro: 12007 - O nome do "
              "servidor não pode ser resolvido"};
    case 12030:
      return {FailureKind::ConnectionClosed,
              "Status 0 - ;Erro Interno: 12030;Erro HTTP: 0;URL: "
              "https://nfe.fazenda.sp.gov.br/ws/nfeautorizacao4.asmx;Falha Recebendo Dados. "
              "Erro:Erro: 12030 - A conexao com o servidor foi redefinida ou encerrada, ou um "
              "protocolo SSL incompativel foi encontrado"};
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
  EmissionRun(Emission& em, const QueueRow& r, const std::string& path, std::string& e)
      : emission(em), ctx(em.context()), numbering(em.numbering()), results(em.results()),
        recovery(em.recovery()), row(r), iniPath(path), error(e) {}
  Emission& emission;
  OperationContext& ctx;
  SeriesNumbering& numbering;
  ResultWriter& results;
  Recovery& recovery;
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

  fiscal::nfe::NfeDocumentList& list() { return ctx.fisdoc.NotasFiscais; }

  // Every way out: the pre-document goes and the sending flag drops.
  bool end(bool result) {
    if (!shared::trim(iniPath).empty()) shared::deleteFileRetry(iniPath);
    ctx.sending.on = false;
    return result;
  }
  // The failure bookkeeping with the status and text the run reached.
  // keepDocument: an event of an authorised document failed; the document's columns stay.
  bool fail(bool keepDocument = false) {
    ctx.log("Erro: " + error, LogColour::Red, seriesMissing);
    ctx.bookkeeping.updateStatus(row, cStat, error, keepDocument);
    emission.reloadPending = ctx.settings.remoteSettingsOn;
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

EmissionRun startRun(Emission& emission, const QueueRow& row, const std::string& iniPath,
                     std::string& error) {
  EmissionRun run(emission, row, iniPath, error);
  run.nfce = row.tip == "NFC";
  run.operation = row.origin + "-" + std::to_string(row.operation);
  return run;
}

// ---- phase 1: the checks every row passes
bool entryChecks(EmissionRun& run) {
  if (shared::trim(run.row.series).empty()) {
    run.error = "Não foi definida a série da " + fisModelName(run.row.tip) + " !";
    run.seriesMissing = true;
    return false;
  }
  if (run.emission.reloadPending) {
    if (run.emission.reloadOnlineSettings) run.emission.reloadOnlineSettings();
    run.emission.reloadPending = false;
  }
  run.ctx.bookkeeping.writeReturn(run.row, "4");
  return true;
}

// The preview: the unsigned XML goes back to the ERP, nothing is signed or sent.
bool preview(EmissionRun& run) {
  auto& list = run.list();
  if (!run.writePreDocument()) return run.fail();
  run.ctx.log("Carregando Pré-DANF-e da operação " + run.operation + "...", LogColour::Blue);
  run.ctx.log("Data/hora do envio: " + shared::formatDateTimeRegional(run.ctx.clock()), LogColour::Blue);
  if (!run.emission.document().loadOperation(run.row, run.iniPath, 0, false, run.error)) {
    run.defaultError("Error ao carregar os dados da operação.");
    return run.fail();
  }
  run.ctx.log("Gerando XML...");
  bool ok = !list.empty();
  try {
    std::string xml;
    ok = ok && list[0].generateXml(list.settings, xml, run.error) &&
         list[0].writeFile("NFe.xml", run.ctx.programFolder, run.error);
  } catch (const std::exception& e) {
    run.error = e.what();
    ok = false;
  }
  if (!ok) run.defaultError("Error ao carregar os dados da operação.");
  run.ctx.log("Retornando resposta...");
  if (!ok || !run.ctx.bookkeeping.updateNFeStatus(run.row, list[0].xmlOriginal, "PO", run.error)) return run.fail();
  return run.end(true);
}

// ---- phase 2: the document, numbered. finished: the row needed no more work.
bool storedContingencyDocument(EmissionRun& run) {
  auto& list = run.list();
  run.ctx.sending.on = true;
  list.clear();
  if (!list.loadFromString(shared::xmlStorageText(run.row.xml, true), run.error))
    return false;
  run.ctx.components.prepareNFe(run.nfce ? 65 : 55, run.row.kind);
  run.ctx.fisdoc.WebServices.settings.timeoutMs = run.emission.document().transportTimeoutMs;
  run.ctx.fisdoc.WebServices.settings.tpEmis = list[0].doc.infNFe.ide.tpEmis;
  run.fromStoredXml = run.loadedSigned = true;
  return true;
}

bool numberDocument(EmissionRun& run) {
  if (run.number == 0) {
    const QueueRow& row = run.row;
    if (!run.numbering.nextNumber(row.tip, row.origin, shared::trim(row.series), row.store,
                            row.operation, run.number, run.error)) {
      run.defaultError("Não foi possível gerar a sequencia do documento eletronico.");
      return false;
    }
  } else if (!run.nfce) {
    if (!run.ctx.database.updateGuarded(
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
  finished = false;
  const QueueRow& row = run.row;
  run.number = row.number;
  run.contingencyRow = row.emissionType == run.results.contingencyType(run.nfce);
  run.lastStatus = row.status;
  // Finalised offline before: the stored document is sent as it was signed.
  if (run.contingencyRow && !row.contingencyDate.empty())
    return storedContingencyDocument(run);

  bool updated = true;
  if (run.results.alreadyAuthorised(row, run.number, updated, run.error)) {
    finished = updated;
    return updated;
  }
  if (!run.writePreDocument()) return false;
  // A text that cannot give a document must not use up a number of the series. What was
  // read for the check is what the document is built from.
  shared::IniFile preDocument;
  const bool checked = run.number == 0;
  if (checked && (!OperationDocument::readPreDocument(run.iniPath, preDocument, run.error) ||
                  !fiscal::predoc::checkPreDocument(preDocument, run.iniPath, run.error)))
    return false;
  if (!run.ctx.settings.oDorvaneConfig_Geral.PermiteCupomPendente &&
      !run.numbering.checkOperationLock(
          row,
          [&](const std::string& key) { return run.recovery.keyNotAtSefaz(row, run.iniPath, key); },
          run.error))
    return false;
  if (!numberDocument(run)) return false;
  // A numbered document that went out without an answer is sent again byte for byte; after
  // a late-emission refusal (704) it is built anew.
  const bool reuseLoggedXml = !run.ctx.settings.oDorvaneConfig_Geral.PermiteCupomPendente &&
                              row.number != 0 && row.protocol.empty() &&
                              run.lastStatus != 704;
  run.ctx.sending.on = true;
  if (!run.emission.document().loadOperation(row, run.iniPath, run.number, reuseLoggedXml,
                                             run.error, checked ? &preDocument : nullptr) ||
      run.list().empty()) {
    run.defaultError("Error ao carregar os dados da operação.");
    return false;
  }
  auto& entry = run.list()[0];
  run.loadedSigned = !entry.doc.signatureXml.empty();
  if (!run.loadedSigned && run.lastStatus == 704) {
    // Refused for a late emission time: the new document carries the present one.
    auto& ide = entry.doc.infNFe.ide;
    ide.dhEmi = fiscal::nfe::Timestamp::fromDateTime(run.ctx.clock(), ide.dhEmi.offsetMinutes);
  }
  return true;
}

// ---- phase 3: signed, logged under its key, and the series locked for it
bool signAndLock(EmissionRun& run) {
  auto& list = run.list();
  fiscal::nfe::NfeEntry& entry = list[0];
  const fiscal::nfe::Ide& ide = entry.doc.infNFe.ide;
  run.ctx.log(std::string("Enviando ") + (run.nfce ? "CF" : "NF") + "-e " + std::to_string(ide.nNF) +
                  "/" + std::to_string(ide.serie) + " da operação " + run.operation + "...",
              LogColour::Blue);
  run.ctx.log("Data/hora do envio: " + shared::formatDateTimeRegional(ide.dhEmi.toDateTime()),
              LogColour::Blue);
  if (!run.loadedSigned) {
    std::string xml;
    try {
      if (!entry.generateXml(list.settings, xml, run.error)) return false;
    } catch (const std::exception& e) {
      run.error = e.what();
      return false;
    }
    run.ctx.log(xml, LogColour::Blue, false, false);
  } else {
    run.ctx.log(entry.xmlOriginal, LogColour::Blue, false, false);
  }
  // The last document generated, rewritten by every emission (a failure to write it is
  // no reason to stop one).
  shared::overwriteFileBytes(run.ctx.programFolder + (run.nfce ? "NFCe.xml" : "NFe.xml"),
                             entry.fileText());
  run.ctx.bookkeeping.writeReturn(run.row, "5");
  if (!run.contingencyRow && !run.loadedSigned && !run.results.signDocument(run.error)) return false;
  if (!run.numbering.logKeyAndLock(run.nfce ? "NFC" : "NFE", run.number, run.row, list,
                                  run.ctx.clock(), run.error)) {
    run.error = "Erro ao gravar LOG de chaves de acesso.";
    return false;
  }
  run.ctx.bookkeeping.writeReturn(run.row, "6");
  return true;
}

// A row issued in contingency is finalised here, without SEFAZ.
bool finishInContingency(EmissionRun& run) {
  run.emission.state.status = 0;
  if (!run.results.saveResult(run.row, true, run.emission.state)) {
    run.defaultError("Não foi possível gravar o documento em contingência no banco de dados.");
    return run.fail();
  }
  return run.end(true);
}

// ---- phase 4: the transmission, up to three attempts while the failure is one of transport
struct Transmission {
  bool ok = false;                  // the lot came back authorised or denied
  bool duplicateConsulted = false;  // SEFAZ said duplicate and the key was consulted
  int simulated = 0;                // the rehearsed failure still in force
  // The answers to the last lot that went out, and the consultation of the duplicate's key.
  fiscal::nfe::SendResult answers;
  fiscal::nfe::ConsultResult duplicate;
};

int rehearsedFailure(const Emission& emission) {
  long long code = 0;
  if (emission.errorSimulationEnabled &&
      shared::parseInt(shared::trim(emission.simulatedError), code))
    return static_cast<int>(code);
  return 0;
}

Transmission transmit(EmissionRun& run, bool sync) {
  auto& ws = run.ctx.fisdoc.WebServices;
  Transmission t;
  t.simulated = rehearsedFailure(run.emission);
  for (int attempt = 1;;) {
    run.error.clear();
    std::string upper;
    run.ctx.log("Enviando para SEFAZ..." +
                (attempt > 1 ? " (tentativa " + std::to_string(attempt) + ")" : std::string()));
    bool sent = true;
    std::string sendError;
    fiscal::net::FailureKind failure = fiscal::net::FailureKind::None;
    if (attempt == 1 || t.simulated == 0) {
      try {
        t.answers = ws.send(run.list(), 0, sync);
        sent = t.answers.ok;
        sendError = t.answers.error;
        failure = t.answers.failure;
      } catch (const std::exception& e) {
        t.answers = {};
        sent = false;
        sendError = e.what();
      }
    }
    const fiscal::net::TransportError rehearsal = simulatedFailure(t.simulated);
    if (!rehearsal.text.empty()) {
      sent = false;
      sendError = rehearsal.text;
      failure = rehearsal.kind;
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
        t.duplicate = ws.consult("", &run.list());
      } catch (const std::exception&) {
      }
      t.duplicateConsulted = true;
      break;
    }
    if (!fiscal::net::worthAnotherAttempt(failure)) break;
    run.ctx.log("Erro: " + run.error, LogColour::Red);
    if (attempt <= 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(run.emission.emissionRetryWaitMs));
    if (++attempt > 3) break;
  }
  return t;
}

// ---- phase 5: the status SEFAZ settled on, after the duplicate and consultation paths
// The answer that decides: a lot refused outright has no receipt to query.
const fiscal::nfe::AuthorisationResult& decidingAnswer(const Transmission& t, bool sync) {
  const fiscal::nfe::SendResult& sent = t.answers;
  return sync || sent.enviar.lotStatus != 103 ? sent.enviar : sent.retorno;
}

void settleStatus(EmissionRun& run, Transmission& t, bool sync, std::string& protocol) {
  run.cStat = t.simulated != 0 ? 0 : decidingAnswer(t, sync).cStat;
  if (t.simulated == 0 && run.cStat == 204 && t.duplicateConsulted) run.cStat = t.duplicate.cStat;
  if (run.cStat == 0 || t.duplicateConsulted) return;
  if (run.cStat == 704 && run.lastStatus != 704) return;
  if (run.cStat == 204 || run.cStat == 539) {
    run.emission.state.status = run.cStat;
    run.emission.state.error = run.error;
    run.recovery.recoverDuplicate(run.row, run.emission.state);
    run.cStat = run.emission.state.status;
  }
  if ((run.cStat == 105 || run.cStat == 204) && !run.list().empty()) {
    std::string path = run.list()[0].fileName;
    int status = 0;
    t.ok = run.recovery.consultKey(path, 1, false, run.error, status, protocol,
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
  if (!run.ctx.database.updateGuarded(std::string("UPDATE ") + queue.table + " SET " +
                                        queue.column("STA") + " = 704 WHERE " +
                                        run.row.where() + " AND " + queue.column("DAT") +
                                        " IS NULL",
                                    run.error, true))
    return run.fail();
  return run.end(true);
}

bool judgeStatus(EmissionRun& run, Transmission& t, bool sync) {
  const auto& answer = decidingAnswer(t, sync);
  switch (run.cStat) {
    case 100:
      run.ctx.log("Status 100", LogColour::Green);
      run.ctx.log("Chave " + (t.duplicateConsulted ? t.duplicate.NFeChave
                                                   : run.list()[0].doc.protNFe.chNFe),
                  LogColour::Green);
      return true;
    case 225:
      // The schema failure is SEFAZ's last word on this document: sent again unchanged it
      // would only be refused again (and the issuer blocked for "consumo indevido").
      run.ctx.log(answer.xMotivo, LogColour::Red);
      return false;
    case 245:
      run.ctx.log("Verifique a situação do CNPJ da empresa no seguinte link:\r\n" +
                      registrationLookupPage(run.ctx.settings.erp.emitterState),
                  LogColour::Red);
      return t.ok;
    default:
      return t.ok && !shared::intInList(run.cStat, kDeniedCodes);
  }
}

// ---- phase 7: the outcome written
bool record(EmissionRun& run, const Transmission& t, bool sync, std::string protocol) {
  auto& list = run.list();
  run.ctx.ui.processEvents();
  // The consultation is what found a duplicate authorised: its protocol is the one.
  if (t.duplicateConsulted) protocol = t.duplicate.protocolo;
  else if (protocol.empty()) protocol = decidingAnswer(t, sync).protocolo;
  if (protocol.empty()) protocol = list[0].doc.protNFe.nProt;
  // A document rebuilt and signed again after its first version went out without an answer
  // is not the one SEFAZ registered: the row keeps the version the protocol's digest names.
  run.recovery.keepRegisteredVersion(run.row);
  if (!list[0].doc.protNFe.dhRecbto.isSet()) {
    run.error = "Erro desconhecido, dhRecbto inválido";
    return run.fail();
  }
  run.emission.state.status = run.cStat;
  run.emission.state.protocol = protocol;
  run.emission.state.number = run.number;
  const long long linkFailures = run.ctx.database.connectionFailures;
  if (!run.results.saveResult(run.row, false, run.emission.state)) {
    run.error = "Não foi possível gravar o resultado do documento no banco de dados.";
    if (run.ctx.database.connectionFailures == linkFailures) return run.fail();
    // SEFAZ holds the document authorised: the row stays queued and the next tick, sending
    // the same document again, meets the duplicate and takes the protocol from SEFAZ.
    run.ctx.log("Erro: " + run.error + " O documento foi autorizado pela SEFAZ; o resultado "
                "será gravado no próximo ciclo.",
                LogColour::Red);
    return run.end(false);
  }
  if (run.cStat != 100) run.ctx.log("Status " + std::to_string(run.cStat));
  return run.end(true);
}

// A cancellation ("CN") or a correction letter ("CR") of the row's authorised document.
bool sendEvent(EmissionRun& run) {
  bool done = false;
  try {
    done = run.row.progress == "CN" ? run.emission.events().cancel(run.row, run.iniPath, run.error)
                                    : run.emission.events().correct(run.row, run.iniPath, run.error);
  } catch (const std::exception& e) {
    run.error = e.what();
  }
  return done ? run.end(true) : run.fail(true);
}

}  // namespace

bool Emission::processRow(const QueueRow& row, const std::string& iniPath, std::string& error) {
  error.clear();
  state = EmissionState{};
  EmissionRun run = startRun(*this, row, iniPath, error);
  if (!entryChecks(run)) return run.fail();
  const std::string& prc = row.progress;
  if (prc == "PV") return preview(run);
  if (prc == "CN" || prc == "CR") return sendEvent(run);
  if (prc != "EN") return run.end(true);

  bool finished = false;
  if (!prepareDocument(run, finished)) return run.fail();
  if (finished) return run.end(true);
  if (!signAndLock(run)) return run.fail();
  state.number = run.number;
  if (!run.fromStoredXml && run.contingencyRow) return finishInContingency(run);

  const bool sync = ctx_.settings.syncMode(row.kind);
  Transmission sent = transmit(run, sync);
  std::string protocol;
  settleStatus(run, sent, sync, protocol);
  if (run.cStat == 0) return run.fail();
  if (run.cStat == 704 && run.lastStatus != 704) return markLateEmission(run);
  if (!judgeStatus(run, sent, sync)) {
    // Denied use comes back as an answer, not as a failure text: its reason is the text.
    if (shared::trim(error).empty()) {
      const auto& answer = decidingAnswer(sent, sync);
      error = answer.xMotivo.empty() ? sent.duplicate.xMotivo : answer.xMotivo;
    }
    return run.fail();
  }
  if (!shared::intInList(run.cStat, kFinalCodes)) {
    ctx_.bookkeeping.writeReturn(row, "8");
    return run.end(true);
  }
  return record(run, sent, sync, protocol);
}

}  // namespace dorvane
