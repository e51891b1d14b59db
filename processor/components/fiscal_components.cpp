#include "processor/components/fiscal_components.h"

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
  if (ok && checkValidity && !loaded.checkValidity(shared::nowLocal(), error)) ok = false;
  if (!ok) return false;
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

}  // namespace dorvane
