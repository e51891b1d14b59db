// Access to the ERP database: where it is (ZVCFGCFI.INI), the select connection that stays
// open, one connection and one transaction per update, and the configuration table.
#include "processor/core/dorvane_core.h"
#include "shared/files.h"
#include "shared/ini_file.h"
#include "shared/numbers.h"
#include "shared/scramble.h"
#include "shared/text.h"

#include <chrono>

namespace dorvane {
namespace {

// Adds the time the enclosing block took to a counter, in microseconds.
struct Stopwatch {
  // Held by reference: each select or update adds its elapsed time into the same counter, so
  // databaseMicroseconds grows across calls and is never reset here.
  long long& total;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  ~Stopwatch() {
    // Runs whenever the enclosing block is left, by early return or exception alike; duration_cast
    // truncates, so a block shorter than one microsecond adds zero.
    total += std::chrono::duration_cast<std::chrono::microseconds>(
                 std::chrono::steady_clock::now() - started)
                 .count();
  }
};


// One value of a libpq connection text, quoted so blanks, quotes and backslashes in
// passwords survive.
std::string connValue(const std::string& v) {
  // Each quote or backslash gets a backslash in front: ab'c comes out as 'ab\'c', which libpq
  // reads back as ab'c; an empty value gives '' so the keyword still has a value.
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// The port goes in as a bare number; the four text values go through connValue, so a host my
// server is sent as host='my server'.
std::string connInfo(const std::string& host, int port, const std::string& database,
                     const std::string& user, const std::string& password) {
  return "host=" + connValue(host) + " port=" + std::to_string(port) +
         " dbname=" + connValue(database) + " user=" + connValue(user) +
         " password=" + connValue(password);
}

}  // namespace

DorvaneCore::DorvaneCore(UiPort& ui, std::string programFolder)
    : ui_(ui), programFolder_(std::move(programFolder)), log_(ui, programFolder_) {
  // The lambda keeps this, so processNFe must not be called once the core is gone; it is the only
  // operation assigned here.
  processNFe = [this](const QueueRow& row, const std::string& iniPath, std::string& error) {
    return fisProcessNFe(row, iniPath, error);
  };
  std::string error;
  // A failed load does not stop construction: the message is kept in installationError_ and
  // logged, and installation_ keeps whatever the load left in it.
  if (!loadInstallationSettings(installationFilePath(programFolder_), installation_, error)) {
    installationError_ = error;
    fislog("Erro: " + error, LogColour::Red);
  }
  // An empty key leaves the shared scramble key as it was; a key that does not parse is only
  // logged, with the file it came from, and not installed.
  if (!installation_.scrambleKey.empty()) {
    shared::ScrambleKey key;
    if (shared::parseScrambleKey(installation_.scrambleKey, key, error))
      shared::setScrambleKey(key);
    else
      fislog("Erro: chave do nome da empresa inválida em " + installationFilePath(programFolder_) +
                 ": " + error,
             LogColour::Red);
  }
}

DorvaneCore::~DorvaneCore() = default;

void DorvaneCore::fisReadLocalIni() {
  location.clear();
  const std::string path = programFolder_ + "ZVCFGCFI.INI";
  if (!shared::fileExistsRetry(path)) {
    fislog("Não foi possível encontrar o arquivo ZVCFGCFI.INI !", LogColour::Red, true);
    return;
  }
  shared::IniFile ini;
  ini.loadFromFile(path);
  location = ini.readString("LocalDados", "LOJA");
  senhaSegura = ini.readString("ModoSistema", "SenhaSegura", "Nao");
  simulaErro = ini.readString("ModoSistema", "SimulaErro", "Nao");
}

bool DorvaneCore::fisDefineDatabase() {
  // Everything from the first bar on is dropped and double backslashes removed, then the first
  // backslash splits host from database: \\srv\loja|x gives DBHost srv and DBName loja.
  if (shared::trim(location).empty()) return false;
  std::string loc = location;
  const size_t bar = loc.find('|');
  if (bar != std::string::npos) loc.erase(bar);
  loc = shared::replaceAll(loc, "\\\\", "");
  const size_t slash = loc.find('\\');
  DBHost = slash == std::string::npos ? loc : loc.substr(0, slash);
  DBName = slash == std::string::npos ? std::string() : loc.substr(slash + 1);
  // With no backslash there is no database name and the host is cleared too, so the check below
  // fails: a location of srv alone gives a box and false.
  if (slash == std::string::npos) DBHost.clear();
  // Compared in upper case, so Sim and sim also pick the secure password.
  DBPassword = shared::upperCase(senhaSegura) == "SIM" ? installation_.dbPasswordSecure
                                                       : installation_.dbPassword;
  if (DBHost.empty() || DBName.empty()) {
    fislog("Não é possível conectar no banco de dados !", LogColour::Red, true);
    return false;
  }
  return true;
}

std::string DorvaneCore::erpConnInfo() const {
  return connInfo(DBHost, installation_.dbPort, DBName, installation_.dbUser, DBPassword);
}

bool DorvaneCore::fisConnect(shared::pg::Connection& connection, std::string& error) {
  if (connection.connected()) {
    connectState = ConnectState::Already;
    return true;
  }
  connection.setConnInfo(erpConnInfo());
  // A failed connect leaves connectState as it was and hands the libpq message back through error.
  if (!connection.connect(&error)) return false;
  // The first success ever gives First, any later one Again; fisSqlSelect logs these as connected
  // and reconnected, and stays silent on Already.
  connectState = connectState == ConnectState::Never ? ConnectState::First : ConnectState::Again;
  return connection.connected();
}

bool DorvaneCore::fisDisconnect() {
  fislog("Desconectando banco de dados...");
  qryProcessa.close();
  qryServer.close();
  qryBackup.close();
  cncServer.disconnect();
  {
    // Taken so the update connection is not dropped while an update holds it; the call waits for
    // that update to end.
    const std::lock_guard<std::mutex> lock(updateMutex);
    cncUpdate.disconnect();
  }
  return true;
}

bool DorvaneCore::fisSqlSelect(shared::SqlQuery& query, const std::string& sql,
                               std::string& error, bool win1252) {
  const Stopwatch watch{databaseMicroseconds};
  for (int attempt = 1; attempt <= 2; ++attempt) {
    std::string connectError;
    // A failed connect is not acted on here: the open() check below decides, and the connect
    // message becomes the error.
    if (fisConnect(cncSelect, connectError)) {
      if (connectState == ConnectState::First)
        fislog("Banco de dados conectado.", LogColour::Green);
      else if (connectState == ConnectState::Again)
        fislog("Banco de dados reconectado.", LogColour::Green);
    }
    // The switch to WIN1252 travels in the same text as the query, in front of it, on every call
    // that asks for it.
    const std::string text = win1252 ? "SET CLIENT_ENCODING='WIN1252';" + sql : sql;
    query.close();
    query.connection = &cncSelect;
    query.sql = text;
    if (!cncSelect.open()) {
      // Nothing was sent: the server is not there.
      error = connectError;
      ++databaseConnectionFailures;
      return false;
    }
    try {
      query.result = cncSelect.exec(text);
      query.active = true;
      return true;
    } catch (const std::exception& e) {
      error = e.what();
      // Only a lost link earns the second attempt; a statement error is returned at once.
      if (!shared::isLostConnection(cncSelect, error)) return false;
      ++databaseConnectionFailures;
      // Dropped so the next attempt's fisConnect opens a fresh session, which it logs as
      // reconnected.
      cncSelect.disconnect();
      if (attempt == 2) return false;
    }
  }
  return false;
}

bool DorvaneCore::runUpdate(const std::string& sql, bool win1252, std::string& error,
                            bool& connectionLost) {
  // UPDATE T SET A=1 becomes BEGIN;UPDATE T SET A=1;COMMIT, and with win1252 the encoding switch
  // goes in front of BEGIN.
  std::string text = "BEGIN;" + sql + ";COMMIT";
  if (win1252) text = "SET CLIENT_ENCODING='WIN1252';" + text;
  connectionLost = false;
  // A kept session that went away while idle is replaced before anything is sent.
  if (cncUpdate.open() && !cncUpdate.idle()) cncUpdate.disconnect();
  // Failing to open the session counts as a lost link, so fisSqlUpdateGuarded tries once more.
  if (!fisConnect(cncUpdate, error)) {
    connectionLost = true;
    return false;
  }
  try {
    // Without win1252 the session is put back to UTF8 first, in case an earlier text left it in
    // WIN1252.
    if (!win1252 && cncUpdate.clientEncoding() != "UTF8") cncUpdate.exec("SET CLIENT_ENCODING='UTF8'");
    cncUpdate.exec(text);
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    connectionLost = shared::isLostConnection(cncUpdate, error);
    // Dropped after any failure, statement errors included, so the next update starts on a fresh
    // session.
    cncUpdate.disconnect();
    return false;
  }
}

bool DorvaneCore::fisSqlUpdate(const std::string& sql, std::string& error, bool win1252) {
  const std::lock_guard<std::mutex> lock(updateMutex);
  const Stopwatch watch{databaseMicroseconds};
  // Never retried: a statement that may have reached the server is not sent twice.
  bool connectionLost = false;
  if (runUpdate(sql, win1252, error, connectionLost)) return true;
  // A failed statement on a working link is not counted; only a lost link is.
  if (connectionLost) ++databaseConnectionFailures;
  return false;
}

bool DorvaneCore::fisSqlUpdateGuarded(const std::string& sql, std::string& error, bool win1252) {
  const std::lock_guard<std::mutex> lock(updateMutex);
  const Stopwatch watch{databaseMicroseconds};
  // The statement changes nothing the second time (its conditions no longer match, or it
  // sets the same values), so one more try on a fresh session is safe even when the first
  // one may have been committed before the link went.
  bool connectionLost = false;
  // Two lost links in a row add two to databaseConnectionFailures and answer false; a statement
  // error stops the loop at once.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    if (runUpdate(sql, win1252, error, connectionLost)) return true;
    if (!connectionLost) return false;
    ++databaseConnectionFailures;
  }
  return false;
}

std::string DorvaneCore::fisConfigColumn(const std::string& environment) {
  // Environments 1, 2 and 3 read the columns CFIVALCFG, CFIVA1CFG and CFIVA2CFG; any other gives
  // an empty name.
  if (environment == "1") return "VAL";
  if (environment == "2") return "VA1";
  if (environment == "3") return "VA2";
  return {};
}

bool DorvaneCore::fisReadConfig(const std::string& key, const std::string& environment,
                                std::string& value, const std::string& message,
                                const std::string& fallback) {
  value.clear();
  std::string error;
  bool ok = false;
  // The key is wrapped as the table stores it: key ABC looks up CFIABCCFG, quoted by sqlQuote.
  const std::string sql = "SELECT CFIVALCFG, CFIVA1CFG, CFIVA2CFG FROM ZVCFGCFI WHERE CFICMPCFG = " +
                          shared::sqlQuote("CFI" + key + "CFG") + " LIMIT 1";
  if (!fisSqlSelect(qryServer, sql, error, true)) {
    fislog(error, LogColour::Red);
  } else if (qryServer.rows() > 0) {
    const std::string column = fisConfigColumn(environment);
    if (!column.empty()) value = qryServer.field(0, "CFI" + column + "CFG");
    ok = true;
  } else if (!fallback.empty()) {
    value = fallback;
  }
  qryServer.close();
  if (!ok && !message.empty()) fislog(message, LogColour::Red, true);
  return ok;
}

void DorvaneCore::fisSetRemoteConnection(shared::pg::Connection& connection) const {
  const RemoteDatabase& r = installation_.remoteConfig;
  connection.setConnInfo(connInfo(r.host, r.port, r.database, r.user, r.password));
}

}  // namespace dorvane

namespace dorvane {

bool DorvaneCore::fisReadField(const std::string& table, const std::string& column,
                               const std::string& condition, std::string& value,
                               const std::string& fallback) {
  std::string error;
  // Table, column and condition go into the text as they are; only the first row by SR_RECNO is
  // read.
  const std::string sql =
      "SELECT " + column + " FROM " + table + " WHERE " + condition + " ORDER BY SR_RECNO LIMIT 1";
  if (!fisSqlSelect(qryServer, sql, error, true)) {
    fislog(error, LogColour::Red);
    return false;  // value stays as it was
  }
  // A NULL value and an absent row both give the fallback and still answer true.
  if (qryServer.rows() > 0 && !qryServer.result.isNull(0, 0))
    value = qryServer.result.value(0, 0);
  else
    value = fallback;
  return true;
}

}  // namespace dorvane
