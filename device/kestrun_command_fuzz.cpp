// Random command lines through ecfDllComando's dispatcher, with the driver on the
// in-process emulator: nothing may crash, hang or leak, whatever the point of sale sends.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "device/library.h"
#include "fiscal/ecf/bema_driver.h"
#include "sim/ecf/emulator_link.h"

namespace {

sim::ecf::EcfEmulator& printer() {
  static sim::ecf::EcfEmulator p;
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    auto driver = std::make_unique<fiscal::ecf::BemaDriver>(
        std::make_unique<sim::ecf::EmulatorLink>(printer()));
    return device::defineEcfWith(std::move(driver), "emulador", 3, 3, 2, false, false) == 0;
  }();
  if (!ready) return 0;
  const std::string command(reinterpret_cast<const char*>(data), size);
  // Leave out the commands that write files named by the input, and keep the printer on.
  if (command.find("Serial") != std::string::npos || command.find("MFD") != std::string::npos ||
      command.find("Desativar") != std::string::npos)
    return 0;
  bool ok = false;
  device::ecfCommandReply(command, ok);
  if (!device::state().ecf->active()) device::state().ecf->activate();
  return 0;
}
