// The DANFE and CF-e extract readers and layouts on arbitrary text: any input is read or
// refused, never a crash; whatever is read lays out and turns into printer bytes, the
// cancellation print and the cancellation extract.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fiscal/pos/cfe_extract.h"
#include "fiscal/pos/danfe_nfce.h"
#include "fiscal/pos/escpos_writer.h"
#include "fiscal/pos/event_print.h"

namespace {

void extract(const std::string& text) {
  fiscal::cfe::CfeDocument doc;
  std::string error;
  for (bool cancellation : {false, true}) {
    if (!fiscal::pos::readExtractCfe(text, cancellation, doc, error)) continue;
    for (int columns : {32, 64}) {
      fiscal::pos::ExtractOptions o;
      o.columns = columns;
      o.summarized = columns == 32;
      const fiscal::pos::Dialect daruma(fiscal::pos::PrinterModel::Daruma);
      fiscal::pos::receiptBytes(fiscal::pos::buildCfeExtract(doc, o), daruma);
      fiscal::pos::Receipt receipt(columns);
      if (fiscal::pos::buildCfeCancellationExtract(doc, doc, o, receipt, error))
        fiscal::pos::receiptBytes(receipt, daruma);
    }
  }
}

}  // namespace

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
  extract(text);
  return 0;
}
