// The events of an authorised NF-e or NFC-e: its cancellation ("CN" rows, which end "CC")
// and the correction letter of an NF-e ("CR" rows, which end "CO" and leave a "CCE" row
// with the registered letter). The event comes from the row's pre-document; the authorised
// document from the row's XML column.
#pragma once

#include <string>

#include "processor/model/queue_row.h"
#include "processor/operations/operation_context.h"
#include "processor/operations/operation_document.h"

namespace dorvane {

class EventSending {
public:
  EventSending(OperationContext context, OperationDocument& document)
      : ctx_(std::move(context)), document_(document) {}

  // Sends the cancellation and writes the cancelled state; false with the reason.
  bool cancel(const QueueRow& row, const std::string& iniPath, std::string& error);
  // Sends the correction letter (once more, an hour earlier, when SEFAZ finds its time
  // ahead of its clock: 578/579) and records it; false with the reason.
  bool correct(const QueueRow& row, const std::string& iniPath, std::string& error);

  // The pause after each correction-letter send.
  int correctionWaitMs = 1000;

private:
  // The row's pre-document into the exchange file and the document and event loaded.
  bool load(const QueueRow& row, const std::string& iniPath, std::string& error);
  // "Enviando evento de <what> ..." and the event's time, in the log.
  void announce(const std::string& what, const QueueRow& row, const fiscal::nfe::InfEvento& event);
  // The protocol of the document being cancelled: the loaded one's, else SEFAZ's answer
  // to a consultation of the key.
  std::string protocolOf(const std::string& key);
  bool writeCancelled(const QueueRow& row, const fiscal::nfe::EventResult& answer,
                      std::string& error);
  bool writeCorrection(const QueueRow& row, const fiscal::nfe::Event& event,
                       std::string& error);

  OperationContext ctx_;
  OperationDocument& document_;
};

}  // namespace dorvane
