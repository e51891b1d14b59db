// The ERP database: where it is (ZVCFGCFI.INI), the select connection that stays open, one
// transaction per update on a kept session, and the configuration table.
#include "processor/db/erp_database.h"

#include <chrono>

#include "shared/files.h"
#include "shared/ini_file.h"
#include "shared/numbers.h"
#include "shared/text.h"

namespace dorvane {
namespace {

// Adds the time the enclosing block took to a counter, in microseconds.
struct Stopwatch {
  // Held by reference: every select, update, background send and collection adds its time into
  // microseconds.
  long long& total;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  ~Stopwatch() {
    total += std::chrono::duration_cast<std::chrono::microseconds>(
                 std::chrono::steady_clock::now() - started)
                 .count();
  }
};

// The switch of the session to WIN1252 in front of a text, left out when the session is
// there already (libpq knows the session's encoding from the server's reports).
std::string encodingPrefix(const shared::pg::Connection& connection, bool win1252) {
  // Without win1252 nothing is put in front; with it, a connected session already reporting
  // WIN1252 also gets nothing, and any other case gets the switch.
  if (!win1252 || (connection.connected() && connection.clientEncoding() == "WIN1252")) return {};
  return "SET CLIENT_ENCODING='WIN1252';";
}

}  // namespace

void ErpDatabase::readLocalIni(const std::string& programFolder) {
  location.clear();
  const std::string path = programFolder + "ZVCFGCFI.INI";
  if (!shared::fileExistsRetry(path)) {
    log_("Não foi possível encontrar o arquivo ZVCFGCFI.INI !", LogColour::Red, true);
    return;
  }
  shared::IniFile ini;
  ini.loadFromFile(path);
  location = ini.readString("LocalDados", "LOJA");
  senhaSegura = ini.readString("ModoSistema", "SenhaSegura", "Nao");
  simulaErro = ini.readString("ModoSistema", "SimulaErro", "Nao");
}

// \\srv\loja|x loses the bar part and the double backslash, leaving host srv and database loja;
// srv alone leaves both empty, shows the box and answers false.
bool ErpDatabase::define() {
  if (shared::trim(location).empty()) return false;
  std::string loc = location;
  const size_t bar = loc.find('|');
  if (bar != std::string::npos) loc.erase(bar);
  loc = shared::replaceAll(loc, "\\\\", "");
  const size_t slash = loc.find('\\');
  DBHost = slash == std::string::npos ? loc : loc.substr(0, slash);
  DBName = slash == std::string::npos ? std::string() : loc.substr(slash + 1);
  if (slash == std::string::npos) DBHost.clear();
  DBPassword = shared::upperCase(senhaSegura) == "SIM" ? installation_.dbPasswordSecure
                                                       : installation_.dbPassword;
  if (DBHost.empty() || DBName.empty()) {
    log_("Não é possível conectar no banco de dados !", LogColour::Red, true);
    return false;
  }
  return true;
}

std::string ErpDatabase::connInfo() const {
  return shared::pg::conninfo(DBHost, installation_.dbPort, DBName, installation_.dbUser, DBPassword);
}

// connectState is one field for every connection passed in: when cncUpdate connects before
// cncSelect, the select session's first connect is logged as reconnected.
bool ErpDatabase::connect(shared::pg::Connection& connection, std::string& error) {
  if (connection.connected()) {
    connectState = ConnectState::Already;
    return true;
  }
  connection.setConnInfo(connInfo());
  if (!connection.connect(&error)) return false;
  connectState = connectState == ConnectState::Never ? ConnectState::First : ConnectState::Again;
  return connection.connected();
}

// The pending background write is collected before the update session closes, so its failure is
// logged or its lost link retried instead of vanishing with the session.
void ErpDatabase::disconnect() {
  log_("Desconectando banco de dados...");
  qryProcessa.close();
  qryServer.close();
  qryBackup.close();
  cncServer.disconnect();
  // The listening session goes too, so listening() is false until listenForQueue runs again.
  cncListen.disconnect();
  {
    const std::lock_guard<std::mutex> lock(updateMutex_);
    collectPendingLocked();
    cncUpdate.disconnect();
  }
}

bool ErpDatabase::select(shared::SqlQuery& query, const std::string& sql, std::string& error,
                         bool win1252) {
  return runSelect(query, sql, nullptr, error, win1252);
}

bool ErpDatabase::select(shared::SqlQuery& query, const std::string& sql,
                         const shared::pg::Params& params, std::string& error, bool win1252) {
  return runSelect(query, sql, &params, error, win1252);
}

bool ErpDatabase::runSelect(shared::SqlQuery& query, const std::string& sql,
                            const shared::pg::Params* params, std::string& error, bool win1252) {
  const Stopwatch watch{microseconds};
  for (int attempt = 1; attempt <= 2; ++attempt) {
    std::string connectError;
    if (connect(cncSelect, connectError)) {
      if (connectState == ConnectState::First)
        log_("Banco de dados conectado.", LogColour::Green);
      else if (connectState == ConnectState::Again)
        log_("Banco de dados reconectado.", LogColour::Green);
    }
    // A text with values goes as one prepared statement, which cannot carry the encoding switch in
    // front; useEncoding sends the switch on its own before it.
    const std::string text = params ? sql : encodingPrefix(cncSelect, win1252) + sql;
    query.close();
    query.connection = &cncSelect;
    query.sql = text;
    if (!cncSelect.open()) {
      // Nothing was sent: the server is not there.
      error = connectError;
      ++connectionFailures;
      return false;
    }
    try {
      ++statements;
      if (params) {
        // backToUtf8 is false: a select without win1252 runs in whatever encoding the session was
        // left in.
        useEncoding(cncSelect, win1252, false);
        query.result = cncSelect.execPrepared(text, *params);
      } else {
        query.result = cncSelect.exec(text);
      }
      query.active = true;
      return true;
    } catch (const std::exception& e) {
      error = e.what();
      if (!shared::isLostConnection(cncSelect, error)) return false;
      ++connectionFailures;
      cncSelect.disconnect();
      if (attempt == 2) return false;
    }
  }
  return false;
}

// Without win1252 on an open session in WIN1252, UPDATE T SET A=1 goes as SET
// CLIENT_ENCODING='UTF8';UPDATE T SET A=1; with win1252 on a session already in WIN1252 it goes
// unchanged.
std::string ErpDatabase::updateText(const std::string& sql, bool win1252) const {
  // The statements of one simple-query text already run as one transaction of their own,
  // so the text goes without BEGIN and COMMIT around it.
  if (!win1252 && cncUpdate.open() && cncUpdate.clientEncoding() != "UTF8")
    return "SET CLIENT_ENCODING='UTF8';" + sql;
  return encodingPrefix(cncUpdate, win1252) + sql;
}

void ErpDatabase::useEncoding(shared::pg::Connection& connection, bool win1252, bool backToUtf8) {
  // Three outcomes: win1252 wants WIN1252, else backToUtf8 wants UTF8, else nothing is wanted and
  // the session stays as it is.
  const std::string wanted = win1252 ? "WIN1252" : backToUtf8 ? "UTF8" : "";
  if (wanted.empty() || connection.clientEncoding() == wanted) return;
  // A switch counts as a statement of its own; none is sent when the session reports the wanted
  // encoding already.
  ++statements;
  connection.exec("SET CLIENT_ENCODING='" + wanted + "'");
}

bool ErpDatabase::readyUpdateSession(std::string& error) {
  // A background write's answer is read first, because the session must have given that answer
  // before it takes the next text.
  collectPendingLocked();
  // A kept session that went away while idle is replaced before anything is sent.
  if (cncUpdate.open() && !cncUpdate.idle()) cncUpdate.disconnect();
  return connect(cncUpdate, error);
}

bool ErpDatabase::runUpdate(const std::string& sql, const shared::pg::Params* params,
                            bool win1252, std::string& error, bool& connectionLost) {
  connectionLost = false;
  if (!readyUpdateSession(error)) {
    connectionLost = true;
    return false;
  }
  try {
    ++statements;
    if (params) {
      // Updates with values put the session back to UTF8 when win1252 is false, unlike selects.
      useEncoding(cncUpdate, win1252, true);
      cncUpdate.execPrepared(sql, *params);
    } else {
      cncUpdate.exec(updateText(sql, win1252));
    }
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    connectionLost = shared::isLostConnection(cncUpdate, error);
    // Dropped after any failure, statement errors included, so the next write starts on a fresh
    // session.
    cncUpdate.disconnect();
    return false;
  }
}

void ErpDatabase::updateInBackground(const std::string& sql, bool win1252) {
  sendInBackground(sql, std::nullopt, win1252);
}

void ErpDatabase::updateInBackground(const std::string& sql, const shared::pg::Params& params,
                                     bool win1252) {
  sendInBackground(sql, params, win1252);
}

void ErpDatabase::sendInBackground(const std::string& sql,
                                   const std::optional<shared::pg::Params>& params, bool win1252) {
  // The mutex is held only while sending; the answer is read later, under it again, by
  // readyUpdateSession or collectPending.
  const std::lock_guard<std::mutex> lock(updateMutex_);
  const Stopwatch watch{microseconds};
  std::string error;
  try {
    if (readyUpdateSession(error)) {
      ++statements;
      if (params) {
        useEncoding(cncUpdate, win1252, true);
        cncUpdate.sendPreparedWithoutWaiting(sql, *params);
      } else {
        cncUpdate.sendWithoutWaiting(updateText(sql, win1252));
      }
      // Recorded only once the text is out, so collectPendingLocked has what it needs to resend it
      // after a lost link.
      pendingSql_ = sql;
      pendingParams_ = params;
      pendingWin1252_ = win1252;
      return;
    }
  } catch (const std::exception&) {
    cncUpdate.disconnect();
  }
  // Not sent: written the usual way, with its one more try.
  if (!runGuarded(sql, params ? &*params : nullptr, win1252, error)) log_(error, LogColour::Red);
}

// The tick calls this on its way out through its CollectAtEnd guard, so a row's last progress step
// is read before the tick ends.
void ErpDatabase::collectPending() {
  const std::lock_guard<std::mutex> lock(updateMutex_);
  const Stopwatch watch{microseconds};
  collectPendingLocked();
}

void ErpDatabase::collectPendingLocked() {
  // An empty pending text means nothing is in flight, which also makes a second call do nothing.
  if (pendingSql_.empty()) return;
  const std::string sql = std::move(pendingSql_);
  const std::optional<shared::pg::Params> params = std::move(pendingParams_);
  // Cleared explicitly after the moves, so the write counts as collected before anything below can
  // fail or resend it.
  pendingSql_.clear();
  pendingParams_.reset();
  std::string error;
  try {
    cncUpdate.finishPending();
    return;
  } catch (const std::exception& e) {
    error = e.what();
  }
  const bool connectionLost = shared::isLostConnection(cncUpdate, error);
  cncUpdate.disconnect();
  // Only a lost link earns one more send, on a fresh session through runUpdate; a statement error
  // is just logged. The first loss and a second one each count in connectionFailures.
  if (connectionLost) {
    ++connectionFailures;
    bool lostAgain = false;
    if (runUpdate(sql, params ? &*params : nullptr, pendingWin1252_, error, lostAgain)) return;
    if (lostAgain) ++connectionFailures;
  }
  // Reached after a statement error or a resend that also failed; error then holds the last
  // message.
  log_(error, LogColour::Red);
}

bool ErpDatabase::update(const std::string& sql, std::string& error, bool win1252) {
  return runWrite(sql, nullptr, error, win1252);
}

bool ErpDatabase::update(const std::string& sql, const shared::pg::Params& params,
                         std::string& error, bool win1252) {
  return runWrite(sql, &params, error, win1252);
}

bool ErpDatabase::runWrite(const std::string& sql, const shared::pg::Params* params,
                           std::string& error, bool win1252) {
  // Held across the call, so a background write pending on the session is collected inside
  // runUpdate before this text goes.
  const std::lock_guard<std::mutex> lock(updateMutex_);
  const Stopwatch watch{microseconds};
  // Never retried: a statement that may have reached the server is not sent twice.
  bool connectionLost = false;
  if (runUpdate(sql, params, win1252, error, connectionLost)) return true;
  if (connectionLost) ++connectionFailures;
  return false;
}

bool ErpDatabase::updateGuarded(const std::string& sql, std::string& error, bool win1252) {
  const std::lock_guard<std::mutex> lock(updateMutex_);
  const Stopwatch watch{microseconds};
  return runGuarded(sql, nullptr, win1252, error);
}

bool ErpDatabase::updateGuarded(const std::string& sql, const shared::pg::Params& params,
                                std::string& error, bool win1252) {
  const std::lock_guard<std::mutex> lock(updateMutex_);
  const Stopwatch watch{microseconds};
  return runGuarded(sql, &params, win1252, error);
}

// Expects updateMutex_ held: updateGuarded and sendInBackground take it before calling.
bool ErpDatabase::runGuarded(const std::string& sql, const shared::pg::Params* params,
                             bool win1252, std::string& error) {
  // The statement changes nothing the second time (its conditions no longer match, or it
  // sets the same values), so one more try on a fresh session is safe even when the first
  // one may have been committed before the link went.
  bool connectionLost = false;
  // A first try whose link drops and a second that works answer true with connectionFailures up by
  // one; two drops answer false with it up by two.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    if (runUpdate(sql, params, win1252, error, connectionLost)) return true;
    if (!connectionLost) return false;
    ++connectionFailures;
  }
  return false;
}

