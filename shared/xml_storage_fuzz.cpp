// Storing and reading back must never crash, must keep the text valid UTF-8, and text
// without any of the placeholder characters must come back exactly.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shared/encoding.h"
#include "shared/fiscal_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text =
      shared::cp1252ToUtf8(std::string(reinterpret_cast<const char*>(data), size));
  const std::string stored = shared::xmlStorageText(text, false);
  const std::string back = shared::xmlStorageText(stored, true);
  if (!shared::isUtf8(stored) || !shared::isUtf8(back)) std::abort();
  bool plain = true;
  for (const char* p : {"¨", "½", "¾", "¥", "ó", "¢", "Â", "<protNFe", "<infProt"})
    if (text.find(p) != std::string::npos) plain = false;
  if (plain && back != text) std::abort();
  if (stored.find_first_of("'\"`") != std::string::npos) std::abort();
  return 0;
}
