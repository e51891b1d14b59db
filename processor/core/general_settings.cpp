// The settings records onto the fiscal components and the display: the general record of
// Dorvane.ini and the online switches of the maker's table.
#include "processor/core/dorvane_core.h"

namespace dorvane {

bool DorvaneCore::fisReadGeneralConfig(bool apply) {
  std::string error;
  if (!settings_.readGeneral(error)) {
    ui_.showMessage(error, BoxKind::Error);
    return false;
  }
  fisApplyGeneralConfig(apply);
  return true;
}

void DorvaneCore::fisApplyGeneralConfig(bool apply) {
  if (apply) components_.applyGeneral();
  if (onApplyGeneralConfig) onApplyGeneralConfig(apply);
}

bool DorvaneCore::fisReadNTConfig(TFISConfigNT& config) {
  std::string error;
  if (settings_.readNT(config, error)) return true;
  ui_.showMessage(error, BoxKind::Error);
  return false;
}

bool DorvaneCore::fisLoadOnlineConfig(TFISConfigNT& config) {
  shared::pg::Connection remote;
  database_.setRemoteConnection(remote);
  return settings_.loadOnline(config, remote, installation_.remoteConfig.configured(),
                              settings_.erp.emitterState, logWriter());
}

}  // namespace dorvane
