// Installation settings that are secrets or belong to the installer rather than to the
// operator: database logins, the administrator password, the maker's remote databases.
// They live in a file beside the program that only its owner may read; nothing here is
// ever logged or shown.
#pragma once

#include <string>

#include "fiscal/predoc/responsible_technician.h"
#include "shared/machine.h"

namespace dorvane {

struct RemoteDatabase {
  std::string host, database, user, password;
  int port = 5432;
  bool configured() const { return !host.empty() && !database.empty(); }
};

struct InstallationSettings {
  // The ERP database: the server and database name come from ZVCFGCFI.INI.
  std::string dbUser = "postgres";
  int dbPort = 1987;
  std::string dbPassword;        // the usual password
  std::string dbPasswordSecure;  // when the ERP runs in secure mode (SenhaSegura=SIM)
  std::string adminPassword;     // upper-case text asked before the settings pages open
  RemoteDatabase remoteConfig;   // online settings and XML backup
  RemoteDatabase errorReports;   // error reports
  // The service that tells an error report this machine's public address.
  std::string ipEchoService = shared::kDefaultIpEchoService;
  // The ERP's key for the scrambled company name ("120 digits;addend"); empty: built-in.
  std::string scrambleKey;
  fiscal::predoc::ResponsibleTechnician technician;  // [ResponsavelTecnico]
};

// Default file: program folder + "DorvaneSeguro.ini"; DORVANE_SEGURO names another one.
std::string installationFilePath(const std::string& programFolder);

// Reads the file. A missing file leaves the defaults (and is no error); a file that others
// can read is refused, since it holds passwords. False with an error text.
bool loadInstallationSettings(const std::string& path, InstallationSettings& out,
                              std::string& error);

}  // namespace dorvane
