// The statement runner the programs use for the ERP database: a "query" is a connection
// plus the result of the last text run on it.
#pragma once

#include <string>

#include "shared/pg.h"

namespace shared {

struct SqlQuery {
  explicit SqlQuery(pg::Connection& c) : connection(&c) {}

  pg::Connection* connection;
  std::string sql;     // text last run
  pg::Result result;   // rows of the last successful query
  bool active = false; // open on a result

  void close() {
    result = pg::Result();
    active = false;
  }
  int rows() const { return result.rows(); }
  std::string field(int row, std::string_view column) const { return result.value(row, column); }
};

// Runs `sql` on the query's connection. A text that does not start with "SELECT " is wrapped
// in BEGIN;...;COMMIT; with setEncoding the session is first switched to WIN1252. `sql` is
// replaced by the text actually run. On failure the message is in sqlLastError(); with
// retryOnLostConnection a lost connection is reopened once and the text run again. A query
// whose connection was never opened opens it first. Never throws.
bool sqlExecute(SqlQuery& query, std::string& sql, bool setEncoding, bool retryOnLostConnection);

// Whether a failure with this message means the connection's server went away: libpq says
// "no connection to the server" on the next use, or the handle is bad right away.
bool isLostConnection(const pg::Connection& connection, const std::string& message);

// Message of the last failed sqlExecute of this process; emptied when sqlExecute starts.
std::string sqlLastError();

}  // namespace shared
