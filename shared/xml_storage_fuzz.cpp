// Storing and reading back must never crash and must keep the text valid UTF-8; text without
// any placeholder, damaged-delimiter character or repaired pattern must come back exactly;
// and an XML document holding any Windows-1252 characters (the placeholders ¨ ½ ¾ aside),
// escaped in an attribute value and in text content, must come back exactly.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shared/encoding.h"
#include "shared/fiscal_text.h"
#include "shared/xml_text_testing.h"

namespace {

// `text` is UTF-8; so must the storage form be, without a quote or backtick left.
std::string storedAndReadBack(std::string_view text) {
  const std::string stored = shared::xmlStorageText(text, false);
  if (!shared::isUtf8(stored) || stored.find_first_of("'\"`") != std::string::npos) std::abort();
  return shared::xmlStorageText(stored, true);
}

// The bytes as Windows-1252 characters, leaving out the undefined ones and the placeholders.
std::string windows1252Text(std::string_view bytes) {
  std::string kept;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) continue;
    if (b == 0xA8 || b == 0xBD || b == 0xBE) continue;
    kept += c;
  }
  return shared::cp1252ToUtf8(kept);
}

using shared::testing::escapedXml;

void checkAnyText(std::string_view bytes) {
  const std::string text = shared::cp1252ToUtf8(bytes);
  const std::string back = storedAndReadBack(text);
  if (!shared::isUtf8(back)) std::abort();
  for (const char* p : {"¨", "½", "¾", "¥", "ó", "¢", "Â", "<protNFe", "<infProt"})
    if (text.find(p) != std::string::npos) return;
  if (back != text) std::abort();
}

void checkRawBytesAreRead(std::string_view bytes) {
  const std::string back = shared::xmlStorageText(bytes, true);
  if (shared::isUtf8(bytes) && !shared::isUtf8(back)) std::abort();
}

void checkDocumentRoundTrip(std::string_view bytes) {
  const std::string text = windows1252Text(bytes);
  const std::string doc =
      "<x a=\"" + escapedXml(text, true) + "\">" + escapedXml(text, false) + "</x>";
  if (storedAndReadBack(doc) != doc) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkAnyText(bytes);
  checkRawBytesAreRead(bytes);
  checkDocumentRoundTrip(bytes);
  return 0;
}
