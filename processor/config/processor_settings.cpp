// Settings from Dorvane.ini, the per-user settings store, and the maker's online table, and
// the rule that picks the technical-note switch in force.
#include "processor/config/processor_settings.h"

#include "processor/model/queue_table.h"
#include "shared/sql.h"
#include "shared/ini_file.h"
#include "shared/machine.h"
#include "shared/numbers.h"
#include "shared/regional.h"
#include "shared/text.h"

namespace dorvane {

// Indexed by TFISConfigNT::Item, so row order must follow that enumeration. Each row gives the
// Dorvane.ini key, the online table's variable name, and the value used when the online table
// lacks the item.
const std::array<NTSetting, TFISConfigNT::kCount> kNTSettings = {{
    {"ModoSincronoNFCe", "NFCE_ModoSincrono", "N"},
    {"ModoSincronoNFe", "NFE_ModoSincrono", "N"},
    {"DupAjustaData", "NFE_DupAjustaData", "N"},
    {"AtivaTroco", "NFE_AtivaTroco", "N"},
    {"NaoGeraCobr", "NFE_NaoGeraCobranca", "N"},
    {"ICMSEfetivo", "NFE_ICMSEfetivo", "N"},
    {"VersaoQrCode", "NFE_VersaoQrCode", "2.00"},
    {"AtivaIBSCBS", "NFE_AtivaIBSCBS", "N"},
    {"AtivaDFeRefItem", "NFE_AtivaDFeRefItem", "N"},
    {"AtivaProdLiq", "NFE_AtivaProdLiq", "N"},
    {"AtivaIEEntrega", "NFE_AtivaIEEntrega", "N"},
}};

namespace {

// Settings-store path under the current user where the environment number is kept as NumAmbiente.
constexpr const char* kEnvironmentKey = "Software\\Orlentis\\Dorvane";

// Booleans of Dorvane.ini are written 1/0 and read as integers: anything non-zero is true.
bool readBool(const shared::IniFile& ini, const char* section, const char* key, bool fallback) {
  // E.g. "2" gives true and "0" gives false; a missing key or "abc" gives the fallback.
  const auto v = ini.read(section, key);
  if (!v) return fallback;
  long long n = 0;
  if (!shared::parseInt(shared::trim(*v), n)) return fallback;
  return n != 0;
}

const char* boolText(bool b) { return b ? "1" : "0"; }

}  // namespace

std::string ProcessorSettings::readEnvironment() {
  const auto values = shared::regReadStrings(platform::RootKey::CurrentUser,
                                             {std::string(kEnvironmentKey) + ";NumAmbiente"});
  // A missing or blank value means environment "1".
  const std::string v = shared::trim(values.empty() ? "" : values[0]);
  return v.empty() ? "1" : v;
}

bool ProcessorSettings::writeEnvironment(const std::string& number) {
  return platform::settingsWrite(platform::RootKey::CurrentUser, kEnvironmentKey, "NumAmbiente",
                                 number);
}

// Builds the settings in a local and assigns them only at the end, so an exception while reading
// leaves the current settings intact and fills error.
bool ProcessorSettings::readGeneral(std::string& error) {
  try {
    shared::IniFile ini;
    ini.loadFromFile(iniPath_);
    TFISConfig c;
    c.SSLType = ini.readString("WebService", "SSLType", "TLSv1_2");
    c.TipoCertificado = ini.readString("Geral", "TipoCertificado", "0");
    c.PastaSchemas = ini.readString("Geral", "PastaSchemas");
    c.PastaSchemasGNRE = ini.readString("Geral", "PastaSchemasGNRE");
    c.DesativaBackup = readBool(ini, "Geral", "DesativaBackup", false);
    c.PermiteCupomPendente = readBool(ini, "Geral", "PermiteCupomPendente", false);
    c.IniciarAtivo = readBool(ini, "Geral", "IniciarAtivo", false);
    // Paths and addresses are trimmed here; the SSL type is kept as read and is trimmed where it
    // is used.
    c.EnderecoBase = shared::trim(ini.readString("WebService", "EnderecoBase"));
    c.ArquivoCA = shared::trim(ini.readString("WebService", "ArquivoCA"));
    c.PastaCertificados = shared::trim(ini.readString("WebService", "PastaCertificados"));
    oDorvaneConfig_Geral = c;
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

// Loads the file first, so keys this method does not write, such as EnderecoBase, ArquivoCA,
// PastaCertificados and the technical-note keys, keep their values.
bool ProcessorSettings::writeGeneral(const TFISConfig& c) const {
  shared::IniFile ini;
  ini.loadFromFile(iniPath_);
  ini.setValue("WebService", "SSLType", c.SSLType);
  ini.setValue("Geral", "TipoCertificado", c.TipoCertificado);
  ini.setValue("Geral", "PastaSchemas", c.PastaSchemas);
  ini.setValue("Geral", "PastaSchemasGNRE", c.PastaSchemasGNRE);
  ini.setValue("Geral", "DesativaBackup", boolText(c.DesativaBackup));
  ini.setValue("Geral", "PermiteCupomPendente", boolText(c.PermiteCupomPendente));
  ini.setValue("Geral", "IniciarAtivo", boolText(c.IniciarAtivo));
  return ini.saveToFile(iniPath_);
}

bool ProcessorSettings::readNT(TFISConfigNT& config, std::string& error) const {
  try {
    shared::IniFile ini;
    ini.loadFromFile(iniPath_);
    // The general ModoSincrono key serves only as the fallback for the NFC-e switch.
    const bool syncDefault = readBool(ini, "Geral", "ModoSincrono", false);
    for (size_t i = 0; i < kNTSettings.size(); ++i) {
      TVarCFG& item = config.items[i];
      const auto which = static_cast<TFISConfigNT::Item>(i);
      if (which == TFISConfigNT::VersaoQrCode) {
        item.Valor = ini.readString("Geral", "VersaoQrCode", "2.00");
      } else {
        bool fallback = false;
        if (which == TFISConfigNT::ModoSincronoNFCe) fallback = syncDefault;
        // AtivaTroco is on when its key is missing or not a number; every other switch is off.
        if (which == TFISConfigNT::AtivaTroco) fallback = true;
        // Stored as "S" or "N", the form the CFG_ switches compare against.
        item.Valor = shared::boolToSN(readBool(ini, "Geral", kNTSettings[i].iniKey, fallback));
      }
      // Every item is marked loaded, so the local table always has a value in force.
      item.Carregada = true;
    }
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

bool ProcessorSettings::writeNT(const TFISConfigNT& config) const {
  shared::IniFile ini;
  ini.loadFromFile(iniPath_);
  for (size_t i = 0; i < kNTSettings.size(); ++i) {
    const auto which = static_cast<TFISConfigNT::Item>(i);
    const std::string& v = config.items[i].Valor;
    // Switches are written back as 1 or 0; the QR-code version is written as text.
    ini.setValue("Geral", kNTSettings[i].iniKey,
                 which == TFISConfigNT::VersaoQrCode ? v : boolText(shared::snToBool(v)));
  }
  return ini.saveToFile(iniPath_);
}

bool ProcessorSettings::loadOnline(TFISConfigNT& config, shared::pg::Connection& remote,
                                   bool remoteConfigured, const std::string& emitterState,
                                   const LogWriter& log) const {
  log("Carregando configurações online...");
  // Every item is reset to its online default and marked not loaded before the query, so a failed
  // query or a missing row leaves ntInForce using the local value.
  for (size_t i = 0; i < kNTSettings.size(); ++i)
    config.items[i] = TVarCFG{kNTSettings[i].onlineDefault, false};
  shared::SqlQuery query(remote);
  // Rows for the emitter's state and for "XX", sorted by state and then by variable.
  std::string sql = "SELECT cfivarcfg, cfivalcfg, cfiatvcfg FROM zvcfgnfe WHERE cfiestcfg IN ( " +
                    shared::sqlQuote(emitterState) + ", " + shared::sqlQuote("XX") +
                    " ) ORDER BY cfiestcfg, cfivarcfg";
  // Not configured, or the query failed: returns false with the items left at their defaults.
  if (!remoteConfigured || !shared::sqlExecute(query, sql, false, false))
    return false;
  for (size_t i = 0; i < kNTSettings.size(); ++i) {
    const std::string wanted = shared::upperCase(kNTSettings[i].onlineName);
    // Variable names are compared upper-cased, so "nfe_ativatroco" matches NFE_AtivaTroco.
    for (int row = 0; row < query.rows(); ++row) {
      if (shared::upperCase(query.field(row, "cfivarcfg")) != wanted) continue;
      // The first row decides: the emitter's own state sorts before "XX", and an inactive
      // row of the state hides the row for every state.
      if (shared::upperCase(shared::trim(query.field(row, "cfiatvcfg"))) != "N")
        config.items[i] = TVarCFG{shared::upperCase(shared::trim(query.field(row, "cfivalcfg"))), true};
      break;
    }
  }
  log("Ok");
  return true;
}

const TVarCFG& ProcessorSettings::ntInForce(TFISConfigNT::Item item) const {
  // The online value wins only when remote settings are on and that item came from a row;
  // otherwise the local value is used.
  if (remoteSettingsOn && oDorvaneConfig_NT_Web[item].Carregada) return oDorvaneConfig_NT_Web[item];
  return oDorvaneConfig_NT_Local[item];
}

// Each switch is on only for exactly "S".
bool ProcessorSettings::CFG_ModoSincronoNFCe() const { return ntInForce(TFISConfigNT::ModoSincronoNFCe).Valor == "S"; }
bool ProcessorSettings::CFG_ModoSincronoNFe() const { return ntInForce(TFISConfigNT::ModoSincronoNFe).Valor == "S"; }
bool ProcessorSettings::CFG_DupAjustaData() const { return ntInForce(TFISConfigNT::DupAjustaData).Valor == "S"; }
bool ProcessorSettings::CFG_AtivaTroco() const { return ntInForce(TFISConfigNT::AtivaTroco).Valor == "S"; }
bool ProcessorSettings::CFG_NaoGeraCobranca() const { return ntInForce(TFISConfigNT::NaoGeraCobranca).Valor == "S"; }
bool ProcessorSettings::CFG_ICMSEfetivo() const { return ntInForce(TFISConfigNT::ICMSEfetivo).Valor == "S"; }
bool ProcessorSettings::CFG_AtivaDFeRefItem() const { return ntInForce(TFISConfigNT::AtivaDFeRefItem).Valor == "S"; }
bool ProcessorSettings::CFG_AtivaProdLiq() const { return ntInForce(TFISConfigNT::AtivaProdLiq).Valor == "S"; }
bool ProcessorSettings::CFG_AtivaIEEntrega() const { return ntInForce(TFISConfigNT::AtivaIEEntrega).Valor == "S"; }
std::string ProcessorSettings::CFG_VersaoQrCode() const { return ntInForce(TFISConfigNT::VersaoQrCode).Valor; }
// Reads vdConfig.CFIAICCTR directly, not the technical-note tables.
bool ProcessorSettings::CFG_AtivaIBSCBS() const { return vdConfig.CFIAICCTR == "S"; }

bool ProcessorSettings::syncMode(int kind) const {
  // Any kind other than kNFe uses the NFC-e switch.
  return kind == kNFe ? CFG_ModoSincronoNFe() : CFG_ModoSincronoNFCe();
}

}  // namespace dorvane
