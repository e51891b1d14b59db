// The document of a row: what the builders take from the settings, reading the pre-document,
// and loading the row's document into FISDOC (from the access-key log, or built from the
// pre-document: a document, a debit or credit note, a cancellation or a correction letter).
#pragma once

#include <string>

#include "fiscal/predoc/builders.h"
#include "processor/model/queue_row.h"
#include "processor/operations/operation_context.h"
#include "shared/ini_file.h"

namespace dorvane {

class OperationDocument {
public:
  explicit OperationDocument(OperationContext context) : ctx_(std::move(context)) {}

  // Fills FISDOC with the row's document: the signed XML of the access-key log when
  // reuseLoggedXml and the log has it, else what the pre-document builds (the file at
  // iniPath, or preDocument when the caller has read it already).
  bool loadOperation(const QueueRow& row, const std::string& iniPath, long long number,
                     bool reuseLoggedXml, std::string& error,
                     const shared::IniFile* preDocument = nullptr);
  // What the builders take from this processor's settings for a document of the model.
  fiscal::predoc::BuildContext buildContext(int model) const;
  // The pre-document file at iniPath into ini.
  static bool readPreDocument(const std::string& iniPath, shared::IniFile& ini, std::string& error);
  // Once a day, in red, when documents go out without a responsible technician.
  void warnMissingTechnician();

  // Transport time-out of the web services while a row is worked.
  int transportTimeoutMs = 30000;

private:
  OperationContext ctx_;
  long long technicianWarningDay_ = -1;  // the day the missing technician was last told
};

}  // namespace dorvane
