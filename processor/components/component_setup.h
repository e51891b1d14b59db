// Putting the settings onto the two fiscal components before each use: the general
// settings, the certificate, and the preparation of FISDOC for a model and of GNREDOC for a
// state.
#pragma once

#include <functional>
#include <string>

#include "processor/components/fiscal_components.h"
#include "processor/config/processor_settings.h"
#include "processor/log/log_writer.h"

namespace dorvane {

// Text of a web-service status of the fiscal component (empty for unknown values).
std::string webServiceStatusText(int status, bool nfce);

class ComponentSetup {
public:
  // todayFolder gives the day folder of a kind, where the components save their files.
  ComponentSetup(FiscalDocumentComponent& fisdoc, GnreComponent& gnre,
                 const ProcessorSettings& settings, std::string programFolder, LogWriter log,
                 std::function<std::string(int kind)> todayFolder)
      : fisdoc_(fisdoc), gnre_(gnre), settings_(settings),
        programFolder_(std::move(programFolder)), log_(std::move(log)),
        todayFolder_(std::move(todayFolder)) {}

  // Version, QR-code version, certificate and saving of files onto FISDOC.
  void applyGeneral();
  // Certificate, TLS version and libraries onto FISDOC and GNREDOC.
  void applyCertificate();
  // FISDOC ready for an operation of the model (65 NFC-e, anything else NF-e), its files in
  // the day folder of the row's kind.
  void prepareNFe(int model, int kind);
  // GNREDOC ready for a guide towards the state.
  void prepareGNRE(const std::string& state);
  // The configured folder; without one, the installation's "Schemas" when it holds the
  // package, else the package shipped with the programs.
  std::string schemaFolder() const;

  // Called when FISDOC starts receiving an answer (the row's progress step 7).
  std::function<void()> onReceiving;

private:
  FiscalDocumentComponent& fisdoc_;
  GnreComponent& gnre_;
  const ProcessorSettings& settings_;
  std::string programFolder_;
  LogWriter log_;
  std::function<std::string(int kind)> todayFolder_;
  bool certificateAnnounced_ = false;  // "Certificado A1" is logged once
};

}  // namespace dorvane
