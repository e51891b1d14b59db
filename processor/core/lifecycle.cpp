// From start to the running timer: the database checks, the version check and the two
// states, inactive and active.
#include "processor/core/dorvane_core.h"
#include "shared/files.h"
#include "shared/numbers.h"
#include "shared/regional.h"
#include "shared/scramble.h"
#include "shared/text.h"

#include <filesystem>

namespace dorvane {
namespace {

// Builds one row of today's counts. For NFC-e: issued (receipt filled, no cancellation date),
// cancelled (numbered, cancellation date set) and the highest number. NF-e gets the same three,
// from its own columns. COALESCE turns the maxima into 0 on a day with no documents.
constexpr const char* kCountersSql =
    "SELECT "
    "( SELECT COUNT(1) FROM ZVNFCCFI WHERE CFITIPNFC = 'NFC' AND CFIDATNFC = CURRENT_DATE AND TRIM( CFIRECNFC ) <> '' AND CFIDTCNFC IS NULL ) AS CFE_EMITIDOS, "
    "( SELECT COUNT(1) FROM ZVNFCCFI WHERE CFITIPNFC = 'NFC' AND CFINCFNFC <> 0 AND CFIDATNFC = CURRENT_DATE AND NOT CFIDTCNFC IS NULL ) AS CFE_CANCELADOS, "
    "( SELECT COALESCE( MAX(CFINCFNFC), 0 ) FROM ZVNFCCFI WHERE CFITIPNFC = 'NFC' AND CFINCFNFC <> 0 AND CFIDATNFC = CURRENT_DATE ) AS FIS_ULTIMO_NFC, "
    "( SELECT COUNT(1) FROM ZVNFECFI WHERE CFITIPNFE = 'NFE' AND CFIDATNFE = CURRENT_DATE AND TRIM( CFIRECNFE ) <> '' AND CFIDCNNFE IS NULL ) AS NFE_EMITIDOS, "
    "( SELECT COUNT(1) FROM ZVNFECFI WHERE CFITIPNFE = 'NFE' AND CFINUMNFE <> 0 AND CFIDATNFE = CURRENT_DATE AND NOT CFIDCNNFE IS NULL ) AS NFE_CANCELADOS, "
    "( SELECT COALESCE( MAX(CFINUMNFE), 0 ) FROM ZVNFECFI WHERE CFITIPNFE = 'NFE' AND CFINUMNFE <> 0 AND CFIDATNFE = CURRENT_DATE ) AS FIS_ULTIMO_NFE";

// One store key to read: the key, the column it is read from, where the value goes, and the
// message shown when the read fails. readModules passes the environment number instead of column,
// so it leaves it nullptr.
struct Key {
  const char* key;
  const char* column;
  std::string* target;
  const char* message;
};

}  // namespace

void DorvaneCore::fisSetStatusBar(const std::string& text) { ui_.setStatusText(text + " "); }

// Sets the start-up state before anything is read. Short dates become dd/mm/yyyy for the whole
// process, log lines go to the NF-e day file, the sequences are forgotten, and the environment
// number comes from the per-user store.
void DorvaneCore::formCreate() {
  shared::RegionalSettings rs = shared::regionalSettings();
  rs.shortDateFormat = "dd/mm/yyyy";
  shared::setRegionalSettings(rs);
  setLogKind(kNFe);
  numbering_.forgetSequences();
  startedAt_ = clock();
  firstActivationPending_ = true;
  emission_.reloadPending = false;
  emission_.errorSimulationEnabled = false;
  settings_.environmentNumber = ProcessorSettings::readEnvironment();
  database_.connectState = ConnectState::Never;
  fisSetStatusBar("Dorvane inativo");
}

void DorvaneCore::formShow() {
  // The local ini and the local switches come first. The online switches are loaded only when the
  // database initialisation got through, because they need the emitter state that it reads.
  database_.readLocalIni(programFolder_);
  emission_.errorSimulationEnabled = database_.simulaErro == "Sim";
  fisReadNTConfig(settings_.oDorvaneConfig_NT_Local);
  if (fisInitDatabase()) fisLoadOnlineConfig(settings_.oDorvaneConfig_NT_Web);
}

bool DorvaneCore::formActivate() {
  // Returns false both when the database cannot be defined and when the automatic activation
  // (IniciarAtivo) met a fatal condition that set terminateRequested_.
  if (!database_.define()) {
    fislog("Erro: Não foi possível inicializar o banco de dados!", LogColour::Red, true);
    terminateRequested_ = true;
    return false;
  }
  if (settings_.oDorvaneConfig_Geral.IniciarAtivo && !active()) btAtivaDesativaClick();
  return !terminateRequested_;
}

bool DorvaneCore::fisReadCertificate() {
  // Both values come from the column of the current environment, and the first failed read stops
  // with its message.
  if (!database_.readConfig("NCD", settings_.environmentNumber, settings_.erp.certificateNumber,
                     "Não foi possível ler o número do certificado digital !"))
    return false;
  if (!database_.readConfig("NSC", settings_.environmentNumber, settings_.erp.certificatePassword,
                     "Não foi possível ler a senha do certificado digital !"))
    return false;
  return true;
}

bool DorvaneCore::fisInitDatabase() {
  std::string error, value;
  // databaseReady_ is cleared on entry and set only at the very end, so any early return leaves it
  // false and forces the next activation to initialise again.
  databaseReady_ = false;
  if (!database_.define()) return false;
  fislog("Banco de dados definido com sucesso.");
  fislog("Conectando no banco de dados...");
  // SELECT CURRENT_DATE only checks that the server answers.
  if (!database_.select(database_.qryServer, "SELECT CURRENT_DATE", error, true)) {
    fislog("Não foi possível conectar no banco de dados: " + error, LogColour::Red);
    return false;
  }
  database_.qryServer.close();
  fislog("Ok");
  fislog("Verificando funções auxiliares...");
  const std::string routineSql =
      "SELECT COUNT(1) AS INFO FROM information_schema.routines WHERE LOWER(specific_name) LIKE " +
      shared::sqlQuote("%ccesequencia%") + " AND routine_catalog=" + shared::sqlQuote(database_.DBName) +
      " AND routine_schema=" + shared::sqlQuote("public") +
      " AND routine_type=" + shared::sqlQuote("FUNCTION");
  // A failed query, no rows or a count of 0 all count as cceSequencia missing from the public
  // schema of this database.
  const bool found = database_.select(database_.qryServer, routineSql, error, false) && database_.qryServer.rows() > 0 &&
                     shared::intOrZero(database_.qryServer.field(0, "INFO")) != 0;
  database_.qryServer.close();
  if (!found) {
    fislog("Não foi possível localizar a função de banco de dados cceSequencia().", LogColour::Black,
           true);
    return false;
  }
  fislog("Ok");

  const std::string id = registration_.readId();
  // The stored ID must exist and equal the one computed for this machine. The reference date is
  // written only the first time, while it is 0.
  if (id.empty() || id != registration_.computeId()) {
    fislog("O ID registrado para o Dorvane não é válido !", LogColour::Red, true);
    return false;
  }
  if (registration_.reference() == 0) registration_.writeReference(clock());

  // The emitter state is read from column 1. A failed read or a blank value is fatal: the process
  // is asked to end.
  if (!database_.readConfig("EST", "1", settings_.erp.emitterState) || shared::trim(settings_.erp.emitterState).empty()) {
    fislog("Erro: Não foi definida a UF do emitente no Vendara!", LogColour::Red, true);
    terminateRequested_ = true;
    return false;
  }
  settings_.erp.emitterState = shared::trim(settings_.erp.emitterState);
  fislog("UF do emitente: " + settings_.erp.emitterState);
  // São Paulo's NFC-e goes out synchronously whatever the settings say.
  if (settings_.erp.emitterState == "SP") settings_.oDorvaneConfig_NT_Local[TFISConfigNT::ModoSincronoNFCe].Valor = "S";

  if (!readStoreKeys() || !readModules()) return false;
  database_.readConfig("EPP", settings_.environmentNumber, value, "", "N");
  settings_.erp.keepOnTop = value == "S";
  database_.readConfig("DCO", "1", value, "", "C");
  // EPP defaults to "N" and DCO to "C". dcoFlag needs an 'O' as the second character, so "CO" sets
  // it and "C" does not.
  settings_.erp.dcoFlag = value.size() >= 2 && value[1] == 'O';
  // A failed read of Dorvane.ini shows a box, but the initialisation still counts as ready.
  fisReadGeneralConfig(true);

  updateShippedSchemas();
  databaseReady_ = true;
  return true;
}

bool DorvaneCore::readStoreKeys() {
  std::string value;
  // All keys are read from column 1, and the first failed read stops with its own message.
  const Key company[] = {
      {"NCG", "1", &settings_.vdConfig.CFINCGCTR, "Não foi possivel ler o CNPJ da empresa !"},
      {"SER", "1", &settings_.vdConfig.CFISERCTR, "Não foi possivel ler o número de série da empresa !"},
      {"AIC", "1", &settings_.vdConfig.CFIAICCTR, "Não foi possivel ler configuração de ativação de IBS/CBS !"},
  };
  for (const Key& k : company)
    if (!database_.readConfig(k.key, k.column, *k.target, k.message)) return false;
  fislog(std::string("IBS/CBS - ") + (settings_.vdConfig.CFIAICCTR == "S" ? "Ativo" : "Inativo"));
  const Key versions[] = {
      {"VER", "1", &settings_.vdConfig.CFIVERCTR_TXT, "Não foi possível ler o número da versão do VD !"},
      {"RLS", "1", &settings_.vdConfig.CFIRLSCTR_TXT, "Não foi possível ler o número da release do VD !"},
      {"VER", "3", &settings_.vdConfig.CFIVERCTR_WIN, "Não foi possível ler o número da versão do VD-WINDOWS !"},
      {"RLS", "3", &settings_.vdConfig.CFIRLSCTR_WIN, "Não foi possível ler o número da release do VD-WINDOWS !"},
      {"VEX", "1", &settings_.vdConfig.CFIVEXCTR_TXT, "Não foi possível ler o número do executável do VD !"},
      {"VEX", "3", &settings_.vdConfig.CFIVEXCTR_WIN, "Não foi possível ler o número do executável do VD-WINDOWS !"},
      {"NOM", "1", &value, "Não foi possível ler o nome da empresa !"},
  };
  for (const Key& k : versions)
    if (!database_.readConfig(k.key, k.column, *k.target, k.message)) return false;
  // The company name is never kept as read. It becomes CLIENTE only after scrambleText with 2 and
  // a trim.
  settings_.vdConfig.CLIENTE = shared::trim(shared::scrambleText(value, 2));

  if (!database_.readConfig("PCS", settings_.environmentNumber, settings_.erp.PastaComunicacao,
                     "Não foi possível ler a pasta de comunicação !"))
    return false;
  // An empty exchange folder becomes C:\ECF\. A lone "\" is kept as it is, and any other path gets
  // a trailing delimiter.
  if (settings_.erp.PastaComunicacao.empty()) settings_.erp.PastaComunicacao = "C:\\ECF\\";
  else if (settings_.erp.PastaComunicacao != "\\") settings_.erp.PastaComunicacao = shared::pathWithDelimiter(settings_.erp.PastaComunicacao);

  if (!fisReadCertificate()) return false;
  // The certificate number must not be blank. A blank password is allowed: activation then checks
  // the certificate in the store.
  if (shared::trim(settings_.erp.certificateNumber).empty()) {
    fislog("Não foi informado o número do certificado digital !", LogColour::Black, true);
    return false;
  }

  return true;
}

bool DorvaneCore::readModules() {
  std::string value;
  database_.readConfig("MEC", settings_.environmentNumber, value);
  // The NFC-e module counts only when MEC in the current environment is exactly "3". NF-e counts
  // only when NFE in column 1 is exactly "M".
  settings_.erp.nfceModuleActive = value == "3";
  if (settings_.erp.nfceModuleActive) {
    const Key nfce[] = {
        {"NIT", nullptr, &settings_.erp.cscId, "Não foi informado o ID do Token !"},
        {"NCT", nullptr, &settings_.erp.csc, "Não foi informado a Chave do Token !"},
        {"NAM", nullptr, &settings_.erp.nfceEnvironment, "Não foi informado ambiente do webservice da NFCe !"},
    };
    for (const Key& k : nfce) {
      // A failed read and a blank value get the same message. The first one stops the
      // initialisation.
      if (!database_.readConfig(k.key, settings_.environmentNumber, *k.target) || shared::trim(*k.target).empty()) {
        fislog(k.message, LogColour::Black, true);
        return false;
      }
    }
    fislog("NFCe - Ativo");
  }
  database_.readConfig("NFE", "1", value);
  settings_.erp.nfeModuleActive = value == "M";
  if (settings_.erp.nfeModuleActive) {
    if (!database_.readConfig("NEA", settings_.environmentNumber, settings_.erp.nfeEnvironment) ||
        shared::trim(settings_.erp.nfeEnvironment).empty()) {
      fislog("Não foi informado ambiente do webservice da NFe !", LogColour::Black, true);
      return false;
    }
    fislog("NFe - Ativo");
  }
  // At least one of the two modules must be active for the processor to have any work.
  if (!settings_.erp.nfceModuleActive && !settings_.erp.nfeModuleActive) {
    fislog("Não existem módulos ativos para processamento !\r\n- Para NFC-e verifique no Vendara se "
           "o ambiente de configuração " +
               shared::trim(settings_.environmentNumber) +
               " está definido para utilização do Dorvane\r\n  ou selecione outro número de "
               "ambiente em configurações do Dorvane.\r\n- Para NF-e verifique no Vendara se o "
               "ambiente de configuração 1 está definido para utilização do ZIDIz.",
           LogColour::Black, true);
    return false;
  }

  return true;
}

void DorvaneCore::updateShippedSchemas() {
  // Schemas shipped with a new version are copied over the configured folder once.
  const std::string marker = programFolder_ + "Schemas/schemas_upd.set";
  std::error_code ec;
  // Runs only when the configured schema folder exists and the marker file is present.
  if (!settings_.oDorvaneConfig_Geral.PastaSchemas.empty() && shared::fileExistsRetry(marker) &&
      std::filesystem::is_directory(settings_.oDorvaneConfig_Geral.PastaSchemas, ec)) {
    bool first = true, ok = true;
    const std::string target = shared::pathWithDelimiter(settings_.oDorvaneConfig_Geral.PastaSchemas);
    for (const auto& entry : std::filesystem::directory_iterator(programFolder_ + "Schemas", ec)) {
      if (entry.path().extension() != ".xsd") continue;
      if (first) fislog("Atualizando schemas...");
      first = false;
      const std::string to = target + entry.path().filename().string();
      fislog("Atualizando " + to + ".");
      // The copy runs even after an earlier failure. The marker is deleted only when every .xsd
      // copied, so any failure makes the next initialisation copy them all again.
      ok = shared::copyFileRetry(entry.path().string(), to, 1) && ok;
    }
    if (ok) shared::deleteFileRetry(marker);
  }
}

bool DorvaneCore::fisCheckErpVersion() {
  if (!database_.define()) return false;
  // Release and executable numbers are padded to three digits: version "3.12" with release "5"
  // gives "3.12.005".
  const std::string text = shared::trim(settings_.vdConfig.CFIVERCTR_TXT) + "." +
                           shared::padLeft(shared::trim(settings_.vdConfig.CFIRLSCTR_TXT), 3, '0');
  const std::string windows = shared::trim(settings_.vdConfig.CFIVERCTR_WIN) + "." +
                              shared::padLeft(shared::trim(settings_.vdConfig.CFIRLSCTR_WIN), 3, '0') + "." +
                              shared::padLeft(shared::trim(settings_.vdConfig.CFIVEXCTR_WIN), 3, '0');
  // These are string comparisons. The ERP is refused only when both the text and the Windows
  // versions compare below their minimums, so either one being new enough lets it through.
  if (text < "3.12.182" && windows < "3.15.0.268") {
    fislog("A versão atual do VENDARA não é compatível com a versão do Dorvane !\r\n\r\nAtualize o "
           "VENDARA para a versão 3.12.182 ou superior\r\nou VENDARA WINDOWS para a versão "
           "3.15.0.268 ou superior.",
           LogColour::Red, true);
    return false;
  }
  // The client code and trade name are read without checking the result.
  database_.readConfig("SER", "1", settings_.erp.clientCode);
  database_.readConfig("FAN", "1", settings_.erp.tradeName);
  return true;
}

bool DorvaneCore::btAtivaDesativaClick() {
  if (active()) {
    // Answers whether the processor is still active, which is true when the confirmation was
    // declined.
    fisDeactivate(true);
    return active();
  }
  // The version check judges what the initialisation read: it runs only after one that
  // got through (the first one may have met the database down).
  if ((!firstActivationPending_ || !databaseReady_) && !fisInitDatabase()) return false;
  if (!fisCheckErpVersion() || !registration_.stillOurs()) return false;
  // Cleared only after the version and ownership checks pass, so a failed activation goes through
  // the initialisation again next time.
  firstActivationPending_ = false;
  std::string error;
  if (!database_.select(database_.qryServer, kCountersSql, error, true)) {
    fislog(error, LogColour::Red);
    return false;
  }
  counters_.nfceIssued = shared::intOrZero(database_.qryServer.field(0, "CFE_EMITIDOS"));
  counters_.nfceCancelled = shared::intOrZero(database_.qryServer.field(0, "CFE_CANCELADOS"));
  counters_.nfeIssued = shared::intOrZero(database_.qryServer.field(0, "NFE_EMITIDOS"));
  counters_.nfeCancelled = shared::intOrZero(database_.qryServer.field(0, "NFE_CANCELADOS"));
  counters_.lastDocument = shared::intOrZero(database_.qryServer.field(0, "FIS_ULTIMO_NFE"));
  database_.qryServer.close();
  ui_.showCounters(counters_);
  if (shared::trim(settings_.erp.certificatePassword).empty()) {
    // A certificate of the store without a password: check it and the service once now,
    // so a problem shows at activation instead of at the first sale.
    fisdoc_.pfxFile.clear();
    // Clearing the PFX file makes the certificate load from the store by its serial number.
    fisdoc_.serialNumber = shared::trim(settings_.erp.certificateNumber);
    fisdoc_.checkValidity = true;
    fisdoc_.WebServices.settings.uf = settings_.erp.emitterState;
    const bool ready = fisdoc_.loadCertificate("", error);
    const fiscal::nfe::StatusServiceResult service =
        ready ? fisdoc_.WebServices.statusService() : fiscal::nfe::StatusServiceResult{};
    if (ready && !service.ok) error = service.error;
    // Only a failed certificate load, or a status call that brought no cStat, stops activation. A
    // refusal that carries a status code is let through.
    if (!ready || (!service.ok && service.cStat == 0)) {
      fislog(error, LogColour::Red, true);
      return false;
    }
  }
  // The timer is enabled before the threads start. An unavailable queue notification only leaves
  // the tick on its one-second pace.
  timerEnabled_ = true;
  threads_.startAll();
  ui_.activeChanged(true);
  fislog("Dorvane Ativado.", LogColour::Blue);
  if (database_.listenForQueue()) fislog("Aviso imediato da fila ativo.");
  fisSetStatusBar("Dorvane ativo");
  return true;
}

bool DorvaneCore::fisDeactivate(bool ask) {
  // Declining the question returns false with nothing changed. The threads stop before the
  // database disconnects, so no cycle loses its connection mid-work.
  if (ask && !ui_.confirm("Deseja realmente inativar o processamento ?")) return false;
  fislog("Inativando Dorvane...");
  threads_.stopAll();
  timerEnabled_ = false;
  database_.disconnect();
  fislog("Banco de dados desconectado.");
  fislog("Dorvane Desativado.", LogColour::Red);
  fisSetStatusBar("Dorvane inativo");
  ui_.activeChanged(false);
  return true;
}

bool DorvaneCore::formCloseQuery() {
  // The window cannot close while sending. When active, the timer is switched off before the
  // question so no tick runs while it is open, and switched back on if the user declines.
  if (sending_.on) return false;
  if (!timerEnabled_) return true;
  timerEnabled_ = false;
  if (fisDeactivate(true)) return true;
  timerEnabled_ = true;
  return false;
}

}  // namespace dorvane