std::string ErpDatabase::configColumn(const std::string& environment) {
  // Environments 1, 2 and 3 map to CFIVALCFG, CFIVA1CFG and CFIVA2CFG; anything else gives an
  // empty name, and readConfig then leaves value empty.
  if (environment == "1") return "VAL";
  if (environment == "2") return "VA1";
  if (environment == "3") return "VA2";
  return {};
}

bool ErpDatabase::readConfig(const std::string& key, const std::string& environment,
                             std::string& value, const std::string& message,
                             const std::string& fallback) {
  value.clear();
  std::string error;
  bool ok = false;
  // Key ABC is looked up as CFIABCCFG, quoted by sqlQuote; the select asks for WIN1252.
  const std::string sql = "SELECT CFIVALCFG, CFIVA1CFG, CFIVA2CFG FROM ZVCFGCFI WHERE CFICMPCFG = " +
                          shared::sqlQuote("CFI" + key + "CFG") + " LIMIT 1";
  if (!select(qryServer, sql, error, true)) {
    log_(error, LogColour::Red);
  } else if (qryServer.rows() > 0) {
    const std::string column = configColumn(environment);
    if (!column.empty()) value = qryServer.field(0, "CFI" + column + "CFG");
    ok = true;
  } else if (!fallback.empty()) {
    value = fallback;
  }
  qryServer.close();
  if (!ok && !message.empty()) log_(message, LogColour::Red, true);
  return ok;
}

