// The three settings pages: what they show and what their "Confirmar" buttons save.
#include "processor/core/dorvane_core.h"
#include "shared/numbers.h"
#include "shared/text.h"

namespace dorvane {

bool DorvaneCore::fisValidateEnvironment(int& number) {
  long long n = 0;
  // The number comes from settings_.environmentNumber, so callers store the typed text there
  // first. Text that does not parse counts as 0. For example, " 2 " trims to 2 and passes; "x"
  // gives 0 and "4" gives 4, and both show the warning. The rejected value is still left in
  // number.
  number = shared::parseInt(shared::trim(settings_.environmentNumber), n) ? static_cast<int>(n) : 0;
  if (number < 1 || number > 3) {
    ui_.showMessage("Número de ambiente de configuração não é válido!", BoxKind::Warning);
    return false;
  }
  return true;
}

bool DorvaneCore::askAdminPassword() {
  if (installation_.adminPassword.empty()) {
    // No built-in fallback: an installation without the setting keeps its pages closed.
    ui_.showMessage("Senha do administrador não configurada nesta instalação.", BoxKind::Error);
    return false;
  }
  // Case is ignored on both sides, so "abc" matches "ABC". A cancelled prompt has no answer and
  // gets the same "Senha inválida" box as a wrong one.
  const auto answer = ui_.askPassword("Senha", "Digite a senha");
  if (answer && shared::upperCase(*answer) == shared::upperCase(installation_.adminPassword))
    return true;
  ui_.showMessage("Senha inválida !", BoxKind::Error);
  return false;
}

DorvaneCore::ConfigPage DorvaneCore::configPage() const {
  ConfigPage p;
  p.pastaSchemas = settings_.oDorvaneConfig_Geral.PastaSchemas;
  p.pastaSchemasGNRE = settings_.oDorvaneConfig_Geral.PastaSchemasGNRE;
  p.sslType = shared::trim(settings_.oDorvaneConfig_Geral.SSLType);
  p.environment = settings_.environmentNumber;
  p.iniciarAtivo = settings_.oDorvaneConfig_Geral.IniciarAtivo;
  p.primeiroPlano = settings_.erp.keepOnTop;
  p.desativaBackup = settings_.oDorvaneConfig_Geral.DesativaBackup;
  p.permiteCupomPendente = settings_.oDorvaneConfig_Geral.PermiteCupomPendente;
  // TipoCertificado "0" shows as "by serial". Any other value, not only "1", shows as a PFX file.
  p.certificateBySerial = settings_.oDorvaneConfig_Geral.TipoCertificado == "0";
  return p;
}

bool DorvaneCore::btCfgConfirmarClick(const ConfigPage& page) {
  // The typed text is stored before it is checked, so a rejected number stays in environmentNumber
  // after this returns false.
  settings_.environmentNumber = page.environment;
  int number = 0;
  if (!fisValidateEnvironment(number) || !database_.define()) return false;
  // The parsed number is what gets stored, so " 02" is written as "2".
  ProcessorSettings::writeEnvironment(std::to_string(number));  // a settings-store failure is not fatal
  std::string error;
  // Keep-on-top lives in the ZVCFGCFI row CFIEPPCFG, in the column of the environment: for
  // environment 2 the column is "CFI" + configColumn("2") + "CFG". The Dorvane.ini fields are
  // changed and written only after this update succeeds.
  const std::string sql = "UPDATE ZVCFGCFI SET CFI" + ErpDatabase::configColumn(std::to_string(number)) +
                          "CFG = " + shared::sqlQuote(page.primeiroPlano ? "S" : "N") +
                          " WHERE CFICMPCFG = " + shared::sqlQuote("CFIEPPCFG");
  bool saved = false;
  if (database_.update(sql, error, false)) {
    TFISConfig& c = settings_.oDorvaneConfig_Geral;
    c.SSLType = page.sslType;
    c.TipoCertificado = page.certificateBySerial ? "0" : "1";
    c.PastaSchemas = page.pastaSchemas;
    c.PastaSchemasGNRE = page.pastaSchemasGNRE;
    c.IniciarAtivo = page.iniciarAtivo;
    c.DesativaBackup = page.desativaBackup;
    c.PermiteCupomPendente = page.permiteCupomPendente;
    saved = settings_.writeGeneral(c);
  } else {
    fislog(error, LogColour::Red);
  }
  settings_.erp.keepOnTop = page.primeiroPlano;
  return saved;
}

std::array<DorvaneCore::NTControl, TFISConfigNT::kCount> DorvaneCore::fisShowNTConfig() const {
  std::array<NTControl, TFISConfigNT::kCount> shown;
  for (size_t i = 0; i < shown.size(); ++i) {
    const auto item = static_cast<TFISConfigNT::Item>(i);
    // A switch in force online shows its online value with the control disabled. Otherwise the
    // local value is shown and can be edited.
    const bool online = settings_.remoteSettingsOn && settings_.oDorvaneConfig_NT_Web[item].Carregada;
    shown[i] = NTControl{online ? settings_.oDorvaneConfig_NT_Web[item].Valor
                                : settings_.oDorvaneConfig_NT_Local[item].Valor,
                         !online};
  }
  // This runs after the loop, so it replaces whatever the loop chose for ModoSincronoNFCe.
  shown[TFISConfigNT::ModoSincronoNFCe] = NTControl{"S", false};
  return shown;
}

bool DorvaneCore::btNTConfirmarClick(const std::array<std::string, TFISConfigNT::kCount>& controls) {
  for (size_t i = 0; i < controls.size(); ++i) {
    const auto item = static_cast<TFISConfigNT::Item>(i);
    // Switches in force online keep their local values. The controls are copied only into the
    // others, and then the whole local record is written back to Dorvane.ini.
    if (settings_.remoteSettingsOn && settings_.oDorvaneConfig_NT_Web[item].Carregada) continue;
    settings_.oDorvaneConfig_NT_Local[item].Valor = controls[i];
  }
  return settings_.writeNT(settings_.oDorvaneConfig_NT_Local);
}

bool DorvaneCore::btCerConfirmarClick(const std::string& certificate, const std::string& password) {
  int number = 0;
  if (!fisValidateEnvironment(number) || !database_.define()) return false;
  // The certificate number (row CFINCDCFG) and the password (row CFINSCCFG) go to the column of
  // the current environment in a single update call of two statements joined by ";". The copies
  // held in settings_.erp are not changed here.
  const std::string column = "CFI" + ErpDatabase::configColumn(std::to_string(number)) + "CFG = ";
  std::string error;
  if (!database_.update("UPDATE ZVCFGCFI SET " + column + shared::sqlQuote(certificate) +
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
