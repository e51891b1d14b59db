// dorvaned: the processor's core without a window, as a service for servers, the demo and
// scenario tests. It logs to the terminal (and the daily files), activates as soon as the
// database lets it and runs until SIGINT or SIGTERM, when it deactivates cleanly; its exit
// statuses are in service_loop.h.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iostream>

#include "platform/platform.h"
#include "processor/app/service_loop.h"
#include "processor/core/dorvane_core.h"

namespace {

std::atomic<bool> stopRequested{false};

void onSignal(int) { stopRequested = true; }

class TerminalUi : public dorvane::UiPort {
public:
  bool appendLogLine(const std::string& line, dorvane::LogColour colour) override {
    static const char* kAnsi[] = {"\033[0m", "\033[31m", "\033[32m", "\033[34m"};
    if (colours_) std::cout << kAnsi[static_cast<int>(colour)] << line << kAnsi[0] << "\n";
    else std::cout << line << "\n";
    std::cout.flush();
    ++lines_;
    return true;
  }
  int logLineCount() const override { return lines_; }
  void clearLog() override { lines_ = 0; }
  void showMessage(const std::string& text, dorvane::BoxKind) override {
    std::cerr << text << std::endl;
  }
  // Nobody is there to answer: deactivation was asked for by a signal, so yes.
  bool confirm(const std::string&) override { return true; }
  std::optional<std::string> askPassword(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  void processEvents() override {}
  void setStatusText(const std::string&) override {}
  void setProgress(int) override {}
  void showCounters(const dorvane::Counters&) override {}

private:
  bool colours_ = ::isatty(STDOUT_FILENO) != 0;
  int lines_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string folder = platform::programFolder();
  bool registerOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--folder" && i + 1 < argc) {
      // The installation folder when it is not the program's (a service, tests, the demo).
      folder = argv[++i];
      if (!folder.empty() && folder.back() != '/') folder += '/';
    } else if (arg == "--registrar") {
      registerOnly = true;  // what the window's "Reg. ID" link does
    } else {
      std::cerr << "uso: dorvaned [--folder PASTA] [--registrar]" << std::endl;
      return dorvane::kExitUsage;
    }
  }
  platform::InstanceGuard guard("Dorvane_", folder);
  if (!guard.acquired()) {
    std::cerr << "Dorvane já está ativo!" << std::endl;
    return dorvane::kExitAlreadyRunning;
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);

  TerminalUi ui;
  dorvane::DorvaneCore core(ui, folder);
  if (registerOnly) {
    core.formCreate();
    core.database().readLocalIni(core.programFolder());
    return core.lbRegistrarIDClick() ? 0 : 1;
  }
  return dorvane::runService(core, stopRequested);
}
