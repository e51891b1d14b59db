/*
 * Runs statements on a pg connection through SqlQuery, wrapping non-queries in a transaction and
 * optionally retrying once after a lost connection. The last error message is one process-wide
 * string behind a mutex, cleared when each sqlExecute starts and set on each failure, so
 * concurrent runs share it.
 */
#include "shared/sql.h"

#include <mutex>

#include "shared/text.h"

namespace shared {
namespace {

std::mutex& lastErrorMutex() {
  static std::mutex m;
  return m;
}
std::string& lastError() {
  static std::string e;
  return e;
}
void setLastError(const std::string& e) {
  std::lock_guard<std::mutex> lock(lastErrorMutex());
  lastError() = e;
}

}  // namespace

std::string sqlLastError() {
  std::lock_guard<std::mutex> lock(lastErrorMutex());
  return lastError();
}

bool isLostConnection(const pg::Connection& connection, const std::string& message) {
  return lowerCase(message).find("no connection to the server") != std::string::npos ||
         (connection.open() && !connection.connected());
}

bool sqlExecute(SqlQuery& query, std::string& sql, bool setEncoding, bool retryOnLostConnection) {
  setLastError({});
  try {
    // Case is ignored but the blank after SELECT is required; the text is trimmed only for this
    // test, not in what is run.
    const bool isQuery = upperCase(copyFrom(trim(sql), 1, 7)) == "SELECT ";
    if (!isQuery) sql = "BEGIN;" + sql + ";COMMIT";
    // The encoding prefix is added after the wrap so it runs before BEGIN, outside the
    // transaction.
    if (setEncoding) sql = "SET CLIENT_ENCODING='WIN1252';" + sql;
    pg::Connection& conn = *query.connection;
    for (int attempt = 1; attempt <= 2; ++attempt) {
      query.close();
      query.sql = sql;
      try {
        if (!conn.open()) {
          std::string error;
          // A failed connect is thrown so it goes through the same retry decision as a failed
          // statement.
          if (!conn.connect(&error)) throw pg::Error(error);
        }
        pg::Result r = conn.exec(sql);
        if (isQuery) {
          query.result = std::move(r);
          query.active = true;
        }
        return true;
      } catch (const std::exception& e) {
        setLastError(e.what());
        if (!retryOnLostConnection || !isLostConnection(conn, e.what()) || attempt == 2)
          return false;
        // Reconnect errors are swallowed; if the connection is still down, the second attempt
        // fails and records its own message.
        try {
          conn.disconnect();
          conn.connect();
        } catch (...) {
        }
      }
    }
  } catch (const std::exception& e) {
    setLastError(e.what());
  } catch (...) {
    setLastError("erro desconhecido");
  }
  return false;
}

}  // namespace shared