void ErpDatabase::setRemoteConnection(shared::pg::Connection& connection) const {
  const RemoteDatabase& r = installation_.remoteConfig;
  connection.setConnInfo(shared::pg::conninfo(r.host, r.port, r.database, r.user, r.password));
}

namespace {

constexpr const char* kQueueChannel = "dorvane_fila";

}  // namespace

bool ErpDatabase::listenForQueue() {
  cncListen.setConnInfo(connInfo());
  std::string error;
  try {
    if (!cncListen.connect(&error)) return false;
    // to_regproc gives NULL rather than an error when the function is missing, so the query works
    // whether or not the triggers were installed; the answer is the text t or f.
    const shared::pg::Result r =
        cncListen.exec("SELECT to_regproc('dorvane_fila_avisa') IS NOT NULL");
    if (r.rows() == 1 && r.value(0, 0) == "t") {
      cncListen.exec(std::string("LISTEN ") + kQueueChannel);
      return true;
    }
  } catch (const shared::pg::Error&) {
  }
  cncListen.disconnect();
  return false;
}

bool ErpDatabase::queueNotified() {
  if (!cncListen.connected()) return false;
  try {
    // All notifications received so far are taken; any on the queue channel gives true.
    for (const std::string& channel : cncListen.takeNotifications())
      if (channel == kQueueChannel) return true;
  } catch (const shared::pg::Error&) {
    cncListen.disconnect();
  }
  return false;
}

