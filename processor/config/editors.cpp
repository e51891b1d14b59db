// The three settings pages: what they show and what their "Confirmar" buttons save.
#include "processor/core/dorvane_core.h"
#include "shared/numbers.h"
#include "shared/text.h"

namespace dorvane {

// Refuses outright when the installation has no admin password. Otherwise a cancelled prompt and a
// wrong answer both show "Senha inválida !" and return false.
bool DorvaneCore::askAdminPassword() {
  if (installation_.adminPassword.empty()) {
    // No built-in fallback: an installation without the setting keeps its pages closed.
    ui_.showMessage("Senha do administrador não configurada nesta instalação.", BoxKind::Error);
    return false;
  }
  const auto answer = ui_.askPassword("Senha", "Digite a senha");
  // Both sides are upper-cased before comparing, so "abc" matches "ABC".
  if (answer && shared::upperCase(*answer) == shared::upperCase(installation_.adminPassword))
    return true;
  ui_.showMessage("Senha inválida !", BoxKind::Error);
  return false;
}

DorvaneCore::ConfigPage DorvaneCore::configPage() const {
  ConfigPage p;
  p.pastaSchemas = oDorvaneConfig_Geral.PastaSchemas;
  p.pastaSchemasGNRE = oDorvaneConfig_Geral.PastaSchemasGNRE;
  p.sslType = shared::trim(oDorvaneConfig_Geral.SSLType);
  p.environment = environmentNumber;
  p.iniciarAtivo = oDorvaneConfig_Geral.IniciarAtivo;
  p.primeiroPlano = keepOnTop;
  p.desativaBackup = oDorvaneConfig_Geral.DesativaBackup;
  p.permiteCupomPendente = oDorvaneConfig_Geral.PermiteCupomPendente;
  // TipoCertificado "0" ticks the by-serial option; any other value leaves it clear.
  p.certificateBySerial = oDorvaneConfig_Geral.TipoCertificado == "0";
  return p;
}

bool DorvaneCore::btCfgConfirmarClick(const ConfigPage& page) {
  // Set before validation, and it stays set even when a later step fails.
  environmentNumber = page.environment;
  int number = 0;
  if (!fisValidateEnvironment(number) || !fisDefineDatabase()) return false;
  fisWriteEnvironment(std::to_string(number));  // a settings-store failure is not fatal
  std::string error;
  // The column name is built from the validated environment number; the keep-on-top choice is
  // stored as "S" or "N".
  const std::string sql = "UPDATE ZVCFGCFI SET CFI" + fisConfigColumn(std::to_string(number)) +
                          "CFG = " + shared::sqlQuote(page.primeiroPlano ? "S" : "N") +
                          " WHERE CFICMPCFG = " + shared::sqlQuote("CFIEPPCFG");
  bool saved = false;
  if (fisSqlUpdate(sql, error, false)) {
    TFISConfig& c = oDorvaneConfig_Geral;
    c.SSLType = page.sslType;
    c.TipoCertificado = page.certificateBySerial ? "0" : "1";
    c.PastaSchemas = page.pastaSchemas;
    c.PastaSchemasGNRE = page.pastaSchemasGNRE;
    c.IniciarAtivo = page.iniciarAtivo;
    c.DesativaBackup = page.desativaBackup;
    c.PermiteCupomPendente = page.permiteCupomPendente;
    // The page's general settings reach memory only when the database update worked; saved then
    // holds the result of the settings write.
    saved = fisWriteGeneralConfig(c);
  } else {
    fislog(error, LogColour::Red);
  }
  // keepOnTop follows the page even when nothing was saved.
  keepOnTop = page.primeiroPlano;
  return saved;
}

std::array<DorvaneCore::NTControl, TFISConfigNT::kCount> DorvaneCore::fisShowNTConfig() const {
  std::array<NTControl, TFISConfigNT::kCount> shown;
  for (size_t i = 0; i < shown.size(); ++i) {
    const auto item = static_cast<TFISConfigNT::Item>(i);
    // An item counts as online when remote settings are on and the item was loaded. It then shows
    // the online value with its flag false; other items show the local value with the flag true.
    const bool online = remoteSettingsOn && oDorvaneConfig_NT_Web[item].Carregada;
    shown[i] = NTControl{online ? oDorvaneConfig_NT_Web[item].Valor
                                : oDorvaneConfig_NT_Local[item].Valor,
                         !online};
  }
  // The NFC-e synchronous switch always shows "S" with its flag false, whatever either table
  // holds.
  shown[TFISConfigNT::ModoSincronoNFCe] = NTControl{"S", false};
  return shown;
}

bool DorvaneCore::btNTConfirmarClick(const std::array<std::string, TFISConfigNT::kCount>& controls) {
  for (size_t i = 0; i < controls.size(); ++i) {
    const auto item = static_cast<TFISConfigNT::Item>(i);
    // Items in force from the online table keep their local value untouched; the whole local table
    // is written either way.
    if (remoteSettingsOn && oDorvaneConfig_NT_Web[item].Carregada) continue;
    oDorvaneConfig_NT_Local[item].Valor = controls[i];
  }
  return fisWriteNTConfig(oDorvaneConfig_NT_Local);
}

// Both UPDATEs go in one call, joined by a semicolon, writing the certificate and the password to
// two configuration rows in the environment's column.
bool DorvaneCore::btCerConfirmarClick(const std::string& certificate, const std::string& password) {
  int number = 0;
  if (!fisValidateEnvironment(number) || !fisDefineDatabase()) return false;
  const std::string column = "CFI" + fisConfigColumn(std::to_string(number)) + "CFG = ";
  std::string error;
  if (!fisSqlUpdate("UPDATE ZVCFGCFI SET " + column + shared::sqlQuote(certificate) +
                        " WHERE CFICMPCFG = " + shared::sqlQuote("CFINCDCFG") + ";" +
                        "UPDATE ZVCFGCFI SET " + column + shared::sqlQuote(password) +
                        " WHERE CFICMPCFG = " + shared::sqlQuote("CFINSCCFG"),
                    error, false)) {
    fislog(error, LogColour::Red);
    return false;
  }
  return true;
}

}  // namespace dorvane
