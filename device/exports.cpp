// The flat exports of libkestrun: Windows-1252 texts in, UTF-8 inside, and nothing thrown
// across the boundary.
#include "kestrun.h"

#include "device/library.h"
#include "device/printer_exports.h"
#include "device/nfe_txt_export.h"
#include "device/sat_exports.h"
#include "shared/encoding.h"

namespace {

// A null pointer becomes an empty text. Every other text is turned from Windows-1252 into UTF-8
// before the device layer sees it.
std::string in(const char* text) { return text ? shared::cp1252ToUtf8(text) : std::string(); }

// Runs an export body; a failure that escapes it (memory, a broken folder) is answered as
// -1 rather than carried into the caller.
template <typename F>
int32_t guarded(F body) noexcept {
  try {
    // Whatever the body returns passes straight through. This means the caller cannot tell a -1
    // reported by the body from a -1 caused by an exception.
    return body();
  } catch (...) {
    return -1;
  }
}

}  // namespace

KESTRUN_API int32_t KESTRUN_CALL ecfDllDefineIMP(const char* modelName, const char* port,
                                                 int32_t timeOut, int32_t quantityDecimals,
                                                 int32_t priceDecimals, uint8_t largeDescription,
                                                 uint8_t couponMania) {
  return guarded([&] {
    // The two flags count as true for any nonzero byte, not only for 1.
    return device::defineEcf(in(modelName), in(port), timeOut, quantityDecimals, priceDecimals,
                             largeDescription != 0, couponMania != 0);
  });
}

KESTRUN_API int32_t KESTRUN_CALL ecfDllDefineGAV(const char* modelName, const char* port,
                                                 const char* openCommand) {
  return guarded([&] { return device::defineDrawer(in(modelName), in(port), in(openCommand)); });
}

KESTRUN_API int32_t KESTRUN_CALL ecfDllComando(const char* folder, const char* command) {
  return guarded([&] { return device::ecfCommand(in(folder), in(command)); });
}

// The numeric code is handed on unchanged. Only the folder and the value are converted.
KESTRUN_API int32_t KESTRUN_CALL satDllConfigura(const char* folder, int32_t code, const char* value) {
  return guarded([&] { return device::satConfigure(in(folder), code, in(value)); });
}
KESTRUN_API int32_t KESTRUN_CALL satDllInicializa(const char* folder) {
  return guarded([&] { return device::satInitialize(in(folder)); });
}
KESTRUN_API int32_t KESTRUN_CALL satDllAbreVenda(const char* folder) {
  return guarded([&] { return device::satOpenSale(in(folder)); });
}
KESTRUN_API int32_t KESTRUN_CALL satDllDestinatario(const char* folder, const char* parameters) {
  return guarded([&] { return device::satConsumer(in(folder), in(parameters)); });
}
KESTRUN_API int32_t KESTRUN_CALL satDllEndEntrega(const char* folder, const char* parameters) {
  return guarded([&] { return device::satDelivery(in(folder), in(parameters)); });
}
KESTRUN_API int32_t KESTRUN_CALL satDllVendeItem(const char* folder, const char* parameters) {
  return guarded([&] { return device::satSellItem(in(folder), in(parameters)); });
}
KESTRUN_API int32_t KESTRUN_CALL satDllTotaliza(const char* folder, const char* value) {
  return guarded([&] { return device::satSubtotal(in(folder), in(value)); });
}
KESTRUN_API int32_t KESTRUN_CALL satDllPagamento(const char* folder, const char* parameters) {
  return guarded([&] { return device::satPayment(in(folder), in(parameters)); });
}
KESTRUN_API int32_t KESTRUN_CALL satDllFechaVenda(const char* folder, const char* additionalInformation) {
  return guarded([&] { return device::satCloseSale(in(folder), in(additionalInformation)); });
}
KESTRUN_API int32_t KESTRUN_CALL satDllEnviaVenda(const char* folder) {
  return guarded([&] { return device::satSendSale(in(folder)); });
}
KESTRUN_API int32_t KESTRUN_CALL satDllCancelaVenda(const char* folder, const char* saleXml) {
  return guarded([&] { return device::satCancelSale(in(folder), in(saleXml)); });
}
KESTRUN_API int32_t KESTRUN_CALL satDllFinaliza(const char* folder) {
  // The finalize result is dropped, so this export returns 0 even when finalizing fails or throws.
  guarded([&] { return device::satFinalize(in(folder)); });
  return 0;
}
KESTRUN_API int32_t KESTRUN_CALL satDllInfo(const char* folder, const char* key) {
  // satDllInfo and impDllInfo share versionInfo and differ only in the version constant. Both
  // return 0 whatever happens.
  guarded([&] { return device::versionInfo(in(folder), in(key), device::kSatVersion); });
  return 0;
}
KESTRUN_API int32_t KESTRUN_CALL satDllConsultarStatus(const char* folder) {
  return guarded([&] { return device::satQueryStatus(in(folder)); });
}
KESTRUN_API int32_t KESTRUN_CALL satDllConsultarSAT(const char* folder) {
  return guarded([&] { return device::satQuerySat(in(folder)); });
}
KESTRUN_API int32_t KESTRUN_CALL satDllAtivarSAT(const char* folder, const char* cnpj, const char* ufCode) {
  return guarded([&] { return device::satActivate(in(folder), in(cnpj), in(ufCode)); });
}
KESTRUN_API int32_t KESTRUN_CALL satDllAssociarAss(const char* folder, const char* cnpjValue, const char* signature) {
  return guarded([&] { return device::satAssociate(in(folder), in(cnpjValue), in(signature)); });
}
KESTRUN_API int32_t KESTRUN_CALL satDllConfigurarRede(const char* folder) {
  return guarded([&] { return device::satConfigureNetwork(in(folder)); });
}

