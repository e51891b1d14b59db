// The batch of one tick: at most five rows of each queue branch (GNRE, NFC-e, NFC-e voiding,
// NF-e, NF-e voiding), oldest first, under the branches' common column aliases.
#pragma once

#include <optional>
#include <string>

#include "processor/db/erp_database.h"
#include "processor/log/log_writer.h"
#include "processor/model/queue_row.h"

namespace dorvane {

class QueueBatch {
public:
  QueueBatch(ErpDatabase& database, LogWriter log)
      : database_(database), log_(std::move(log)) {}

  static std::string sql();
  // Opens the batch; true when it holds at least one row. While the server is away every
  // tick fails alike: the reason is logged when it changes.
  bool select();
  int rows() const { return database_.qryProcessa.rows(); }
  void close() { database_.qryProcessa.close(); }
  // The field of the batch's row by its code ("SR_RECNO", "OPE" ...); nullopt, with the
  // error logged and shown, when the batch has no such field.
  std::optional<std::string> field(int index, const std::string& code);
  // The batch's row read into a value; fallbackKind stands for a TIP that names no kind.
  QueueRow read(int index, int fallbackKind = kNFe);

private:
  ErpDatabase& database_;
  LogWriter log_;
  std::string lastError_;  // the reason the last batch could not be read
};

}  // namespace dorvane
