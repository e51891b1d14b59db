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

constexpr const char* kCountersSql =
    "SELECT "
    "( SELECT COUNT(1) FROM ZVNFCCFI WHERE CFITIPNFC = 'NFC' AND CFIDATNFC = CURRENT_DATE AND TRIM( CFIRECNFC ) <> '' AND CFIDTCNFC IS NULL ) AS CFE_EMITIDOS, "
    "( SELECT COUNT(1) FROM ZVNFCCFI WHERE CFITIPNFC = 'NFC' AND CFINCFNFC <> 0 AND CFIDATNFC = CURRENT_DATE AND NOT CFIDTCNFC IS NULL ) AS CFE_CANCELADOS, "
    "( SELECT COALESCE( MAX(CFINCFNFC), 0 ) FROM ZVNFCCFI WHERE CFITIPNFC = 'NFC' AND CFINCFNFC <> 0 AND CFIDATNFC = CURRENT_DATE ) AS FIS_ULTIMO_NFC, "
    "( SELECT COUNT(1) FROM ZVNFECFI WHERE CFITIPNFE = 'NFE' AND CFIDATNFE = CURRENT_DATE AND TRIM( CFIRECNFE ) <> '' AND CFIDCNNFE IS NULL ) AS NFE_EMITIDOS, "
    "( SELECT COUNT(1) FROM ZVNFECFI WHERE CFITIPNFE = 'NFE' AND CFINUMNFE <> 0 AND CFIDATNFE = CURRENT_DATE AND NOT CFIDCNNFE IS NULL ) AS NFE_CANCELADOS, "
    "( SELECT COALESCE( MAX(CFINUMNFE), 0 ) FROM ZVNFECFI WHERE CFITIPNFE = 'NFE' AND CFINUMNFE <> 0 AND CFIDATNFE = CURRENT_DATE ) AS FIS_ULTIMO_NFE";

int toInt(const std::string& s) {
  long long n = 0;
  return shared::parseInt(shared::trim(s), n) ? static_cast<int>(n) : 0;
}

}  // namespace

void DorvaneCore::fisSetStatusBar(const std::string& text) { ui_.setStatusText(text + " "); }

void DorvaneCore::formCreate() {
  shared::RegionalSettings rs = shared::regionalSettings();
  rs.shortDateFormat = "dd/mm/yyyy";
  shared::setRegionalSettings(rs);
  setLogKind(kNFe);
  knownSequenceKeys.clear();
  startedAt = clock();
  firstActivationPending = true;
  reloadOnlineSettings = false;
  errorSimulationEnabled = false;
  environmentNumber = fisReadEnvironment();
  connectState = ConnectState::Never;
  fisSetStatusBar("Dorvane inativo");
}

void DorvaneCore::formShow() {
  fisReadLocalIni();
  errorSimulationEnabled = simulaErro == "Sim";
  fisReadNTConfig(oDorvaneConfig_NT_Local);
  if (fisInitDatabase()) fisLoadOnlineConfig(oDorvaneConfig_NT_Web);
}

bool DorvaneCore::formActivate() {
  if (!fisDefineDatabase()) {
    fislog("Erro: Não foi possível inicializar o banco de dados!", LogColour::Red, true);
    terminateRequested = true;
    return false;
  }
  if (oDorvaneConfig_Geral.IniciarAtivo && !active()) btAtivaDesativaClick();
  return !terminateRequested;
}

bool DorvaneCore::fisReadCertificate() {
  if (!fisReadConfig("NCD", environmentNumber, certificateNumber,
                     "Não foi possível ler o número do certificado digital !"))
    return false;
  if (!fisReadConfig("NSC", environmentNumber, certificatePassword,
                     "Não foi possível ler a senha do certificado digital !"))
    return false;
  return true;
}

