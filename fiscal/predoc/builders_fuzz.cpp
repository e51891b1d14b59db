// Random pre-documents through the check before numbering and every builder: no crash, no
// hang; each input ends in a document (generated as XML) or in an error text.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "fiscal/predoc/builders.h"
#include "shared/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  shared::IniFile ini;
  ini.loadFromText(shared::cp1252ToUtf8(bytes));
  fiscal::predoc::BuildContext ctx;
  ctx.now = shared::DateTime{46088.5};  // a fixed day: runs repeat
  // The first byte picks the switches, so every path gets its turn.
  const unsigned flags = size > 0 ? data[0] : 0;
  ctx.ativaIBSCBS = flags & 1;
  ctx.ativaProdLiq = flags & 2;
  ctx.ativaTroco = flags & 4;
  ctx.dupAjustaData = flags & 8;
  ctx.naoGeraCobranca = flags & 16;
  ctx.icmsEfetivo = flags & 32;
  ctx.ativaDFeRefItem = flags & 64;
  ctx.ativaIEEntrega = flags & 128;
  const std::string status = ini.readString("Identificacao", "Ide_Status");
  fiscal::nfe::NfeDocumentList list;
  std::string error;
  // The check before numbering: a refusal always says why.
  if (!fiscal::predoc::checkPreDocument(ini, "NFE.ini", error) && error.empty()) __builtin_trap();
  error.clear();
  try {
    bool built = false;
    if (status == "Cance" || status == "CCorr") {
      fiscal::nfe::EventBatch batch;
      if (status == "Cance")
        fiscal::predoc::evBuildCancellation(list, batch, ini, ctx, bytes);
      else
        fiscal::predoc::evBuildCorrection(list, batch, ini, ctx, bytes);
      batch.requestXml();
      return 0;
    }
    if (status == "Debit" || status == "Credi")
      built = fiscal::predoc::nfBuildDebitCredit(list, ini, ctx, 55, 1);
    else
      built = fiscal::predoc::nfBuildDocument(list, ini, ctx, 1, (flags & 1) ? 65 : 55, status, 1234, error);
    if (built) {
      std::string xml;
      list[0].generateXml(list.settings, xml, error);
    } else if (error.empty()) {
      __builtin_trap();  // a refusal always says why
    }
  } catch (const std::exception& e) {
    if (std::string(e.what()).empty()) __builtin_trap();
  }
  return 0;
}
