#include "processor/app/service_loop.h"

#include <thread>

#include "processor/core/dorvane_core.h"

namespace dorvane {
namespace {

constexpr const char* kWaiting = "Dorvane inativo: nova tentativa de ativação a cada 5 segundos.";

// A second between ticks, cut into short naps so a stop is answered at once, the worker
// threads' cycles run soon after they are handed over, and work the ERP's database announces
// starts a tick at once.
void nap(DorvaneCore& core, const std::atomic<bool>& stopRequested) {
  for (int i = 0; i < 50 && !stopRequested; ++i) {
    core.serveWorkers();
    if (core.queueWakeUp()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// One activation attempt with its log held: written when it worked or when `tell`.
void tryActivation(DorvaneCore& core, bool tell) {
  core.holdLog();
  const bool activated = core.btAtivaDesativaClick();
  core.releaseLog(activated || tell);
  if (!activated && tell) core.fislog(kWaiting, LogColour::Red);
}

}  // namespace

bool ActivationPacer::startTry(Clock::time_point now) {
  tried_ = true;
  lastTry_ = now;
  if (told_ && now - lastTold_ < kTellEvery) return false;
  told_ = true;
  lastTold_ = now;
  return true;
}

int runService(DorvaneCore& core, const std::atomic<bool>& stopRequested) {
  core.formCreate();
  core.formShow();
  if (!core.installationError().empty()) return kExitSettings;
  if (!core.database().define()) return kExitNoDatabase;
  // The start-up's initialisation was the first try, and it was told; when it got through,
  // the activation follows at once.
  ActivationPacer pacer;
  pacer.startTry(ActivationPacer::Clock::now());
  bool activateNow = core.databaseReady();
  if (!activateNow) core.fislog(kWaiting, LogColour::Red);
  bool wasActive = false;
  while (!stopRequested) {
    const auto now = ActivationPacer::Clock::now();
    if (core.active()) {
      wasActive = true;
      core.tmOperTimer();
    } else {
      if (wasActive) pacer.reset();  // it deactivated itself: say why it waits, at once
      wasActive = false;
      if (activateNow || pacer.tryDue(now)) {
        const bool tell = pacer.startTry(now) || activateNow;
        activateNow = false;
        tryActivation(core, tell);
      }
    }
    nap(core, stopRequested);
  }
  if (core.active()) core.fisDeactivate(false);
  return kExitStopped;
}

}  // namespace dorvane
