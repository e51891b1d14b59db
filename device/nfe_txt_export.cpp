/*
 * Converts an NF-e TXT file into XML and publishes the result as the command reply. The values
 * that older-layout files lack are read from the user's settings and passed in at each call.
 */
#include "device/nfe_txt_export.h"

#include <ctime>

#include "fiscal/txt/txt_convert.h"
#include "platform/platform.h"
#include "shared/encoding.h"
#include "shared/fiscal_text.h"

namespace device {

namespace {

// What a 2.00 file lacks, from the values "TXTIndFinal", "TXTIndPres" and "TXTTPag" of
// Software\Orlentis\Kestrun in the user's settings.
fiscal::txt::OlderLayoutValues olderLayoutValues() {
  const auto read = [](const char* name) {
    return platform::settingsRead(platform::RootKey::CurrentUser, "Software\\Orlentis\\Kestrun", name).value_or("");
  };
  fiscal::txt::OlderLayoutValues v;
  v.indFinal = read("TXTIndFinal");
  v.indPres = read("TXTIndPres");
  v.tPag = read("TXTTPag");
  // The current time goes in with the settings values, so the converter has a conversion time to
  // use.
  v.unixNow = static_cast<long long>(std::time(nullptr));
  return v;
}

}  // namespace

int32_t convertNfeTxt(const std::string& folder, const std::string& txtPath, const std::string& xmlFolder,
                      const std::string& xmlFileName) {
  shared::clearCommandFiles(folder);
  fiscal::txt::ConvertOutcome outcome;
  std::string error;
  // Missing settings values arrive as empty texts.
  const bool ok = fiscal::txt::convertTxtFile(txtPath, xmlFolder, xmlFileName, olderLayoutValues(), outcome, error);
  const std::string reply = ok ? std::string("OK:") : "ERRO: " + error;
  // The reply is converted to Windows-1252 before it is written.
  const bool published = shared::writeCommandReply(folder, shared::utf8ToCp1252(reply));
  return ok && published ? 0 : -1;
}

}  // namespace device
