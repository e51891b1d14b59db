/*
 * Wraps libpq. A Connection owns one PGconn and runs statements plainly, with parameters, or as
 * kept prepared statements; it can also send a statement and read its answer later. Each run ends
 * in finish, which either hands the PGresult to a Result that owns it or reads the error, rolls
 * back a transaction left open and throws Error with the SQLSTATE. The client_encoding is read on
 * each send and each answer, so WIN1252 conversion happens only while the session is in it. Every
 * statement method first drains an unread answer (pending_), and prepared names are forgotten with
 * the session.
 */
#include "shared/pg.h"

#include <cstdlib>

#include "platform/platform.h"
#include "shared/encoding.h"
#include "shared/text.h"

namespace shared::pg {
namespace {

// Installed as the notice processor, so server notices are dropped instead of being printed by
// libpq's default handler.
void quietNotices(void*, const char*) {}

bool isWin1252(const char* encoding) {
  return encoding && (std::string_view(encoding) == "WIN1252" ||
                      std::string_view(encoding) == "win1252");
}

std::string trimMessage(const char* message) {
  return trimRight(message ? message : "");
}

// Inside single quotes libpq's parser undoes a backslash before either character, so a value with
// quotes and spaces stays one value.
std::string conninfoValue(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

std::string conninfo(const std::string& host, int port, const std::string& dbname,
                     const std::string& user, const std::string& password) {
  return "host=" + conninfoValue(host) + " port=" + conninfoValue(std::to_string(port)) +
         " dbname=" + conninfoValue(dbname) + " user=" + conninfoValue(user) +
         " password=" + conninfoValue(password);
}

// The PQclear deleter frees the PGresult when its last Result copy goes away, so Results can be
// copied freely.
Result::Result(PGresult* res, bool cp1252) : res_(res, PQclear), cp1252_(cp1252) {}

int Result::rows() const { return res_ ? PQntuples(res_.get()) : 0; }

int Result::columns() const { return res_ ? PQnfields(res_.get()) : 0; }

std::string Result::columnName(int column) const {
  if (!res_ || column < 0 || column >= columns()) return {};
  const char* name = PQfname(res_.get(), column);
  return cp1252_ ? cp1252ToUtf8(name) : std::string(name);
}

int Result::columnIndex(std::string_view name) const {
  // Both sides pass through lowerCase and the first match wins, so of two columns differing only
  // in case the earlier one is found.
  const std::string wanted = lowerCase(name);
  for (int c = 0; c < columns(); ++c)
    if (lowerCase(columnName(c)) == wanted) return c;
  return -1;
}

bool Result::isNull(int row, int column) const {
  // Out-of-range cells and an empty Result count as NULL, which makes value() return an empty text
  // for them too.
  if (!res_ || row < 0 || row >= rows() || column < 0 || column >= columns()) return true;
  return PQgetisnull(res_.get(), row, column) != 0;
}

std::string Result::value(int row, int column) const {
  if (isNull(row, column)) return {};
  const char* v = PQgetvalue(res_.get(), row, column);
  const int len = PQgetlength(res_.get(), row, column);
  const std::string_view raw(v, static_cast<size_t>(len));
  return cp1252_ ? cp1252ToUtf8(raw) : std::string(raw);
}

std::string Result::value(int row, std::string_view column) const {
  const int c = columnIndex(column);
  if (c < 0) throw Error("campo " + std::string(column) + " não encontrado");
  return value(row, c);
}

long long Result::affected() const {
  if (!res_) return 0;
  const char* t = PQcmdTuples(res_.get());
  // An empty count text, as commands without a count give, yields 0.
  return t && *t ? std::atoll(t) : 0;
}

Connection::Connection(std::string conninfo) : conninfo_(std::move(conninfo)) {}

Connection::~Connection() { disconnect(); }

void Connection::setConnInfo(std::string conninfo) { conninfo_ = std::move(conninfo); }

bool Connection::connect(std::string* error) {
  disconnect();
  // The session speaks UTF8 unless a statement asks otherwise; the server converts to the
  // database's encoding and refuses what that encoding cannot hold.
  // TCP keepalives (first probe after 20 s of silence, then every 5 s, four unanswered end
  // the link) and a 40 s limit on unacknowledged data: a link that died without a word is
  // noticed within a minute instead of hanging the processor. The caller's text, expanded
  // from dbname, may still set any of them.
  const char* keys[] = {"connect_timeout",     "keepalives",         "keepalives_idle",
                        "keepalives_interval", "keepalives_count",   "tcp_user_timeout",
                        "dbname",              "client_encoding",    nullptr};
  // The final 1 makes libpq expand the dbname value as a whole connection text, which is how
  // conninfo_ carries host, user and the rest.
  const char* values[] = {"10", "1", "20", "5", "4", "40000", conninfo_.c_str(), "UTF8", nullptr};
  conn_ = PQconnectdbParams(keys, values, 1);
  // A null handle means libpq could not allocate one. Otherwise the handle holds the message and
  // must still be freed, which disconnect does.
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    if (error) *error = trimMessage(conn_ ? PQerrorMessage(conn_) : "sem memória");
    disconnect();
    return false;
  }
  PQsetNoticeProcessor(conn_, quietNotices, nullptr);
  return true;
}

void Connection::disconnect() {
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
  pending_ = false;
  // Prepared statements live in the server session, so their names go with it. preparedCount_
  // keeps counting, so a name is never handed out twice.
  prepared_.clear();
}

bool Connection::connected() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }

bool Connection::idle() const {
  if (!connected() || PQtransactionStatus(conn_) != PQTRANS_IDLE) return false;
  const int socket = PQsocket(conn_);
  // Readable data on an idle socket means the server sent something unasked, so the connection is
  // not offered for the next statement.
  return socket >= 0 && !platform::socketHasInput(socket);
}

std::vector<std::string> Connection::takeNotifications() {
  if (!connected() || PQconsumeInput(conn_) != 1)
    throw Error(trimMessage(conn_ ? PQerrorMessage(conn_) : "sem conexão"));
  std::vector<std::string> channels;
  while (PGnotify* n = PQnotifies(conn_)) {
    channels.emplace_back(n->relname);
    PQfreemem(n);
  }
  return channels;
}

std::string Connection::clientEncoding() const {
  if (!conn_) return {};
  const char* e = PQparameterStatus(conn_, "client_encoding");
  return e ? e : "";
}

std::string Connection::outgoing(const std::string& text) const {
  // The encoding is read on every call because a statement may have switched it since connect.
  if (!isWin1252(PQparameterStatus(conn_, "client_encoding"))) return text;
  bool lossy = false;
  std::string bytes = utf8ToCp1252(text, &lossy);
  if (lossy)
    throw Error("o texto tem caracteres que a codificação WIN1252 não representa", "22P05");
  return bytes;
}

Result Connection::finish(PGresult* res) {
  // A null result, as a failed send passes, counts as a fatal error, so finish always throws for
  // it, using the connection's message.
  const ExecStatusType st = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
  const bool cp1252 = isWin1252(PQparameterStatus(conn_, "client_encoding"));
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY)
    return Result(res, cp1252);
  std::string message = trimMessage(res ? PQresultErrorMessage(res) : nullptr);
  if (message.empty()) message = trimMessage(PQerrorMessage(conn_));
  std::string state;
  if (res) {
    // The SQLSTATE is copied before PQclear, since the field points into the result.
    const char* s = PQresultErrorField(res, PG_DIAG_SQLSTATE);
    if (s) state = s;
    PQclear(res);
  }
  if (cp1252) message = cp1252ToUtf8(message);
  // A failure inside BEGIN ... COMMIT leaves the session in an aborted transaction; end it
  // so the next statement on this connection does not fail for a reason of the past.
  if (conn_ && PQstatus(conn_) == CONNECTION_OK) {
    const PGTransactionStatusType ts = PQtransactionStatus(conn_);
    // An open transaction is rolled back as well as an aborted one, so any failure leaves the
    // session outside a transaction. The ROLLBACK's own result is discarded.
    if (ts == PQTRANS_INERROR || ts == PQTRANS_INTRANS) PQclear(PQexec(conn_, "ROLLBACK"));
  }
  throw Error(message.empty() ? "erro desconhecido do servidor" : message, state);
}

