// libFuzzer target: the TXT reader must answer any bytes with a document or a refusal, and
// a document it accepts must be writable.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fiscal/nfe/xml_io.h"
#include "fiscal/txt/txt_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // 2024-01-15 in São Paulo, the day of the 2.00 and 1.10 seeds, so that they are read through.
  static const fiscal::txt::OlderLayoutValues older{"0", "1", "01", 1705325400};
  fiscal::nfe::NfeDocument doc;
  fiscal::txt::TxtInfo info;
  fiscal::txt::TxtError error;
  if (fiscal::txt::readNfeTxt(std::string_view(reinterpret_cast<const char*>(data), size), doc, info, error, older))
    (void)fiscal::nfe::writeNfeXml(doc);
  else
    (void)error.text();
  return 0;
}