bool DorvaneCore::fisInitDatabase() {
  std::string error, value;
  databaseReady = false;
  if (!fisDefineDatabase()) return false;
  fislog("Banco de dados definido com sucesso.");
  fislog("Conectando no banco de dados...");
  if (!fisSqlSelect(qryServer, "SELECT CURRENT_DATE", error, true)) {
    fislog("Não foi possível conectar no banco de dados: " + error, LogColour::Red);
    return false;
  }
  qryServer.close();
  fislog("Ok");
  fislog("Verificando funções auxiliares...");
  const std::string routineSql =
      "SELECT COUNT(1) AS INFO FROM information_schema.routines WHERE LOWER(specific_name) LIKE " +
      shared::sqlQuote("%ccesequencia%") + " AND routine_catalog=" + shared::sqlQuote(DBName) +
      " AND routine_schema=" + shared::sqlQuote("public") +
      " AND routine_type=" + shared::sqlQuote("FUNCTION");
  const bool found = fisSqlSelect(qryServer, routineSql, error, false) && qryServer.rows() > 0 &&
                     toInt(qryServer.field(0, "INFO")) != 0;
  qryServer.close();
  if (!found) {
    fislog("Não foi possível localizar a função de banco de dados cceSequencia().", LogColour::Black,
           true);
    return false;
  }
  fislog("Ok");

  CFIS_ID = fisReadID();
  if (CFIS_ID.empty() || CFIS_ID != fisComputeID()) {
    fislog("O ID registrado para o Dorvane não é válido !", LogColour::Red, true);
    return false;
  }
  if (FIS_Reference == 0) fisWriteReference();

  if (!fisReadConfig("EST", "1", emitterState) || shared::trim(emitterState).empty()) {
    fislog("Erro: Não foi definida a UF do emitente no Vendara!", LogColour::Red, true);
    terminateRequested = true;
    return false;
  }
  emitterState = shared::trim(emitterState);
  fislog("UF do emitente: " + emitterState);
  // São Paulo's NFC-e goes out synchronously whatever the settings say.
  if (emitterState == "SP") oDorvaneConfig_NT_Local[TFISConfigNT::ModoSincronoNFCe].Valor = "S";

  struct Key {
    const char* key;
    const char* column;
    std::string* target;
    const char* message;
  };
  const Key company[] = {
      {"NCG", "1", &vdConfig.CFINCGCTR, "Não foi possivel ler o CNPJ da empresa !"},
      {"SER", "1", &vdConfig.CFISERCTR, "Não foi possivel ler o número de série da empresa !"},
      {"AIC", "1", &vdConfig.CFIAICCTR, "Não foi possivel ler configuração de ativação de IBS/CBS !"},
  };
  for (const Key& k : company)
    if (!fisReadConfig(k.key, k.column, *k.target, k.message)) return false;
  fislog(std::string("IBS/CBS - ") + (vdConfig.CFIAICCTR == "S" ? "Ativo" : "Inativo"));
  const Key versions[] = {
      {"VER", "1", &vdConfig.CFIVERCTR_TXT, "Não foi possível ler o número da versão do VD !"},
      {"RLS", "1", &vdConfig.CFIRLSCTR_TXT, "Não foi possível ler o número da release do VD !"},
      {"VER", "3", &vdConfig.CFIVERCTR_WIN, "Não foi possível ler o número da versão do VD-WINDOWS !"},
      {"RLS", "3", &vdConfig.CFIRLSCTR_WIN, "Não foi possível ler o número da release do VD-WINDOWS !"},
      {"VEX", "1", &vdConfig.CFIVEXCTR_TXT, "Não foi possível ler o número do executável do VD !"},
      {"VEX", "3", &vdConfig.CFIVEXCTR_WIN, "Não foi possível ler o número do executável do VD-WINDOWS !"},
      {"NOM", "1", &value, "Não foi possível ler o nome da empresa !"},
  };
  for (const Key& k : versions)
    if (!fisReadConfig(k.key, k.column, *k.target, k.message)) return false;
  vdConfig.CLIENTE = shared::trim(shared::scrambleText(value, 2));

  if (!fisReadConfig("PCS", environmentNumber, PastaComunicacao,
                     "Não foi possível ler a pasta de comunicação !"))
    return false;
  if (PastaComunicacao.empty()) PastaComunicacao = "C:\\ECF\\";
  else if (PastaComunicacao != "\\") PastaComunicacao = shared::pathWithDelimiter(PastaComunicacao);

  if (!fisReadCertificate()) return false;
  if (shared::trim(certificateNumber).empty()) {
    fislog("Não foi informado o número do certificado digital !", LogColour::Black, true);
    return false;
  }

  fisReadConfig("MEC", environmentNumber, value);
  nfceModuleActive = value == "3";
  if (nfceModuleActive) {
    const Key nfce[] = {
        {"NIT", nullptr, &cscId, "Não foi informado o ID do Token !"},
        {"NCT", nullptr, &csc, "Não foi informado a Chave do Token !"},
        {"NAM", nullptr, &nfceEnvironment, "Não foi informado ambiente do webservice da NFCe !"},
    };
    for (const Key& k : nfce) {
      if (!fisReadConfig(k.key, environmentNumber, *k.target) || shared::trim(*k.target).empty()) {
        fislog(k.message, LogColour::Black, true);
        return false;
      }
    }
    fislog("NFCe - Ativo");
  }
  fisReadConfig("NFE", "1", value);
  nfeModuleActive = value == "M";
  if (nfeModuleActive) {
    if (!fisReadConfig("NEA", environmentNumber, nfeEnvironment) ||
        shared::trim(nfeEnvironment).empty()) {
      fislog("Não foi informado ambiente do webservice da NFe !", LogColour::Black, true);
      return false;
    }
    fislog("NFe - Ativo");
  }
  if (!nfceModuleActive && !nfeModuleActive) {
    fislog("Não existem módulos ativos para processamento !\r\n- Para NFC-e verifique no Vendara se "
           "o ambiente de configuração " +
               shared::trim(environmentNumber) +
               " está definido para utilização do Dorvane\r\n  ou selecione outro número de "
               "ambiente em configurações do Dorvane.\r\n- Para NF-e verifique no Vendara se o "
               "ambiente de configuração 1 está definido para utilização do ZIDIz.",
           LogColour::Black, true);
    return false;
  }

  fisReadConfig("EPP", environmentNumber, value, "", "N");
  keepOnTop = value == "S";
  fisReadConfig("DCO", "1", value, "", "C");
  dcoFlag = value.size() >= 2 && value[1] == 'O';
  fisReadGeneralConfig(true);

  // Schemas shipped with a new version are copied over the configured folder once.
  const std::string marker = programFolder_ + "Schemas/schemas_upd.set";
  std::error_code ec;
  if (!oDorvaneConfig_Geral.PastaSchemas.empty() && shared::fileExistsRetry(marker) &&
      std::filesystem::is_directory(oDorvaneConfig_Geral.PastaSchemas, ec)) {
    bool first = true, ok = true;
    const std::string target = shared::pathWithDelimiter(oDorvaneConfig_Geral.PastaSchemas);
    for (const auto& entry : std::filesystem::directory_iterator(programFolder_ + "Schemas", ec)) {
      if (entry.path().extension() != ".xsd") continue;
      if (first) fislog("Atualizando schemas...");
      first = false;
      const std::string to = target + entry.path().filename().string();
      fislog("Atualizando " + to + ".");
      ok = shared::copyFileRetry(entry.path().string(), to, 1) && ok;
    }
    if (ok) shared::deleteFileRetry(marker);
  }
  databaseReady = true;
  return true;
}

