// Putting the settings onto the two fiscal components before each use.
#include "processor/components/component_setup.h"

#include "processor/model/queue_table.h"
#include "fiscal/nfe/schema_validator.h"
#include "shared/files.h"
#include "shared/text.h"

namespace dorvane {
namespace {

// TLS names accepted from the settings; any other value leaves the components' current SSL type as
// it was.
const char* const kSslTypes[] = {"ALL", "SSLv2", "SSLv3", "TLSv1", "TLSv1_1", "TLSv1_2", "TLSv1_3", "SSHv2"};

}  // namespace

void ComponentSetup::applyGeneral() {
  fisdoc_.versao = "4.00";
  const std::string qr = settings_.CFG_VersaoQrCode();
  // "1.00" gives 1 and "3.00" gives 3; anything else, whether "2.00", an empty string or a typo,
  // gives 2.
  fisdoc_.NotasFiscais.settings.qrCodeVersion = qr == "1.00" ? 1 : qr == "3.00" ? 3 : 2;
  applyCertificate();
  fisdoc_.saveFiles = true;
}

void ComponentSetup::applyCertificate() {
  const std::string value = shared::trim(settings_.erp.certificateNumber);
  // A value containing ".pfx" in any case is a file path, e.g. "C:/certs/loja.PFX"; anything else
  // is taken as a serial number to look up in the store.
  const bool pfx = shared::upperCase(value).find(".PFX") != std::string::npos;
  if (pfx && !certificateAnnounced_) {
    log_("Certificado A1", LogColour::Blue);
    certificateAnnounced_ = true;
  }
  fisdoc_.pfxFile = pfx ? value : std::string();
  fisdoc_.serialNumber = pfx ? std::string() : value;
  // Without a configured folder the store is Certificados/ under the program folder, which must
  // therefore already end in a delimiter.
  fisdoc_.storeFolder = settings_.oDorvaneConfig_Geral.PastaCertificados.empty()
                           ? programFolder_ + "Certificados/"
                           : shared::pathWithDelimiter(settings_.oDorvaneConfig_Geral.PastaCertificados);
  const std::string ssl = shared::trim(settings_.oDorvaneConfig_Geral.SSLType);
  for (const char* known : kSslTypes) {
    if (ssl != known) continue;
    fisdoc_.WebServices.settings.sslType = ssl;
    gnre_.sslType = ssl;
  }
  fisdoc_.WebServices.settings.caBundle = settings_.oDorvaneConfig_Geral.ArquivoCA;
  fisdoc_.WebServices.settings.baseOverride = settings_.oDorvaneConfig_Geral.EnderecoBase;
  // Dropped first, so an empty value or a failed load leaves FISDOC with no certificate rather
  // than the previous one.
  fisdoc_.unloadCertificate();
  if (value.empty()) return;
  std::string error;
  // The password is used here and nowhere else; it is never logged.
  if (!fisdoc_.loadCertificate(shared::trim(settings_.erp.certificatePassword), error))
    log_("Erro: " + error, LogColour::Red);
}

void ComponentSetup::prepareNFe(int model, int kind) {
  fisdoc_.versao = "4.00";
  fisdoc_.NotasFiscais.settings.idCSC = settings_.erp.cscId;
  fisdoc_.NotasFiscais.settings.csc = settings_.erp.csc;
  fisdoc_.mandatoryInvoiceFields = true;
  fiscal::nfe::WebServiceSettings& ws = fisdoc_.WebServices.settings;
  // Any model other than 65 is sent as 55.
  ws.model = model == 65 ? 65 : 55;
  ws.tries = 3;
  ws.intervalMs = 3000;
  ws.timeoutMs = 30000;
  ws.waitBeforeReceiptMs = 30000;
  fisdoc_.schemaFolder = schemaFolder();
  // The day folder is fetched on every preparation rather than kept.
  ws.saveFolder = todayFolder_(kind);
  ws.saveEvents = true;
  ws.saveDocuments = fisdoc_.saveFiles;
  ws.uf = settings_.erp.emitterState;
  // Only the text "1" gives tpAmb 1; "2", blank or anything else gives 2. NFC-e reads its own
  // environment setting, every other model the NF-e one.
  ws.tpAmb = (model == 65 ? settings_.erp.nfceEnvironment : settings_.erp.nfeEnvironment) == "1" ? 1 : 2;
  ws.tpEmis = fisdoc_.formaEmissao;
  // The callback captures this, so the setup must outlive FISDOC's web-service calls. NFC-e
  // wording is chosen from the first document's model, and NF-e wording is used when the list is
  // empty.
  fisdoc_.WebServices.onStatusChange = [this](fiscal::nfe::WsStatus status) {
    const bool nfce =
        !fisdoc_.NotasFiscais.empty() && fisdoc_.NotasFiscais[0].doc.infNFe.ide.mod == 65;
    const std::string text = webServiceStatusText(static_cast<int>(status), nfce);
    if (!text.empty()) log_(text);
    if (status == fiscal::nfe::WsStatus::Receiving && onReceiving) onReceiving();
  };
  fisdoc_.WebServices.onLog = [this](const std::string& line) { log_(line); };
}

// The configured folder; without one, the installation's "Schemas" when it holds the
// package, else the package shipped with the programs.
std::string ComponentSetup::schemaFolder() const {
  if (!settings_.oDorvaneConfig_Geral.PastaSchemas.empty())
    return shared::pathWithDelimiter(settings_.oDorvaneConfig_Geral.PastaSchemas);
  // The package is probed at the folder without a delimiter, which is added only to the path
  // returned.
  if (fiscal::nfe::holdsSchemaPackage(programFolder_ + "Schemas")) return programFolder_ + "Schemas/";
  return shared::pathWithDelimiter(fiscal::nfe::defaultSchemaFolder());
}

void ComponentSetup::prepareGNRE(const std::string& state) {
  gnre_.schemaFolder = settings_.oDorvaneConfig_Geral.PastaSchemasGNRE.empty()
                             ? programFolder_ + "Schemas_GNRE/"
                             : shared::pathWithDelimiter(settings_.oDorvaneConfig_Geral.PastaSchemasGNRE);
  gnre_.saveFolder = todayFolder_(kGNRE);
  gnre_.versao = "2.00";
  gnre_.tpAmb = settings_.erp.nfeEnvironment == "1" ? 1 : 2;
  gnre_.uf = settings_.erp.emitterState;
  // "AL" gets a 30-second timeout, a 30-second wait before the receipt and adjusted waits; every
  // other state gets 5 seconds and no wait.
  const bool alagoas = state == "AL";
  gnre_.timeoutMs = alagoas ? 30000 : 5000;
  gnre_.waitBeforeReceiptMs = alagoas ? 30000 : 0;
  gnre_.intervalMs = 1000;
  gnre_.tries = 5;
  gnre_.adjustWait = alagoas;
  // The portal is reached as FISDOC reaches SEFAZ: the same CA file and base address.
  gnre_.caBundle = fisdoc_.WebServices.settings.caBundle;
  gnre_.baseOverride = fisdoc_.WebServices.settings.baseOverride;
  // Runs last because it copies the fields as they stand now, including the CA and base address
  // taken from FISDOC; a later change to them reaches the client only through another call.
  gnre_.configureClient(fisdoc_.certificate);
}

// Status numbers map to texts by value; e.g. 2 with nfce false gives "Enviando dados da NFe". Any
// number outside 0 to 16 gives an empty string, which the status callback does not log.
std::string webServiceStatusText(int status, bool nfce) {
  const std::string word = nfce ? "NFCe" : "NFe";
  switch (status) {
    case 0: return "Aguardando comandos";
    case 1: return "Verificando Status do servico";
    case 2: return "Enviando dados da " + word;
    case 3: return "Recebendo dados da " + word;
    case 4: return "Consultando " + word;
    case 5: return "Enviando cancelamento de " + word;
    case 6: return "Enviando pedido de Inutilização";
    case 7: return "Consultando Recibo de Lote";
    case 8: return "Consultando Cadastro";
    case 9: return "Enviando Email";
    case 10: return "Enviando CCe";
    case 11: return "Enviando evento";
    case 12: return "Consultanto " + word + " dest";
    case 13: return "Efetuando download da " + word;
    case 14: return "Acessando area de administração";
    case 15: return "Enviando DistDFeInt";
    case 16: return "Enviando consulta para o webservice";
    default: return {};
  }
}

}  // namespace dorvane
