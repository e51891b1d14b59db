// Kestrun's process-wide state and its operations in C++ form (UTF-8 texts). The flat
// exports convert at the edge and call these; tests, the fuzz target and the benchmark
// call them directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "device/command.h"
#include "fiscal/ecf/ecf_driver.h"

namespace device {

struct LibraryState {
  std::unique_ptr<fiscal::ecf::EcfDriver> ecf;
  bool ecfActive = false;
  int quantityDecimals = 0, priceDecimals = 0;
  std::unique_ptr<fiscal::ecf::DrawerDriver> drawer;
  bool drawerActive = false;
  std::unique_ptr<TACBrCmd> parser;
};

LibraryState& state();

inline constexpr const char* kVersion = "1.16";
inline constexpr const char* kSatVersion = "1.16";
inline constexpr const char* kPrinterVersion = "1.17";
inline constexpr const char* kNotAvailable = "Função não disponível nesta versão";

fiscal::ecf::EcfModel ecfModelByName(const std::string& name);
fiscal::ecf::DrawerModel drawerModelByName(const std::string& name);

int32_t defineEcf(const std::string& model, const std::string& port, int32_t timeOut,
                  int32_t quantityDecimals, int32_t priceDecimals, bool largeDescription,
                  bool couponMania);
// As defineEcf, with a driver made elsewhere (an emulator link in tests and benchmarks).
int32_t defineEcfWith(std::unique_ptr<fiscal::ecf::EcfDriver> driver, const std::string& port,
                      int32_t timeOut, int32_t quantityDecimals, int32_t priceDecimals,
                      bool largeDescription, bool couponMania);
int32_t defineDrawer(const std::string& model, const std::string& port,
                     const std::string& openCommand);

// ecfDllComando: the reply goes to the folder; the result is 0 or -1.
int32_t ecfCommand(const std::string& folder, const std::string& command);
// The reply text alone (UTF-8), without touching any folder.
std::string ecfCommandReply(const std::string& command, bool& ok);

// Exports of the families that come later: a fixed "ERRO: " reply.
int32_t notAvailable(const std::string& folder);
// Version queries: the bare version for "VERSAO" (any case), else empty; result 0.
int32_t versionInfo(const std::string& folder, const std::string& key, const char* version);

}  // namespace device