bool DorvaneCore::fisCheckErpVersion() {
  if (!fisDefineDatabase()) return false;
  const std::string text = shared::trim(vdConfig.CFIVERCTR_TXT) + "." +
                           shared::padLeft(shared::trim(vdConfig.CFIRLSCTR_TXT), 3, '0');
  const std::string windows = shared::trim(vdConfig.CFIVERCTR_WIN) + "." +
                              shared::padLeft(shared::trim(vdConfig.CFIRLSCTR_WIN), 3, '0') + "." +
                              shared::padLeft(shared::trim(vdConfig.CFIVEXCTR_WIN), 3, '0');
  if (text < "3.12.182" && windows < "3.15.0.268") {
    fislog("A versão atual do VENDARA não é compatível com a versão do Dorvane !\r\n\r\nAtualize o "
           "VENDARA para a versão 3.12.182 ou superior\r\nou VENDARA WINDOWS para a versão "
           "3.15.0.268 ou superior.",
           LogColour::Red, true);
    return false;
  }
  fisReadConfig("SER", "1", clientCode);
  fisReadConfig("FAN", "1", tradeName);
  return true;
}

bool DorvaneCore::btAtivaDesativaClick() {
  if (active()) {
    fisDeactivate(true);
    return active();
  }
  // The version check judges what the initialisation read: it runs only after one that
  // got through (the first one may have met the database down).
  if ((!firstActivationPending || !databaseReady) && !fisInitDatabase()) return false;
  if (!fisCheckErpVersion() || !fisInstanceStillOurs()) return false;
  firstActivationPending = false;
  std::string error;
  if (!fisSqlSelect(qryServer, kCountersSql, error, true)) {
    fislog(error, LogColour::Red);
    return false;
  }
  counters.nfceIssued = toInt(qryServer.field(0, "CFE_EMITIDOS"));
  counters.nfceCancelled = toInt(qryServer.field(0, "CFE_CANCELADOS"));
  counters.nfeIssued = toInt(qryServer.field(0, "NFE_EMITIDOS"));
  counters.nfeCancelled = toInt(qryServer.field(0, "NFE_CANCELADOS"));
  counters.lastDocument = toInt(qryServer.field(0, "FIS_ULTIMO_NFE"));
  qryServer.close();
  ui_.showCounters(counters);
  if (shared::trim(certificatePassword).empty()) {
    // A certificate of the store without a password: check it and the service once now,
    // so a problem shows at activation instead of at the first sale.
    FISDOC.pfxFile.clear();
    FISDOC.serialNumber = shared::trim(certificateNumber);
    FISDOC.checkValidity = true;
    FISDOC.WebServices.settings.uf = emitterState;
    const bool ready = FISDOC.loadCertificate("", error);
    if (!ready || (!FISDOC.WebServices.statusService(error) && FISDOC.WebServices.status.cStat == 0)) {
      fislog(error, LogColour::Red, true);
      return false;
    }
  }
  timerEnabled = true;
  if (startWorkers) startWorkers();
  ui_.activeChanged(true);
  fislog("Dorvane Ativado.", LogColour::Blue);
  fisSetStatusBar("Dorvane ativo");
  return true;
}

bool DorvaneCore::fisDeactivate(bool ask) {
  if (ask && !ui_.confirm("Deseja realmente inativar o processamento ?")) return false;
  fislog("Inativando Dorvane...");
  if (stopWorkers) stopWorkers();
  timerEnabled = false;
  if (fisDisconnect()) fislog("Banco de dados desconectado.");
  fislog("Dorvane Desativado.", LogColour::Red);
  fisSetStatusBar("Dorvane inativo");
  ui_.activeChanged(false);
  return true;
}

bool DorvaneCore::formCloseQuery() {
  if (lFIS_Enviando) return false;
  if (!timerEnabled) return true;
  timerEnabled = false;
  if (fisDeactivate(true)) return true;
  timerEnabled = true;
  return false;
}

}  // namespace dorvane
