// The two fiscal components the processor drives: FISDOC (NF-e and NFC-e documents, events
// and web services) and GNREDOC (GNRE guides: its settings for the favoured state and the
// portal's client they go into).
#pragma once

#include <string>

#include "fiscal/gnre/client.h"
#include "fiscal/net/certificate.h"
#include "fiscal/nfe/document_list.h"
#include "fiscal/nfe/events.h"
#include "fiscal/nfe/sefaz_client.h"

namespace dorvane {

struct FiscalDocumentComponent {
  fiscal::nfe::NfeDocumentList NotasFiscais;
  fiscal::nfe::SefazClient WebServices;
  fiscal::nfe::EventBatch EventoNFe;  // events sent (cancellations)
  fiscal::nfe::EventBatch CCe;        // correction-letter requests
  fiscal::net::Certificate certificate;

  // Certificate in use: a PKCS#12 file, or a serial number looked up in the store folder.
  std::string pfxFile, serialNumber, storeFolder;
  bool checkValidity = false;  // refuse an expired certificate before using it
  std::string schemaFolder;
  std::string versao = "4.00";
  std::string formaEmissao = "1";  // tpEmis of the documents being issued
  bool saveFiles = true;
  bool mandatoryInvoiceFields = true;

  // Loads the configured certificate (password used and forgotten). False with the reason.
  bool loadCertificate(const std::string& password, std::string& error);
  void unloadCertificate();
};

struct GnreComponent {
  std::string schemaFolder, saveFolder, versao = "2.00", uf = "SP";
  int tpAmb = 2;
  int timeoutMs = 30000, waitBeforeReceiptMs = 0, intervalMs = 1000, tries = 5;
  bool adjustWait = false;
  std::string sslType = "TLSv1_2";
  std::string caBundle, baseOverride;
  fiscal::gnre::Client client;

  // The settings above onto the client, with the company's certificate.
  void configureClient(const fiscal::net::Certificate& certificate);
};

}  // namespace dorvane
