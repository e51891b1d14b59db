// libFuzzer target: the readers of the GNRE portal's answers (the envelope, the reception's
// receipt, the lot's result) must survive arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fiscal/gnre/answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  fiscal::gnre::ReceptionAnswer reception;
  fiscal::gnre::LotResult lot;
  std::string error, message;
  (void)fiscal::gnre::readReceptionAnswer(text, reception, error);
  if (fiscal::gnre::readLotResult(text, lot, error))
    for (const fiscal::gnre::GuideSituation& g : lot.guias) (void)(g.situationText() + g.reasonsText());
  fiscal::net::TransportError failure;
  for (const char* root : {"TRetLote_GNRE", "TResultLote_GNRE"})
    if (fiscal::gnre::answerMessage(text, "https://fuzz/", root, message, failure)) {
      (void)fiscal::gnre::readReceptionAnswer(message, reception, error);
      (void)fiscal::gnre::readLotResult(message, lot, error);
    }
  return 0;
}