bool ErpDatabase::readField(const std::string& table, const std::string& column,
                            const std::string& condition, std::string& value,
                            const std::string& fallback) {
  return readFieldOf(table, column, condition, nullptr, value, fallback);
}

bool ErpDatabase::readField(const std::string& table, const std::string& column,
                            const std::string& condition, const shared::pg::Params& params,
                            std::string& value, const std::string& fallback) {
  return readFieldOf(table, column, condition, &params, value, fallback);
}

bool ErpDatabase::readFieldOf(const std::string& table, const std::string& column,
                              const std::string& condition, const shared::pg::Params* params,
                              std::string& value, const std::string& fallback) {
  std::string error;
  // Table, column and condition enter the text as given; only the condition's $1.. values travel
  // apart.
  const std::string sql =
      "SELECT " + column + " FROM " + table + " WHERE " + condition + " ORDER BY SR_RECNO LIMIT 1";
  // runSelect is called directly because params may be null here; WIN1252 is always asked for.
  if (!runSelect(qryServer, sql, params, error, true)) {
    log_(error, LogColour::Red);
    return false;  // value stays as it was
  }
  // A NULL value or no row at all gives the fallback, and the answer is still true.
  if (qryServer.rows() > 0 && !qryServer.result.isNull(0, 0))
    value = qryServer.result.value(0, 0);
  else
    value = fallback;
  return true;
}

}  // namespace dorvane
