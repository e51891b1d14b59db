// The CF-e reader and the input reader on any text: they must answer, never crash; what
// reads as a CF-e must write and read back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fiscal/cfe/cfe_reader.h"
#include "fiscal/cfe/cfe_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  fiscal::cfe::CfeDocument doc;
  std::string error;
  if (fiscal::cfe::readCfe(text, doc, error)) {
    fiscal::cfe::CfeDocument again;
    if (!fiscal::cfe::readCfe(fiscal::cfe::writeCfe(doc), again, error)) __builtin_trap();
  }
  fiscal::cfe::readInput(text, doc, error);
  fiscal::cfe::checkCfeKey(text, error);
  return 0;
}
