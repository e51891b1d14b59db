// What a failed row leaves for the ERP: "ER" or "RJ" with the status code and a one-line
// message, and for the serious ones a row in the error log and an error-report request.
#include "processor/queue/row_bookkeeping.h"

#include "shared/fiscal_text.h"
#include "shared/numbers.h"
#include "shared/text.h"

namespace dorvane {
namespace {

// Answers that carry the rejection word but leave the number in use (lot still being
// processed, denied use, duplicates, a differing key): an error, and the lock stays.
constexpr const char* kKeepLockCodes = "|105|110|204|205|216|301|302|303|539|";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// The series is compared trimmed on both sides: the ERP keeps it in a fixed-width column.
std::string RowBookkeeping::whereLock(const QueueRow& row) {
  return "CFITIPCCE  = " + shared::sqlQuote(row.lockKind()) +
         " AND      CFINLJCCE  = " + std::to_string(row.store) +
         " AND TRIM(CFISERCCE) = " + shared::sqlQuote(shared::trim(row.series));
}

std::string RowBookkeeping::whereLockAt(int first) {
  return "CFITIPCCE  = $" + std::to_string(first) +
         " AND      CFINLJCCE  = $" + std::to_string(first + 1) +
         " AND TRIM(CFISERCCE) = $" + std::to_string(first + 2);
}

shared::pg::Params RowBookkeeping::lockValues(const QueueRow& row) {
  return {row.lockKind(), std::to_string(row.store), shared::trim(row.series)};
}

std::string RowBookkeeping::whereKeyLog(const QueueRow& row) {
  return "CFITIPCCH = " + shared::sqlQuote(row.tip) + " AND " +
         "CFIORICCH = " + shared::sqlQuote(row.origin) + " AND " +
         "CFIOPECCH = " + std::to_string(row.operation) + " AND " +
         "CFINLJCCH = " + std::to_string(row.store);
}

void RowBookkeeping::updateStatus(const QueueRow& row, int code, const std::string& message,
                                  bool keepDocument) {
  // A failure without an answer of SEFAZ, met while the database could not be reached, is
  // not the row's fault: the row stays as it is and a later tick works it again.
  if (code == 0 && database_.connectionFailures != row.connectionMark) {
    log_("Falha de conexão com o banco de dados: a operação continua na fila e será "
           "processada novamente.",
           LogColour::Red);
    return;
  }
  // The code goes in front of the text; a reason that already starts with it (the fiscal
  // component's "213 - Rejeição: ...") does not get it twice.
  const std::string prefix = std::to_string(code) + " - ";
  std::string text = code != 0 && message.rfind(prefix, 0) == 0 ? message : prefix + message;
  text = shared::replaceAll(text, "\r", ";");
  text = shared::replaceAll(text, "\n", "");
  text = shared::removeAccents(text);

  std::string status = "ER";
  std::string sql;
  // A rejection of a document (never of a guide) ends the operation of that series.
  if (row.kind != kGNRE &&
      ((contains(message, "Rejeição") && !shared::intInList(code, kKeepLockCodes)) ||
       contains(text, "Data de Emissao muito atrasada")))
    status = "RJ";
  const QueueTable queue = row.table();
  sql = std::string("UPDATE ") + queue.table + " SET " + queue.column("PRC") + " = " +
        shared::sqlQuote(status) + ", " + queue.column("RET") + " = " + shared::sqlQuote(text);
  if (!keepDocument) sql += ", " + queue.column("STA") + " = " + std::to_string(code);
  sql += " WHERE " + row.where();
  // ... and its lock goes with it.
  if (status == "RJ" && !keepDocument)
    sql += ";UPDATE ZVCCECFI SET CFISTACCE = " + shared::sqlQuote("  ") + " WHERE " +
           whereLock(row);
  // The literals are escaped once by sqlQuote; backslashes in the message are stored as
  // they are.
  // Setting the same values twice changes nothing: a dropped link gets one more try.
  std::string error;
  if (!database_.updateGuarded(sql, error, true)) log_(error, LogColour::Red);

  const std::string upper = shared::upperCase(text);
  if (contains(upper, "FALHA") || contains(upper, "ERRO") || contains(upper, "REJEI") ||
      contains(upper, "NOTA(S) NAO CONFIRMADAS")) {
    log_("Status " + text, LogColour::Red);
    registerError(row, "Status " + text, code);
  } else {
    log_("Status " + text);
  }
}

void RowBookkeeping::registerError(const QueueRow& row, const std::string& text, int code) {
  const std::string tip = shared::sqlQuote(row.tip);
  const std::string ori = shared::sqlQuote(row.origin);
  const std::string nlj = std::to_string(row.store);
  const std::string ope = std::to_string(row.operation);
  const std::string sequence =
      "COALESCE( ( SELECT MAX(CFISEQERD) FROM ZVERDCFI WHERE CFITIPERD = " + tip + " AND " +
      "CFIORIERD = " + ori + " AND " + "CFINLJERD = " + nlj + " AND " + "CFIOPEERD = " + ope +
      " ), 0 ) + 1";
  std::string error;
  log_("Registrando LOG de erro (1)...");
  if (database_.update("INSERT INTO ZVERDCFI ( CFITIPERD, CFIORIERD, CFINLJERD, CFIOPEERD, "
                   "CFISEQERD, CFISTAERD, CFIDATERD, CFIHORERD, CFITXTERD ) VALUES ( " +
                       tip + ", " + ori + ", " + nlj + ", " + ope + ", " + sequence + ", " +
                       std::to_string(code) + ", " + "CURRENT_DATE, " +
                       "TO_CHAR( CURRENT_TIMESTAMP, " + shared::sqlQuote("HH24:MI:SS") + " ), " +
                       shared::sqlQuote(text) + " );",
                   error, true))
    log_("Ok");
  else
    log_(error, LogColour::Red);

  log_("Registrando LOG de erro (2)...");
  if (database_.update("INSERT INTO ZVODECFI ( CFINLJODE, CFITIPODE, CFISERODE, CFICODODE, "
                   "CFIORIODE, CFIOPEODE, CFIPRCODE, CFIINFODE ) VALUES ( " +
                       nlj + ", " + tip + ", " + shared::sqlQuote(row.series) + ", " +
                       std::to_string(row.number) + ", " + ori + ", " + ope + ", " +
                       shared::sqlQuote("EME") + ", " + shared::sqlQuote(text) + " );",
                   error, true))
    log_("Ok");
  else
    log_(error, LogColour::Red);
}

void RowBookkeeping::writeReturn(const QueueRow& row, const std::string& step) {
  const QueueTable queue = row.table();
  // Nobody waits for a progress step: the server writes it while the row's work goes on.
  database_.updateInBackground(std::string("UPDATE ") + queue.table + " SET " + queue.column("RET") +
                                   " = $1 WHERE SR_RECNO = $2",
                               {returnText(step), std::to_string(row.recno)}, true);
}

bool RowBookkeeping::updateNFeStatus(const QueueRow& row, const std::string& text,
                                     const std::string& code, std::string& error) {
  return database_.update("UPDATE ZVNFECFI SET CFIPRCNFE = " + shared::sqlQuote(code) + ", " +
                          "CFIRETNFE = " + shared::sqlQuote(text) + " WHERE " + row.where(),
                      error, true);
}

}  // namespace dorvane
