// A thin owner of a libpq connection and its results. Texts are UTF-8 on our side; when a
// statement switches the session to WIN1252 (as the ERP's statements do), outgoing texts
// and incoming values are converted here, so nothing above has to care.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace shared::pg {

class Error : public std::runtime_error {
public:
  explicit Error(const std::string& message, std::string sqlState = {})
      : std::runtime_error(message), sqlState_(std::move(sqlState)) {}
  const std::string& sqlState() const { return sqlState_; }

private:
  std::string sqlState_;
};

class Result {
public:
  Result() = default;
  Result(PGresult* res, bool cp1252);

  bool valid() const { return res_ != nullptr; }
  int rows() const;
  int columns() const;
  std::string columnName(int column) const;
  // Column by name, without regard to case; -1 when absent.
  int columnIndex(std::string_view name) const;
  bool isNull(int row, int column) const;
  std::string value(int row, int column) const;
  // Value of the named column; throws Error when the column does not exist.
  std::string value(int row, std::string_view column) const;
  // Rows changed by the last command of the text ("UPDATE 3" gives 3).
  long long affected() const;

private:
  std::shared_ptr<PGresult> res_;
  bool cp1252_ = false;
};

using Params = std::vector<std::optional<std::string>>;

// A libpq keyword/value connection text. Every value is single-quoted with its backslashes
// and single quotes escaped by a backslash, so no value can end itself and add a keyword.
std::string conninfo(const std::string& host, int port, const std::string& dbname,
                     const std::string& user, const std::string& password);

class Connection {
public:
  explicit Connection(std::string conninfo = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void setConnInfo(std::string conninfo);
  const std::string& connInfo() const { return conninfo_; }

  // Opens the connection (closing any earlier one); the session starts in UTF8.
  bool connect(std::string* error = nullptr);
  void disconnect();
  bool connected() const;
  // Whether a handle exists (it may have lost its server).
  bool open() const { return conn_ != nullptr; }
  // Whether a kept connection can take the next statement: connected, outside any
  // transaction, and nothing arrived while it was idle (a server that ended the session
  // sends its farewell and closes). Costs no round trip.
  bool idle() const;

  // Runs one text, with one or several statements; returns the last result. Throws Error;
  // a transaction left open by a failure is rolled back first.
  Result exec(const std::string& sql);
  // Sends a text without waiting for its answer, so the server works on it while we go on.
  // The answer is read by finishPending, which any other statement on this connection calls
  // first (and which throws Error for a failure of the text sent earlier).
  void sendWithoutWaiting(const std::string& sql);
  void finishPending();
  bool pending() const { return pending_; }

  // One statement with $1.. parameters (NULL for nullopt).
  Result execParams(const std::string& sql, const Params& params);
  // The same, for a statement run again and again: the session parses and plans its text
  // once, the first time, and afterwards only receives the values. Each run is a
  // transaction of its own, as a simple statement is.
  Result execPrepared(const std::string& sql, const Params& params);
  // execPrepared without waiting for the answer, read like that of sendWithoutWaiting.
  void sendPreparedWithoutWaiting(const std::string& sql, const Params& params);

  // The channels of the notifications (LISTEN/NOTIFY) that arrived since the last call,
  // without waiting for any. Throws Error when the connection is gone.
  std::vector<std::string> takeNotifications();

  // Client encoding the session is in now ("UTF8", "WIN1252" ...).
  std::string clientEncoding() const;
  PGconn* handle() { return conn_; }

private:
  Result finish(PGresult* res);
  std::string outgoing(const std::string& text) const;
  // The session's name of a prepared text, preparing it first when needed.
  const std::string& preparedName(const std::string& sql);

  // Values in the session's encoding, with the pointers libpq takes (NULL for nullopt).
  struct Values {
    std::vector<std::string> converted;
    std::vector<const char*> pointers;
  };
  Values values(const Params& params) const;
  Result runPrepared(const std::string& sql, const Values& values);

  std::string conninfo_;
  PGconn* conn_ = nullptr;
  bool pending_ = false;  // a text was sent and its answer not read yet
  std::unordered_map<std::string, std::string> prepared_;  // text -> name, this session's
  long long preparedCount_ = 0;                            // for the next name
};

}  // namespace shared::pg