void Connection::sendWithoutWaiting(const std::string& sql) {
  finishPending();
  if (!conn_) throw Error("no connection to the server");
  if (PQsendQuery(conn_, outgoing(sql).c_str()) != 1) finish(nullptr);
  pending_ = true;
}

void Connection::finishPending() {
  if (!pending_) return;
  // Cleared first, so that a throw below does not leave the connection believing an answer is
  // still owed.
  pending_ = false;
  PGresult* failed = nullptr;
  // libpq wants every result read until it returns null before it takes another command; a text
  // with several statements yields several results.
  while (PGresult* r = PQgetResult(conn_)) {
    const ExecStatusType st = PQresultStatus(r);
    // Only the first failure is kept, for its message and SQLSTATE; the results after it are
    // freed.
    if (!failed && st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_EMPTY_QUERY)
      failed = r;
    else
      PQclear(r);
  }
  if (failed || PQstatus(conn_) != CONNECTION_OK) finish(failed);  // throws, rolls back
}

Result Connection::exec(const std::string& sql) {
  finishPending();
  if (!conn_) throw Error("no connection to the server");
  // With several statements in the text, PQexec returns only the last result and stops at the
  // first one that fails.
  return finish(PQexec(conn_, outgoing(sql).c_str()));
}

Connection::Values Connection::values(const Params& params) const {
  Values v;
  // Reserving up front keeps converted from reallocating. A reallocation would move short strings
  // stored inline and leave the pointers taken earlier dangling.
  v.converted.reserve(params.size());
  v.pointers.reserve(params.size());
  for (const auto& p : params) {
    if (!p) {
      v.pointers.push_back(nullptr);
      continue;
    }
    // A text value cannot hold a NUL (it would end the value): left out, as the quoting of
    // a literal does.
    std::string text = *p;
    std::erase(text, '\0');
    v.converted.push_back(outgoing(text));
    v.pointers.push_back(v.converted.back().c_str());
  }
  return v;
}

