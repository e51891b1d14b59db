/*
 * Loads the secrets file into InstallationSettings. Its path comes from the environment or from
 * the program folder. A file readable by others is refused before it is parsed. The database,
 * administrator, remote-database and technician sections are read with trimming. A port or IdCSRT
 * that is missing or out of range falls back to its default.
 */
#include "processor/installation/installation.h"

#include <cstdlib>

#include "platform/platform.h"
#include "shared/files.h"
#include "shared/ini_file.h"
#include "shared/regional.h"
#include "shared/text.h"

namespace dorvane {
namespace {

// Accepts only 1–65535. "0", "70000" or text all return the fallback.
int readPort(const shared::IniFile& ini, const char* section, int fallback) {
  long long port = 0;
  const std::string text = shared::trim(ini.readString(section, "Porta"));
  if (!text.empty() && shared::parseInt(text, port) && port > 0 && port < 65536)
    return static_cast<int>(port);
  return fallback;
}

RemoteDatabase readRemote(const shared::IniFile& ini, const char* section, int defaultPort) {
  RemoteDatabase r;
  r.host = shared::trim(ini.readString(section, "Host"));
  r.database = shared::trim(ini.readString(section, "Banco"));
  r.user = shared::trim(ini.readString(section, "Usuario"));
  // Passwords are not trimmed, so surrounding spaces stay part of them.
  r.password = ini.readString(section, "Senha");
  r.port = readPort(ini, section, defaultPort);
  return r;
}

fiscal::predoc::ResponsibleTechnician readTechnician(const shared::IniFile& ini) {
  constexpr const char* kSection = "ResponsavelTecnico";
  fiscal::predoc::ResponsibleTechnician t;
  t.cnpj = shared::trim(ini.readString(kSection, "CNPJ"));
  t.contact = shared::trim(ini.readString(kSection, "Contato"));
  t.email = shared::trim(ini.readString(kSection, "Email"));
  t.phone = shared::trim(ini.readString(kSection, "Fone"));
  long long id = 0;
  // IdCSRT is kept only for values 1–99. Anything else leaves the struct's default.
  if (shared::parseInt(shared::trim(ini.readString(kSection, "IdCSRT")), id) && id > 0 && id < 100)
    t.idCSRT = static_cast<int>(id);
  t.csrt = shared::trim(ini.readString(kSection, "CSRT"));
  return t;
}

}  // namespace

std::string installationFilePath(const std::string& programFolder) {
  const char* env = std::getenv("DORVANE_SEGURO");
  // An empty DORVANE_SEGURO counts as unset.
  if (env && *env) return env;
  return programFolder + "DorvaneSeguro.ini";
}

bool loadInstallationSettings(const std::string& path, InstallationSettings& out,
                              std::string& error) {
  // Reset first, so no field keeps values from an earlier load.
  out = InstallationSettings{};
  if (!shared::fileExistsRetry(path)) return true;
  // Checked before parsing, so no secret is read from an exposed file.
  if (platform::readableByOthers(path)) {
    error = "O arquivo " + path +
            " guarda senhas e não pode ser lido por outros usuários (use permissão 600).";
    return false;
  }
  shared::IniFile ini;
  if (!ini.loadFromFile(path)) {
    error = "Não foi possível ler o arquivo " + path + ".";
    return false;
  }
  const std::string user = shared::trim(ini.readString("BancoDados", "Usuario"));
  // An empty Usuario keeps the default "postgres".
  if (!user.empty()) out.dbUser = user;
  out.dbPort = readPort(ini, "BancoDados", 1987);
  out.dbPassword = ini.readString("BancoDados", "Senha");
  out.dbPasswordSecure = ini.readString("BancoDados", "SenhaSegura");
  out.adminPassword = ini.readString("Administrador", "Senha");
  out.remoteConfig = readRemote(ini, "ConfigRemota", 5432);
  out.errorReports = readRemote(ini, "RelatorioErros", 5432);
  const std::string echo = shared::trim(ini.readString("RelatorioErros", "ServicoIpPublico"));
  // An empty entry keeps the default echo service.
  if (!echo.empty()) out.ipEchoService = echo;
  out.scrambleKey = shared::trim(ini.readString("Vendara", "ChaveNome"));
  out.technician = readTechnician(ini);
  return true;
}

}  // namespace dorvane
