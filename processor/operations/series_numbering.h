// Numbering, the per-series operation lock and the access-key log: what keeps stations that
// share one ERP database from giving out a number twice or emitting one series at once.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fiscal/nfe/document_list.h"
#include "processor/db/erp_database.h"
#include "processor/log/log_writer.h"
#include "processor/model/queue_row.h"
#include "processor/queue/row_bookkeeping.h"
#include "shared/datetime.h"

namespace dorvane {

class SeriesNumbering {
public:
  SeriesNumbering(ErpDatabase& database, LogWriter log)
      : database_(database), log_(std::move(log)) {}

  // The highest number of the kind's series in the store (NF-e also from the legacy note
  // table when asked and the queue has none).
  bool lastNumber(const std::string& tip, long long nlj, const std::string& ser,
                  bool includeLegacy, long long& number, std::string& error);
  // The next number from the database's cceSequencia(), which creates nothing twice: the
  // counter row of the series is created first when it is missing.
  bool nextNumber(const std::string& tip, const std::string& ori, const std::string& ser,
                  long long nlj, long long ope, long long& number, std::string& error);
  // The signed document of the list's first entry into the access-key log (ZVCCHCFI), and
  // the series locked for the row's operation and that key.
  bool logKeyAndLock(const std::string& kind, long long number, const QueueRow& row,
                     const fiscal::nfe::NfeDocumentList& list, shared::DateTime now,
                     std::string& error);

  // Whether the key another operation holds the lock with is unknown to SEFAZ.
  using KeyNotAtSefaz = std::function<bool(const std::string& key)>;
  // Whether the row's operation may go on: the series is free, held by the row's own
  // operation, or held by one whose document SEFAZ does not have or that got its protocol.
  bool checkOperationLock(const QueueRow& row, const KeyNotAtSefaz& keyNotAtSefaz,
                          std::string& error);
  // Counter rows are looked up again (a new initialisation).
  void forgetSequences() { knownSequenceKeys_.clear(); }
  const std::vector<std::string>& knownSequences() const { return knownSequenceKeys_; }

private:
  ErpDatabase& database_;
  LogWriter log_;
  std::vector<std::string> knownSequenceKeys_;  // numbering rows known to exist
};

}  // namespace dorvane