Result Connection::execParams(const std::string& sql, const Params& params) {
  finishPending();
  if (!conn_) throw Error("no connection to the server");
  const Values v = values(params);
  // Null types let the server infer each parameter's type. Null lengths and formats send every
  // value as text, and 0 asks for text results.
  return finish(PQexecParams(conn_, outgoing(sql).c_str(), static_cast<int>(v.pointers.size()),
                             nullptr, v.pointers.data(), nullptr, nullptr, 0));
}

const std::string& Connection::preparedName(const std::string& sql) {
  const auto known = prepared_.find(sql);
  if (known != prepared_.end()) return known->second;
  const std::string name = "orl_" + std::to_string(++preparedCount_);
  // The parameters' types come from where the statement uses them.
  finish(PQprepare(conn_, name.c_str(), outgoing(sql).c_str(), 0, nullptr));
  // References into an unordered_map survive later insertions, so callers may keep the returned
  // name while preparing others.
  return prepared_.emplace(sql, name).first->second;
}

Result Connection::runPrepared(const std::string& sql, const Values& v) {
  const std::string& name = preparedName(sql);
  return finish(PQexecPrepared(conn_, name.c_str(), static_cast<int>(v.pointers.size()),
                               v.pointers.data(), nullptr, nullptr, 0));
}

Result Connection::execPrepared(const std::string& sql, const Params& params) {
  finishPending();
  if (!conn_) throw Error("no connection to the server");
  const Values v = values(params);
  try {
    return runPrepared(sql, v);
  } catch (const Error& e) {
    // A table it reads changed the shape of its rows (a column's type): the server refuses
    // the kept plan before running anything. Prepared anew, it runs once more.
    const auto known = prepared_.find(sql);
    // The retry happens once and only for this state. finish has already rolled back, and a second
    // failure propagates.
    if (e.sqlState() != "0A000" || known == prepared_.end() || !connected()) throw;
    // The DEALLOCATE result is ignored; erasing the entry makes runPrepared prepare the text again
    // under a fresh name.
    PQclear(PQexec(conn_, ("DEALLOCATE " + known->second).c_str()));
    prepared_.erase(known);
    return runPrepared(sql, v);
  }
}

void Connection::sendPreparedWithoutWaiting(const std::string& sql, const Params& params) {
  finishPending();
  if (!conn_) throw Error("no connection to the server");
  const Values v = values(params);
  // Preparing, when needed, still waits for the server; only the execution is sent without
  // waiting. A refused kept plan surfaces from finishPending, with no retry.
  const std::string& name = preparedName(sql);
  if (PQsendQueryPrepared(conn_, name.c_str(), static_cast<int>(v.pointers.size()),
                          v.pointers.data(), nullptr, nullptr, 0) != 1)
    finish(nullptr);
  pending_ = true;
}

}  // namespace shared::pg