KESTRUN_API int32_t KESTRUN_CALL impDllConfigura(const char* folder, int32_t printerKind, const char* portSettings) {
  return guarded([&] { return device::configurePrinter(in(folder), printerKind, in(portSettings)); });
}
KESTRUN_API int32_t KESTRUN_CALL impDllInfo(const char* folder, const char* key) {
  guarded([&] { return device::versionInfo(in(folder), in(key), device::kPrinterVersion); });
  return 0;
}
KESTRUN_API int32_t KESTRUN_CALL impDllExtratoVenda(const char* folder, const char* documentKind, const char* xml) {
  return guarded([&] { return device::printSaleExtract(in(folder), in(documentKind), in(xml)); });
}
// The trailing unnamed parameter is accepted so the signature matches the header, and it is
// ignored.
KESTRUN_API int32_t KESTRUN_CALL impDllPdfExtratoVenda(const char* folder, const char* documentKind, const char* xml,
                                                       const char*) {
  return guarded([&] { return device::pdfSaleExtract(in(folder), in(documentKind), in(xml)); });
}
KESTRUN_API int32_t KESTRUN_CALL impDllExtratoCance(const char* folder, const char* documentKind, const char* saleXml,
                                                    const char* cancellationXml) {
  return guarded([&] {
    return device::printCancellationExtract(in(folder), in(documentKind), in(saleXml), in(cancellationXml));
  });
}
KESTRUN_API int32_t KESTRUN_CALL impDllPdfExtratoCance(const char* folder, const char* documentKind, const char* saleXml,
                                                       const char* cancellationXml, const char*) {
  // Goes to the same printCancellationExtract as impDllExtratoCance. The fifth argument is
  // ignored.
  return guarded([&] {
    return device::printCancellationExtract(in(folder), in(documentKind), in(saleXml), in(cancellationXml));
  });
}
KESTRUN_API int32_t KESTRUN_CALL impDllImprimirLinha(const char* folder, const char* line) {
  // Unlike the other texts, the line's bytes are handed on without Windows-1252 conversion. Only a
  // null pointer is replaced, by "".
  return guarded([&] { return device::printerLine(in(folder), line ? line : ""); });
}
KESTRUN_API int32_t KESTRUN_CALL impDllPularLinhas(const char* folder, const char* lineCount) {
  return guarded([&] { return device::printerFeed(in(folder), in(lineCount)); });
}
KESTRUN_API int32_t KESTRUN_CALL impDllCortarPapel(const char* folder) {
  return guarded([&] { return device::printerCut(in(folder)); });
}
KESTRUN_API int32_t KESTRUN_CALL impDllGeraQrCode(const char* folder, const char* content, const char* brand) {
  // The QR content goes through as raw bytes, like the printed line, while brand is converted.
  return guarded([&] { return device::printerQrCommand(in(folder), content ? content : "", in(brand)); });
}
KESTRUN_API int32_t KESTRUN_CALL impDllAbrirGaveta(const char* folder) {
  return guarded([&] { return device::printerDrawer(in(folder)); });
}
KESTRUN_API int32_t KESTRUN_CALL impDllFinaliza(const char* folder) {
  return guarded([&] { return device::printerFinish(in(folder)); });
}

// All four texts are converted. The paths are interpreted by convertNfeTxt.
KESTRUN_API int32_t KESTRUN_CALL nfeDllConvTXTXML(const char* folder, const char* txtPath, const char* xmlFolder, const char* xmlFileName) {
  return guarded([&] { return device::convertNfeTxt(in(folder), in(txtPath), in(xmlFolder), in(xmlFileName)); });
}
