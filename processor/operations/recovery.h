// Finding again a document that was already sent (a duplicate answer, a lost answer) and
// asking SEFAZ for the state of a key, so an operation never ends with two documents.
#pragma once

#include <string>

#include "processor/model/queue_row.h"
#include "processor/operations/emission_state.h"
#include "processor/operations/operation_context.h"

namespace dorvane {

class Recovery {
public:
  explicit Recovery(OperationContext context) : ctx_(std::move(context)) {}

  // After a duplicate answer (204, or 539 naming the key SEFAZ holds): the document SEFAZ
  // has is loaded into FISDOC from the sent-documents folders or the access-key log, and
  // emission.status becomes its status (consulted when the file has none).
  void recoverDuplicate(const QueueRow& row, EmissionState& emission);
  // When the protocol of the loaded document names another digest than its own (the
  // document was signed again after the version SEFAZ registered went out), the version
  // with that digest is taken from the operation's access-key log, protocol kept; when
  // none has it, that is logged in red and the document stays as it is.
  void keepRegisteredVersion(const QueueRow& row);
  // Consults the key up to `tries` times (again only with retry); a document file at path
  // that lacks its protocol is rewritten with it. True when SEFAZ holds the key in a final
  // state, with its status and protocol.
  bool consultKey(std::string& path, int tries, bool retry, std::string& error, int& status,
                  std::string& protocol, const std::string& key);
  // Whether SEFAZ answers that it does not know the key (217), for the model of the row's
  // pre-document.
  bool keyNotAtSefaz(const QueueRow& row, const std::string& iniPath, const std::string& key);

  // Pause between consultation tries; tests shorten it.
  int consultRetryWaitMs = 3000;

private:
  OperationContext ctx_;
};

}  // namespace dorvane
