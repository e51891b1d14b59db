/*
 * Loads and drops the certificate that FISDOC shares with its document list and web-service
 * client, and copies GNREDOC's settings onto the portal's client. A certificate is read from a
 * PKCS#12 file when pfxFile is set; otherwise it is looked up by serial number in the store
 * folder. A successful load is moved into FISDOC and its address is handed to both users.
 */
#include "processor/components/fiscal_components.h"

#include "fiscal/gnre/schemas.h"

#include "shared/datetime.h"

namespace dorvane {

bool FiscalDocumentComponent::loadCertificate(const std::string& password, std::string& error) {
  fiscal::net::Certificate loaded;
  bool ok = false;
  if (!pfxFile.empty()) {
    ok = loaded.loadPkcs12File(pfxFile, password, error);
  } else if (!serialNumber.empty()) {
    ok = fiscal::net::CertificateStore(storeFolder).findBySerial(serialNumber, password, loaded, error);
  } else {
    error = "Certificado digital não informado";
  }
  // The expiry check runs only when checkValidity is set; a failing check turns a loaded
  // certificate into a failure.
  if (ok && checkValidity && !loaded.checkValidity(shared::nowLocal(), error)) ok = false;
  if (!ok) return false;
  // Reached only on success, so a failed load leaves the certificate already held in place.
  certificate = std::move(loaded);
  NotasFiscais.setCertificate(&certificate);
  WebServices.certificate = &certificate;
  return true;
}

void FiscalDocumentComponent::unloadCertificate() {
  certificate = fiscal::net::Certificate();
  NotasFiscais.setCertificate(nullptr);
  WebServices.certificate = nullptr;
}

void GnreComponent::configureClient(const fiscal::net::Certificate& certificate) {
  fiscal::gnre::Settings& s = client.settings;
  s.uf = uf;
  s.tpAmb = tpAmb;
  s.timeoutMs = timeoutMs;
  s.waitBeforeReceiptMs = waitBeforeReceiptMs;
  s.intervalMs = intervalMs;
  s.tries = tries;
  s.adjustWait = adjustWait;
  s.sslType = sslType;
  s.caBundle = caBundle;
  s.baseOverride = baseOverride;
  s.saveFolder = saveFolder;
  // The client keeps the address, so the certificate passed in must outlive its use.
  client.certificate = &certificate;
  // The configured folder when it holds the package, else the package shipped with the
  // programs.
  client.schemaFolder = fiscal::gnre::holdsSchemaPackage(schemaFolder)
                            ? schemaFolder
                            : fiscal::gnre::defaultSchemaFolder();
}

}  // namespace dorvane
