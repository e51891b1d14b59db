// The DANFE reader and layout on arbitrary text: any input is read or refused, never a
// crash; whatever is read lays out and turns into printer bytes and the cancellation print.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fiscal/pos/danfe_nfce.h"
#include "fiscal/pos/escpos_writer.h"
#include "fiscal/pos/event_print.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  fiscal::nfe::NfeDocument doc;
  std::string error;
  if (fiscal::pos::readNfce(text, doc, error)) {
    for (int columns : {32, 48}) {
      const auto receipt = fiscal::pos::buildNfceDanfe(doc, {columns, columns == 32, false});
      fiscal::pos::receiptBytes(receipt, fiscal::pos::Dialect(fiscal::pos::PrinterModel::Daruma));
    }
  }
  fiscal::nfe::Event event;
  if (fiscal::pos::readCancellationEvent(text, event, error))
    fiscal::pos::buildCancellationPrint(doc, event, 42);
  return 0;
}
