// The processor's settings: the general record and the local technical-note switches of
// Dorvane.ini, the online switches of the maker's table, the ERP's company and version data,
// the configuration environment number of the per-user settings store, and the rule that
// picks the switch in force (CFG_*).
#pragma once

#include <string>

#include "processor/config/settings.h"
#include "processor/log/log_writer.h"
#include "shared/pg.h"

namespace dorvane {

class ProcessorSettings {
public:
  explicit ProcessorSettings(std::string dorvaneIniPath) : iniPath_(std::move(dorvaneIniPath)) {}

  const std::string& dorvaneIniPath() const { return iniPath_; }

  // The general record of Dorvane.ini into oDorvaneConfig_Geral; false with the reason.
  bool readGeneral(std::string& error);
  bool writeGeneral(const TFISConfig& config) const;
  // The local switches of Dorvane.ini; false with the reason.
  bool readNT(TFISConfigNT& config, std::string& error) const;
  bool writeNT(const TFISConfigNT& config) const;
  // The online switches of the emitter's state (or of every state, "XX") from the maker's
  // table zvcfgnfe on that connection; each switch not found keeps its online default and
  // counts as not loaded. False when the table could not be read.
  bool loadOnline(TFISConfigNT& config, shared::pg::Connection& remote, bool remoteConfigured,
                  const std::string& emitterState, const LogWriter& log) const;

  // The configuration environment number of the per-user settings store ("1" when unset).
  static std::string readEnvironment();
  static bool writeEnvironment(const std::string& number);

  // The switch in force: the online item when remote settings are on and it was loaded.
  const TVarCFG& ntInForce(TFISConfigNT::Item item) const;
  bool CFG_ModoSincronoNFCe() const;
  bool CFG_ModoSincronoNFe() const;
  bool CFG_DupAjustaData() const;
  bool CFG_AtivaTroco() const;
  bool CFG_NaoGeraCobranca() const;
  bool CFG_ICMSEfetivo() const;
  bool CFG_AtivaDFeRefItem() const;
  bool CFG_AtivaProdLiq() const;
  bool CFG_AtivaIEEntrega() const;
  std::string CFG_VersaoQrCode() const;
  bool CFG_AtivaIBSCBS() const;
  // Whether documents of the kind go out synchronously.
  bool syncMode(int kind) const;

  TFISConfig oDorvaneConfig_Geral;
  TFISConfigNT oDorvaneConfig_NT_Local, oDorvaneConfig_NT_Web;
  TVDConfig vdConfig;
  bool remoteSettingsOn = true;         // ckCFGRemota: checked at start, never stored
  std::string environmentNumber = "1";  // edCfgAmbiente
  ErpValues erp;

private:
  std::string iniPath_;
};

}  // namespace dorvane
