// What a row leaves for the ERP besides its result: the progress step ("STA:n"), the preview
// reply, and for a failure "ER" or "RJ" with the status code and a one-line message, the
// series lock freed on a rejection, and for the serious ones a row in the error log and an
// error-report request.
#pragma once

#include <string>

#include "processor/db/erp_database.h"
#include "processor/log/log_writer.h"
#include "processor/model/queue_row.h"

namespace dorvane {

class RowBookkeeping {
public:
  RowBookkeeping(ErpDatabase& database, LogWriter log)
      : database_(database), log_(std::move(log)) {}

  // The progress step into the row's return column.
  void writeReturn(const QueueRow& row, const std::string& step);
  // What the return column holds at a step ("STA:8").
  static std::string returnText(const std::string& step) { return "STA:" + step; }
  // An NF-e row's state and return text (the preview's "PO" with the unsigned XML).
  bool updateNFeStatus(const QueueRow& row, const std::string& text, const std::string& code,
                       std::string& error);
  // The failure of the row: "ER"/"RJ" with code and message. A failure without an answer of
  // SEFAZ (code 0), met while the database could not be reached, leaves the row queued.
  // The failure of an event of an authorised document (keepDocument) leaves the row's
  // status column and the series lock as they are: they belong to the document.
  void updateStatus(const QueueRow& row, int code, const std::string& message,
                    bool keepDocument = false);
  // The error log row (ZVERDCFI) and the error-report request (ZVODECFI) of the row.
  void registerError(const QueueRow& row, const std::string& text, int code);

  // The series lock row of the row's kind, store and series.
  static std::string whereLock(const QueueRow& row);
  // The same condition for a statement with values: kind, store and series go as the
  // parameters $first, $first+1 and $first+2, which lockValues gives in that order.
  static std::string whereLockAt(int first);
  static shared::pg::Params lockValues(const QueueRow& row);
  // The access-key log rows of the row's operation.
  static std::string whereKeyLog(const QueueRow& row);

private:
  ErpDatabase& database_;
  LogWriter log_;
};

}  // namespace dorvane
