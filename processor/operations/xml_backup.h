// The backup of authorised and cancelled NF-e / NFC-e into ZVXMLNFE of the maker's remote
// database: the ERP and the result writers mark a queue row "E" (document) or "C"
// (cancelled: document and cancellation event); a batch of at most five marked rows per
// table is copied each TThBackup cycle and marked " " (done) or "X" (nothing usable).
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfe/document_list.h"
#include "fiscal/nfe/events.h"
#include "processor/operations/operation_context.h"

namespace dorvane {

// The private document component the backup loads each row into (FISDOC is left alone).
struct BackupComponent {
  fiscal::nfe::NfeDocumentList NotasFiscais;
  std::vector<fiscal::nfe::Event> events;
  void clear() {
    NotasFiscais.clear();
    events.clear();
  }
};

class XmlBackup {
public:
  explicit XmlBackup(OperationContext context) : ctx_(std::move(context)) {}

  // One batch of the table ("NFC" or "NFE"); false when the batch could not be read.
  bool fisBackupTable(const std::string& table);
  // One ZVXMLNFE row for the loaded document (and, for a cancellation, its event); false
  // with the reason in error.
  bool fisBackupXml(const TVDConfig& config, const std::string& table, std::string& error,
                    bool cancellation, const BackupComponent& component);
  // The INSERT of one backup row.
  static std::string insertStatement(const TVDConfig& config, const std::string& table,
                                     bool cancellation, const BackupComponent& component);

private:
  // One marked row: backed up, marked "X", or left for the next cycle.
  void backupRow(const std::string& table, const shared::pg::Result& rows, int row,
                 BackupComponent& component);
  // Marks the row; a refused mark leaves it as it was, to be handled again.
  void fisMarkBackup(const std::string& table, const std::string& recno, const std::string& value);

  OperationContext ctx_;
};

}  // namespace dorvane
