/*
 * Keeps one process-wide LibraryState and routes the point-of-sale command text through it.
 * defineEcf and defineEcfWith install and activate the fiscal driver, and defineDrawer does the
 * same for the drawer. A define call creates the shared command parser only after its activation
 * succeeds. Until one does, ecfCommandReply answers only "DLL.Versao" and "ECF.Ativo".
 * ecfCommandReply picks the drawer or the fiscal dispatcher by the command's prefix, and
 * ecfCommand wraps it with the reply file written in the caller's folder.
 */
#include "device/library.h"

#include "device/ecf_dispatch.h"
#include "shared/encoding.h"
#include "shared/fiscal_text.h"
#include "shared/text.h"

namespace device {

using namespace fiscal::ecf;

// This is a function-local static, so it is built on the first call and every caller shares the
// same instance.
LibraryState& state() {
  static LibraryState s;
  return s;
}

EcfModel ecfModelByName(const std::string& name) {
  static const std::pair<const char*, EcfModel> kNames[] = {
      {"Nenhum", EcfModel::Nenhum},     {"NaoFiscal", EcfModel::NaoFiscal},
      {"Bematech", EcfModel::Bematech}, {"Bematech4200", EcfModel::EscECF},
      {"Sweda", EcfModel::Sweda},       {"Daruma", EcfModel::Daruma},
      {"Schalter", EcfModel::Schalter}, {"Mecaf", EcfModel::Mecaf},
      {"Yanco", EcfModel::Yanco},       {"DataRegis", EcfModel::DataRegis},
      {"Urano", EcfModel::Urano},       {"ICash", EcfModel::ICash},
      {"Quattro", EcfModel::Quattro},   {"FiscNET", EcfModel::FiscNET},
      {"Epson", EcfModel::Epson},       {"NCR", EcfModel::NCR},
      {"SwedaSTX", EcfModel::SwedaSTX}};
  // The match is exact and case-sensitive. An unknown or empty name gives Nenhum, and
  // "Bematech4200" maps to EscECF.
  for (const auto& [n, m] : kNames)
    if (name == n) return m;
  return EcfModel::Nenhum;
}

DrawerModel drawerModelByName(const std::string& name) {
  static const std::pair<const char*, DrawerModel> kNames[] = {
      {"Nenhum", DrawerModel::Nenhuma},
      {"SerialMenno", DrawerModel::SerialMenno},
      {"SerialGerbo", DrawerModel::SerialGerbo},
      {"ImpressoraECF", DrawerModel::ImpressoraECF},
      {"ImpressoraComum", DrawerModel::ImpressoraComum}};
  for (const auto& [n, m] : kNames)
    if (name == n) return m;
  return DrawerModel::Nenhuma;
}

int32_t defineEcf(const std::string& model, const std::string& port, int32_t timeOut,
                  int32_t quantityDecimals, int32_t priceDecimals, bool largeDescription,
                  bool couponMania) {
  std::unique_ptr<EcfDriver> driver;
  try {
    // If the driver cannot be made, the old driver stays installed but ecfActive is left false.
    driver = makeEcfDriver(ecfModelByName(model));
  } catch (...) {
    state().ecfActive = false;
    return -1;
  }
  return defineEcfWith(std::move(driver), port, timeOut, quantityDecimals, priceDecimals,
                       largeDescription, couponMania);
}

int32_t defineEcfWith(std::unique_ptr<EcfDriver> driver, const std::string& port,
                      int32_t timeOut, int32_t quantityDecimals, int32_t priceDecimals,
                      bool largeDescription, bool couponMania) {
  LibraryState& s = state();
  // ecfActive is cleared first, so every path that fails below leaves it false.
  s.ecfActive = false;
  // The previous driver goes now, so that its port is free for the new one.
  if (s.ecf) {
    // Errors from the old driver's deactivate are swallowed, so the replacement still goes ahead.
    try {
      s.ecf->deactivate();
    } catch (...) {
    }
    s.ecf.reset();
  }
  s.ecf = std::move(driver);
  EcfSettings& cfg = s.ecf->settings();
  cfg.port = port;
  cfg.timeoutSeconds = timeOut;
  cfg.timeoutSeconds = 10;  // the time-out in force is always ten seconds
  s.quantityDecimals = quantityDecimals;
  s.priceDecimals = priceDecimals;
  cfg.largeDescription = largeDescription;
  cfg.quantityDecimals = quantityDecimals;
  cfg.priceDecimals = priceDecimals;
  cfg.retry = false;
  cfg.showMessages = false;
  cfg.ignorePaperOut = true;
  cfg.couponMania = couponMania;
  cfg.portControl = s.ecf->model() == EcfModel::EscECF;
  // 9600 baud is tried first and then 115200, and the first activation that does not throw wins.
  // If both throw, the new driver stays in s.ecf, ecfActive stays false and the result is -1.
  for (int baud : {9600, 115200}) {
    cfg.baud = baud;
    try {
      s.ecf->activate();
      s.ecfActive = true;
      // A single parser is shared by the fiscal and drawer commands, and it is made only once.
      if (!s.parser) s.parser = std::make_unique<TACBrCmd>();
      return 0;
    } catch (...) {
      s.ecfActive = false;
    }
  }
  return -1;
}

int32_t defineDrawer(const std::string& model, const std::string& port,
                     const std::string& openCommand) {
  LibraryState& s = state();
  s.drawerActive = false;
  try {
    // Here a throw from the old drawer's deactivate also ends in -1 with drawerActive false.
    if (s.drawer) {
      s.drawer->deactivate();
      s.drawer.reset();
    }
    s.drawer = std::make_unique<DrawerDriver>(drawerModelByName(model));
    s.drawer->port = port;
    s.drawer->command = openCommand;
    s.drawer->activate();
    s.drawerActive = true;
    if (!s.parser) s.parser = std::make_unique<TACBrCmd>();
    return 0;
  } catch (...) {
    s.drawerActive = false;
    return -1;
  }
}

std::string ecfCommandReply(const std::string& command, bool& ok) {
  LibraryState& s = state();
  ok = false;
  try {
    std::string data;
    // These two commands need no parser, so they answer before any define call has succeeded.
    if (command == "DLL.Versao") {
      data = kVersion;
    } else if (command == "ECF.Ativo") {
      data = s.ecfActive ? "True" : "False";
    } else {
      if (!s.parser) throw EcfError("Impressora fiscal ou gaveta não definida (ecfDllDefineIMP / ecfDllDefineGAV)");
      // Both flags are cleared before the parser runs, and they stay cleared even if the command
      // then fails.
      if (command == "ECF.Desativar") {
        s.ecfActive = false;
        s.drawerActive = false;
      }
      s.parser->SetComando(command);
      // Only the "GAV" prefix goes to the drawer dispatcher, and every other command goes to the
      // fiscal one. The pointer passed along can be null when only the other device was defined.
      if (command.compare(0, 3, "GAV") == 0)
        runDrawerCommand(*s.parser, s.drawer.get());
      else
        runEcfCommand(*s.parser, s.ecf.get());
      data = s.parser->Resposta();
    }
    ok = true;
    // For example, "DLL.Versao" gives "OK: 1.16".
    return "OK: " + data;
  } catch (const std::exception& e) {
    return std::string("ERRO: ") + e.what();
  } catch (...) {
    return "ERRO: Erro desconhecido";
  }
}

int32_t ecfCommand(const std::string& folder, const std::string& command) {
  shared::clearCommandFiles(folder);
  bool ok = false;
  const std::string reply = ecfCommandReply(command, ok);
  // The reply file is Windows-1252. The result is 0 only when the command succeeded and the file
  // was written.
  const bool published = shared::writeCommandReply(folder, shared::utf8ToCp1252(reply));
  return ok && published ? 0 : -1;
}

int32_t notAvailable(const std::string& folder) {
  shared::clearCommandFiles(folder);
  // The write's outcome is not checked, and the result is always -1.
  shared::writeCommandReply(folder, shared::utf8ToCp1252(std::string("ERRO: ") + kNotAvailable));
  return -1;
}

int32_t versionInfo(const std::string& folder, const std::string& key, const char* version) {
  shared::clearCommandFiles(folder);
  // "versao" or "Versao" also matches. Any other key writes an empty reply and still returns 0.
  shared::writeCommandReply(folder, shared::upperCase(key) == "VERSAO" ? version : "");
  return 0;
}

}  // namespace device
