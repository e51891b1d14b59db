// Putting the settings onto the two fiscal components before each use.
#include "processor/core/dorvane_core.h"
#include "fiscal/nfe/schema_validator.h"
#include "shared/files.h"
#include "shared/text.h"

namespace dorvane {
namespace {

// TLS names accepted from Dorvane.ini; any other value leaves FISDOC's and GNREDOC's SSL type as
// it was.
const char* const kSslTypes[] = {"ALL", "SSLv2", "SSLv3", "TLSv1", "TLSv1_1", "TLSv1_2", "TLSv1_3", "SSHv2"};

}  // namespace

// With apply false nothing is set on FISDOC, but onApplyGeneralConfig is still called, with false.
void DorvaneCore::fisApplyGeneralConfig(bool apply) {
  if (apply) {
    FISDOC.versao = "4.00";
    const std::string qr = CFG_VersaoQrCode();
    // "1.00" gives 1 and "3.00" gives 3; anything else, blank included, gives 2.
    FISDOC.NotasFiscais.settings.qrCodeVersion = qr == "1.00" ? 1 : qr == "3.00" ? 3 : 2;
    fisApplyCertificate();
    FISDOC.saveFiles = true;
  }
  if (onApplyGeneralConfig) onApplyGeneralConfig(apply);
}

void DorvaneCore::fisApplyCertificate() {
  const std::string value = shared::trim(certificateNumber);
  // ".pfx" anywhere in the trimmed value, in any case, marks a file path; the "Certificado A1"
  // line is then logged only once per core.
  const bool pfx = shared::upperCase(value).find(".PFX") != std::string::npos;
  if (pfx && !certificateAnnounced_) {
    fislog("Certificado A1", LogColour::Blue);
    certificateAnnounced_ = true;
  }
  FISDOC.pfxFile = pfx ? value : std::string();
  FISDOC.serialNumber = pfx ? std::string() : value;
  // Without a configured folder, the store is Certificados/ under the program folder.
  FISDOC.storeFolder = oDorvaneConfig_Geral.PastaCertificados.empty()
                           ? programFolder_ + "Certificados/"
                           : shared::pathWithDelimiter(oDorvaneConfig_Geral.PastaCertificados);
  const std::string ssl = shared::trim(oDorvaneConfig_Geral.SSLType);
  for (const char* known : kSslTypes) {
    if (ssl != known) continue;
    FISDOC.WebServices.settings.sslType = ssl;
    GNREDOC.sslType = ssl;
  }
  FISDOC.WebServices.settings.caBundle = oDorvaneConfig_Geral.ArquivoCA;
  FISDOC.WebServices.settings.baseOverride = oDorvaneConfig_Geral.EnderecoBase;
  // Unloaded before loading, so a blank value or a failed load leaves FISDOC with no certificate.
  FISDOC.unloadCertificate();
  if (value.empty()) return;
  std::string error;
  // The password is used here and nowhere else; it is never logged.
  if (!FISDOC.loadCertificate(shared::trim(certificatePassword), error))
    fislog("Erro: " + error, LogColour::Red);
}

void DorvaneCore::fisPrepareNFe(int model, int kind) {
  FISDOC.versao = "4.00";
  FISDOC.NotasFiscais.settings.idCSC = cscId;
  FISDOC.NotasFiscais.settings.csc = csc;
  FISDOC.mandatoryInvoiceFields = true;
  fiscal::nfe::WebServiceSettings& ws = FISDOC.WebServices.settings;
  ws.model = model == 65 ? 65 : 55;
  ws.tries = 3;
  ws.intervalMs = 3000;
  ws.timeoutMs = 30000;
  ws.waitBeforeReceiptMs = 30000;
  FISDOC.schemaFolder = fisSchemaFolder();
  // The day folder is worked out from clock() on every preparation.
  ws.saveFolder = fisDayFolder(kind, clock());
  ws.saveEvents = true;
  ws.saveDocuments = FISDOC.saveFiles;
  ws.uf = emitterState;
  // Only "1" gives tpAmb 1. NFC-e (model 65) reads nfceEnvironment, and every other model reads
  // nfeEnvironment.
  ws.tpAmb = (model == 65 ? nfceEnvironment : nfeEnvironment) == "1" ? 1 : 2;
  ws.tpEmis = FISDOC.formaEmissao;
  // Captures this; the NFC-e wording follows the first queued document's model, and the NF-e
  // wording is used when no document is queued.
  FISDOC.WebServices.onStatusChange = [this](fiscal::nfe::WsStatus status) {
    const bool nfce = !FISDOC.NotasFiscais.empty() && FISDOC.NotasFiscais[0].doc.infNFe.ide.mod == 65;
    const std::string text = statusChangeText(static_cast<int>(status), nfce);
    if (!text.empty()) fislog(text);
    if (status == fiscal::nfe::WsStatus::Receiving && onReceiving) onReceiving();
  };
  FISDOC.WebServices.onLog = [this](const std::string& line) { fislog(line); };
}

// The configured folder; without one, the installation's "Schemas" when it holds the
// package, else the package shipped with the programs.
std::string DorvaneCore::fisSchemaFolder() const {
  if (!oDorvaneConfig_Geral.PastaSchemas.empty())
    return shared::pathWithDelimiter(oDorvaneConfig_Geral.PastaSchemas);
  // Probed without the trailing delimiter, which is added to the folder returned.
  if (fiscal::nfe::holdsSchemaPackage(programFolder_ + "Schemas")) return programFolder_ + "Schemas/";
  return shared::pathWithDelimiter(fiscal::nfe::defaultSchemaFolder());
}

void DorvaneCore::fisPrepareGNRE(const std::string& state) {
  GNREDOC.schemaFolder = oDorvaneConfig_Geral.PastaSchemasGNRE.empty()
                             ? programFolder_ + "Schemas_GNRE/"
                             : shared::pathWithDelimiter(oDorvaneConfig_Geral.PastaSchemasGNRE);
  GNREDOC.saveFolder = fisDayFolder(kGNRE, clock());
  GNREDOC.versao = "2.00";
  GNREDOC.tpAmb = nfeEnvironment == "1" ? 1 : 2;
  GNREDOC.uf = emitterState;
  // "AL" gets 30-second timeouts and waits with adjustWait on; other states get 5 seconds and no
  // wait. Only GNREDOC's own fields are set here; they reach the portal's client through
  // configureClient.
  const bool alagoas = state == "AL";
  GNREDOC.timeoutMs = alagoas ? 30000 : 5000;
  GNREDOC.waitBeforeReceiptMs = alagoas ? 30000 : 0;
  GNREDOC.intervalMs = 1000;
  GNREDOC.tries = 5;
  GNREDOC.adjustWait = alagoas;
}

}  // namespace dorvane
