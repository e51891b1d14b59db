// dorvaned's life as a service: it stays up while the database or the ERP's settings keep it
// from activating, tries again every five seconds (telling why once a minute), works the
// queue once a second while active, and ends only when stopped or when the installation's
// own files are wrong, which no retry can mend.
#pragma once

#include <atomic>
#include <chrono>

namespace dorvane {

class DorvaneCore;

// The exit statuses of dorvaned.
enum ServiceExit : int {
  kExitStopped = 0,         // SIGTERM or SIGINT
  kExitAlreadyRunning = 1,  // another processor holds this installation folder
  kExitUsage = 2,           // wrong arguments
  kExitNoDatabase = 3,      // ZVCFGCFI.INI missing or without the database location
  kExitSettings = 4,        // DorvaneSeguro.ini unreadable or readable by others
};

// When to try to activate again and when a failed try is worth a log line.
class ActivationPacer {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kTryEvery{5};
  static constexpr std::chrono::seconds kTellEvery{60};

  // The first try is due at once and is told.
  bool tryDue(Clock::time_point now) const { return !tried_ || now - lastTry_ >= kTryEvery; }
  // Records a try at `now`; true when its failure should be logged.
  bool startTry(Clock::time_point now);
  // After the processor deactivated itself: the next try is due at once and is told.
  void reset() { tried_ = told_ = false; }

private:
  bool tried_ = false, told_ = false;
  Clock::time_point lastTry_{}, lastTold_{};
};

// Runs the core from start-up to stop; returns the exit status.
int runService(DorvaneCore& core, const std::atomic<bool>& stopRequested);

}  // namespace dorvane
