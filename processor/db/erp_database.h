// The ERP database as the processor uses it: where it is (ZVCFGCFI.INI), the select
// connection that stays open, updates one transaction each on a kept session, single-value
// reads, the configuration table, and the maker's remote database coordinates.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "processor/installation/installation.h"
#include "processor/log/log_writer.h"
#include "shared/pg.h"
#include "shared/sql.h"

namespace dorvane {

// Connection state of the select connection.
enum class ConnectState { Never = 0, First = 1, Again = 2, Already = 4 };

class ErpDatabase {
public:
  // The installation gives the port, the user and the passwords; it is read at each
  // connection, so a changed setting takes effect at the next one.
  ErpDatabase(const InstallationSettings& installation, LogWriter log)
      : installation_(installation), log_(std::move(log)) {}
  ErpDatabase(const ErpDatabase&) = delete;
  ErpDatabase& operator=(const ErpDatabase&) = delete;

  // Reads ZVCFGCFI.INI of the program folder: the location and the two switches.
  void readLocalIni(const std::string& programFolder);
  // Host and database name from the location; false (told in a box) when they are missing.
  bool define();
  // libpq connection text for the ERP database with the current coordinates.
  std::string connInfo() const;
  bool connect(shared::pg::Connection& connection, std::string& error);
  void disconnect();

  // Each of these also comes with a list of values, for one statement with $1.. parameters
  // (the list may be empty): such a statement is prepared once on its session and afterwards
  // only its values travel, the form for the statements of every row. The form without the
  // list sends its text as it is, one or several statements.
  bool select(shared::SqlQuery& query, const std::string& sql, std::string& error, bool win1252);
  bool select(shared::SqlQuery& query, const std::string& sql, const shared::pg::Params& params,
              std::string& error, bool win1252);
  // One statement text, one transaction, never sent twice.
  bool update(const std::string& sql, std::string& error, bool win1252);
  bool update(const std::string& sql, const shared::pg::Params& params, std::string& error,
              bool win1252);
  // For a write that changes nothing when repeated (guarded by IS NULL / = 0 conditions, or
  // setting fixed values): when the link to the server failed, tried once more on a fresh
  // session.
  bool updateGuarded(const std::string& sql, std::string& error, bool win1252);
  bool updateGuarded(const std::string& sql, const shared::pg::Params& params, std::string& error,
                     bool win1252);
  // For a write nobody waits on (a row's progress step, which changes nothing when
  // repeated): sent on the kept session without waiting, so the server works while we go on.
  // Its answer is read before the next statement there, or by collectPending; a failure is
  // logged then, and a write the link lost is sent once more on a fresh session.
  void updateInBackground(const std::string& sql, bool win1252);
  void updateInBackground(const std::string& sql, const shared::pg::Params& params, bool win1252);
  void collectPending();
  // Single-value read: the column of the first row (by SR_RECNO) matching the condition;
  // a NULL or missing value gives the default. A failed query is logged, leaves value as
  // it was and answers false.
  bool readField(const std::string& table, const std::string& column,
                 const std::string& condition, std::string& value,
                 const std::string& fallback = {});
  // The same with the condition's values as $1.. parameters.
  bool readField(const std::string& table, const std::string& column,
                 const std::string& condition, const shared::pg::Params& params,
                 std::string& value, const std::string& fallback = {});
  // A value of the configuration table ZVCFGCFI for an environment ("1".."3"); message,
  // when given, is shown when the key cannot be read.
  bool readConfig(const std::string& key, const std::string& environment, std::string& value,
                  const std::string& message = {}, const std::string& fallback = {});
  // The value column of an environment: "VAL", "VA1", "VA2" (empty for others).
  static std::string configColumn(const std::string& environment);
  // The maker's remote database of the installation onto a connection.
  void setRemoteConnection(shared::pg::Connection& connection) const;

  // The wake-up of the queue: when the ERP's database has the triggers of
  // sql/queue_wakeup.sql, a session of its own listens on their channel. True when it
  // listens now; false (and no session kept) when the triggers are not there or the
  // session could not be opened.
  bool listenForQueue();
  // Whether the triggers announced queued work since the last look; never waits. A session
  // that broke is dropped (the one-second tick goes on as before).
  bool queueNotified();
  bool listening() const { return cncListen.connected(); }

  // Coordinates and the ERP's local file.
  std::string location, senhaSegura = "Nao", simulaErro = "Nao";
  std::string DBHost, DBName, DBPassword;
  ConnectState connectState = ConnectState::Never;

  // Connections and datasets of the data module.
  shared::pg::Connection cncServer, cncSelect;
  // Updates run one transaction each on a connection of their own, kept between updates
  // (a new session costs tens of milliseconds; a statement well under one). It is replaced
  // when found dropped, after any failed update, and by disconnect.
  shared::pg::Connection cncUpdate;
  shared::pg::Connection cncListen;  // the queue's wake-up channel, when there is one
  shared::SqlQuery qryProcessa{cncSelect}, qryServer{cncSelect}, qryBackup{cncSelect},
      qryConsulta{cncSelect}, qryErrorLog{cncSelect}, qryCCE{cncSelect};
  // Time spent in select and update, summed, and the texts sent (for measurements).
  long long microseconds = 0;
  long long statements = 0;
  // Statements that failed because the server could not be reached or the link dropped:
  // a row whose work saw one is left queued for the next tick instead of being failed.
  long long connectionFailures = 0;

private:
  // One update on the kept session; connectionLost tells a failure of the link apart from
  // one of the statement.
  // The statements behind the public forms: params is null for a plain text.
  bool runSelect(shared::SqlQuery& query, const std::string& sql, const shared::pg::Params* params,
                 std::string& error, bool win1252);
  bool runWrite(const std::string& sql, const shared::pg::Params* params, std::string& error,
                bool win1252);
  void sendInBackground(const std::string& sql, const std::optional<shared::pg::Params>& params,
                        bool win1252);
  bool readFieldOf(const std::string& table, const std::string& column,
                   const std::string& condition, const shared::pg::Params* params,
                   std::string& value, const std::string& fallback);
  bool runUpdate(const std::string& sql, const shared::pg::Params* params, bool win1252,
                 std::string& error, bool& connectionLost);
  // runUpdate, once more on a fresh session when the link failed (for guarded writes).
  bool runGuarded(const std::string& sql, const shared::pg::Params* params, bool win1252,
                  std::string& error);
  // The update session ready for the next text: its write in flight read, a session the
  // server ended replaced. False (connectionLost) when it cannot be had.
  bool readyUpdateSession(std::string& error);
  void collectPendingLocked();
  std::string updateText(const std::string& sql, bool win1252) const;
  // Puts a session in the encoding a statement with values expects (once per session).
  void useEncoding(shared::pg::Connection& connection, bool win1252, bool backToUtf8);

  std::string pendingSql_;  // the write in flight on the update session
  std::optional<shared::pg::Params> pendingParams_;  // none for a plain text
  bool pendingWin1252_ = false;

  const InstallationSettings& installation_;
  LogWriter log_;
  std::mutex updateMutex_;
};

}  // namespace dorvane
