#include "device/nfe_txt_export.h"

#include "fiscal/txt/txt_convert.h"
#include "shared/encoding.h"
#include "shared/fiscal_text.h"

namespace device {

int32_t convertNfeTxt(const std::string& folder, const std::string& txtPath, const std::string& xmlFolder,
                      const std::string& xmlFileName) {
  shared::clearCommandFiles(folder);
  fiscal::txt::ConvertOutcome outcome;
  std::string error;
  const bool ok = fiscal::txt::convertTxtFile(txtPath, xmlFolder, xmlFileName, outcome, error);
  const std::string reply = ok ? std::string("OK:") : "ERRO: " + error;
  const bool published = shared::writeCommandReply(folder, shared::utf8ToCp1252(reply));
  return ok && published ? 0 : -1;
}

}  // namespace device
