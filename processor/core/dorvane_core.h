// The processor's core: every fis… operation, with no window behind it. The window
// (TfrDorvane) and the headless program own one and show it through a UiPort.
#pragma once

#include <memory>
#include <string>

#include "processor/config/installation.h"
#include "processor/core/ui_port.h"
#include "shared/datetime.h"
#include "shared/sql.h"

namespace dorvane {

// Kind of the row being processed; chooses tables, day folders and log files.
enum TipoDoc : int { kNFe = 0, kNFeVoiding = 1, kNFCe = 2, kNFCeVoiding = 3, kGNRE = 4 };

// Connection state of the select connection.
enum class ConnectState { Never = 0, First = 1, Again = 2, Already = 4 };

class DorvaneCore {
public:
  DorvaneCore(UiPort& ui, std::string programFolder);
  ~DorvaneCore();
  DorvaneCore(const DorvaneCore&) = delete;
  DorvaneCore& operator=(const DorvaneCore&) = delete;

  UiPort& ui() { return ui_; }
  const std::string& programFolder() const { return programFolder_; }
  InstallationSettings& installation() { return installation_; }

  // ---- activity log ------------------------------------------------------------------
  // Shows the stamped line in the log view (when visible), appends it to the day's log
  // file of the current kind, and with showBox also shows the message in a box.
  void fislog(const std::string& message, LogColour colour = LogColour::Black,
              bool showBox = false, bool visible = true);
  // Program folder + kind word + "/" + YY-MM-DD + "/".
  std::string fisDayFolder(int kind, shared::DateTime date) const;
  std::string logFilePath(shared::DateTime date) const;
  // Text of a web-service status of the fiscal component (empty for unknown values).
  static std::string statusChangeText(int status, bool nfce);
  int tipoDocAtual = kNFe;
  // Clock of the log stamps and day folders; tests fix it.
  shared::DateTime (*clock)() = shared::nowLocal;

  // ---- database ----------------------------------------------------------------------
  void fisReadLocalIni();
  bool fisDefineDatabase();
  bool fisConnect(shared::pg::Connection& connection, std::string& error);
  bool fisDisconnect();
  bool fisSqlSelect(shared::SqlQuery& query, const std::string& sql, std::string& error,
                    bool win1252);
  bool fisSqlUpdate(const std::string& sql, std::string& error, bool win1252);
  bool fisReadConfig(const std::string& key, const std::string& environment, std::string& value,
                     const std::string& message = {}, const std::string& fallback = {});
  static std::string fisConfigColumn(const std::string& environment);
  void fisSetRemoteConnection(shared::pg::Connection& connection) const;
  // libpq connection text for the ERP database with the current coordinates.
  std::string erpConnInfo() const;

  // Coordinates and the ERP's local file.
  std::string location, senhaSegura = "Nao", simulaErro = "Nao";
  std::string DBHost, DBName, DBPassword;
  ConnectState connectState = ConnectState::Never;

  // Connections and datasets of the data module.
  shared::pg::Connection cncServer, cncSelect;
  shared::SqlQuery qryProcessa{cncSelect}, qryServer{cncSelect}, qryBackup{cncSelect},
      qryConsulta{cncSelect}, qryErrorLog{cncSelect}, qryCCE{cncSelect};

private:
  UiPort& ui_;
  std::string programFolder_;
  InstallationSettings installation_;
};

}  // namespace dorvane
