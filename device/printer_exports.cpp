/*
 * Holds one static PrinterSet, created by the first configurePrinter, and runs each printer export
 * through run. run turns the body's outcome into an "OK:" or "ERRO: " reply file and a 0 or -1
 * result. Printing operations go through prepare, which requires a configured set, reapplies the
 * spacing settings and activates the port. The extract exports parse the sale or cancellation XML,
 * build a receipt and print it. The PDF forms write the receipt under pdfFolder and fall back to
 * 48 columns when nothing is configured. printerQrCommand writes raw command bytes instead of
 * going through run.
 */
#include "device/printer_exports.h"

#include <cstdlib>
#include <functional>
#include <memory>

#include "fiscal/nfe/document.h"
#include "fiscal/cfe/cfe_document.h"
#include "fiscal/pos/cfe_extract.h"
#include "fiscal/pos/danfe_nfce.h"
#include "fiscal/pos/event_print.h"
#include "fiscal/pos/pdf_receipt.h"
#include "fiscal/pos/raster_qr.h"
#include "platform/platform.h"
#include "shared/encoding.h"
#include "shared/files.h"
#include "shared/fiscal_text.h"
#include "shared/text.h"

namespace device {
namespace {

using fiscal::pos::PosError;
using fiscal::pos::PrinterModel;

// The set stays null until configurePrinter, and other code tests this to tell whether
// configuration has happened.
std::unique_ptr<PrinterSet>& setHolder() {
  static std::unique_ptr<PrinterSet> set;
  return set;
}

int32_t reply(const std::string& folder, bool ok, const std::string& utf8Text) {
  shared::clearCommandFiles(folder);
  // A success with empty text gives "OK:" with no space, while a failure gives "ERRO: " followed
  // by the message.
  const bool written = shared::writeCommandReply(folder, shared::utf8ToCp1252((ok ? "OK:" : "ERRO: ") + utf8Text));
  return ok && written ? 0 : -1;
}

// Runs an operation; its error becomes the "ERRO: " reply.
int32_t run(const std::string& folder, const std::function<void()>& body) {
  try {
    body();
    // The reply file is written only after the body finishes. Exceptions that are not
    // std::exception give "Erro desconhecido".
    return reply(folder, true, "");
  } catch (const std::exception& e) {
    return reply(folder, false, e.what());
  } catch (...) {
    return reply(folder, false, "Erro desconhecido");
  }
}

PrinterSet& configured() {
  // Any operation that needs the printer before configurePrinter ends with this text as its ERRO
  // reply.
  if (!setHolder()) throw PosError("Impressora não configurada (impDllConfigura)");
  return *setHolder();
}

// What every printing operation does first: spacing, feed between receipts, the VOX's
// QR module for extracts, and the port opened when it is not.
fiscal::pos::PosPrinter& prepare(bool extract) {
  fiscal::pos::PosPrinter& p = configured().printer;
  auto& s = p.settings();
  // The spacing is reapplied on every call: 0 for the model of kinds 2, 3, 5 and 8, and 4 for all
  // others.
  s.lineSpacing = s.model == PrinterModel::Epson ? 0 : 4;
  s.linesBetweenReceipts = 2;
  if (s.model == PrinterModel::Vox && extract) s.qrModule = 5;
  // The port is activated here on each operation. printerDrawer is the only export in this file
  // that closes it afterwards.
  p.activate();
  return p;
}

// An unknown kind, such as 9, returns false and leaves the model unchanged. configurePrinter
// ignores the result, so the previous model stays.
bool modelForKind(int kind, PrinterModel& model) {
  switch (kind) {
    case 1: case 10: model = PrinterModel::Bematech; return true;
    case 2: case 3: case 5: case 8: model = PrinterModel::Epson; return true;
    case 4: model = PrinterModel::Daruma; return true;
    case 6: model = PrinterModel::Diebold; return true;
    case 7: model = PrinterModel::Vox; return true;
    default: return false;
  }
}

int lineCountOf(const std::string& text) {
  const std::string t = shared::trim(text);
  char* end = nullptr;
  const long n = std::strtol(t.c_str(), &end, 10);
  // The trimmed text must be a whole number. For example, "3" and " 3 " give 3, while "" and "3x"
  // give 1.
  return t.empty() || *end != '\0' ? 1 : static_cast<int>(n);
}

// The count goes out as a low byte then a high byte. For example, 300 gives 44 and 1, and values
// above 65535 wrap.
std::string lowHigh(size_t n) { return std::string{static_cast<char>(n % 256), static_cast<char>((n / 256) % 256)}; }

fiscal::nfe::NfeDocument loadNfce(const std::string& xml) {
  fiscal::nfe::NfeDocument doc;
  std::string error;
  // A parse failure's text becomes a PosError, which run turns into the ERRO reply.
  if (!fiscal::pos::readNfce(shared::xmlStorageText(xml, true), doc, error)) throw PosError(error);
  return doc;
}

fiscal::cfe::CfeDocument loadCfe(const std::string& xml, bool cancellation) {
  fiscal::cfe::CfeDocument doc;
  std::string error;
  if (!fiscal::pos::readExtractCfe(shared::xmlStorageText(xml, true), cancellation, doc, error)) throw PosError(error);
  return doc;
}

// The extract settings of the printer set: quantities with three decimals, the QR code
// left to the bit image for kind 10.
fiscal::pos::ExtractOptions extractOptions(int columns) {
  fiscal::pos::ExtractOptions o;
  o.columns = columns;
  // The QR code stays on when nothing is configured, and it is off only for kind 10.
  o.qrCode = !setHolder() || setHolder()->extractQrCode;
  o.quantityDecimals = 3;
  return o;
}

// The comparison is exact and case-sensitive, so "sat" goes to the NFC-e side.
const char* const kSatDocument = "SAT";

}  // namespace

PrinterSet* printerSet() { return setHolder().get(); }

int32_t configurePrinter(const std::string& folder, int32_t printerKind, const std::string& portSettings) {
  return run(folder, [&] {
    if (!setHolder()) {
      setHolder() = std::make_unique<PrinterSet>();
      // The 48 columns are set only when the set is created. Kinds whose model is not changed
      // below keep whatever column count the previous configuration left.
      setHolder()->printer.settings().columns = 48;
    }
    PrinterSet& set = *setHolder();
    set.printer.deactivate();  // the port may change
    // Only the low byte is kept, so 266 is treated as kind 10.
    set.kind = printerKind & 0xFF;
    auto& s = set.printer.settings();
    modelForKind(set.kind, s.model);
    // The test uses the masked kind, so 266 also turns the printed QR code off.
    set.extractQrCode = set.kind != 10;
    s.port = portSettings;
    if (s.model == PrinterModel::Epson) s.columns = 42;
    if (s.model == PrinterModel::Diebold) s.columns = 48;
    s.cutAfterReceipt = false;
  });
}

int32_t printerLine(const std::string& folder, std::string_view ansiLine) {
  return run(folder, [&] { prepare(false).printAnsiLine(ansiLine); });
}

int32_t printerFeed(const std::string& folder, const std::string& lineCount) {
  return run(folder, [&] { prepare(false).feed(lineCountOf(lineCount)); });
}

int32_t printerCut(const std::string& folder) {
  return run(folder, [&] { prepare(false).cut(true); });
}

int32_t printerDrawer(const std::string& folder) {
  return run(folder, [&] {
    struct Deactivate {
      // The destructor runs when the lambda exits, whether normally or by a throw, so the port is
      // closed after the drawer opens or fails to open.
      ~Deactivate() {
        if (setHolder()) setHolder()->printer.deactivate();
      }
    } deactivateAfter;
    prepare(false).openDrawer();
  });
}

int32_t printerFinish(const std::string& folder) {
  return run(folder, [&] {
    // Before configuration, or with the port already closed, this still replies "OK:".
    if (setHolder() && setHolder()->printer.active()) setHolder()->printer.deactivate();
  });
}

std::string qrCommandBytes(std::string_view content, const std::string& brand) {
  const size_t n = content.size();
  const std::string data(content);
  // Brand names must match exactly in upper case. An unknown brand gives empty bytes, and
  // printerQrCommand then replies a bare "OK:".
  if (brand == "DARUMA")
    return std::string("\x1B\x6A\x31\x1B\x81", 5) + static_cast<char>((n % 256 + 2) % 256) +
           static_cast<char>((n / 256) % 256) + "\x04\x4D" + data;
  if (brand == "ELGIN")
    return std::string("\x1D\x28\x6B\x04\x00\x31\x41\x32\x00", 9) + std::string("\x1D\x28\x6B\x03\x00\x31\x43\x04", 8) +
           std::string("\x1D\x28\x6B\x03\x00\x31\x45\x30", 8) + std::string("\x1D\x28\x6B", 3) + lowHigh(n + 3) +
           "\x31\x50\x30" + data + std::string("\x1D\x28\x6B\x03\x00\x31\x51\x30", 8);
  // The two length bytes come from lowHigh of the content size.
  if (brand == "BEMATECH") return std::string("\x1D\x6B\x51\x01\x00\x00\x01", 7) + lowHigh(n) + data;
  return {};
}

int32_t printerQrCommand(const std::string& folder, std::string_view ansiContent, const std::string& brand) {
  // A write failure is the only way to get -1, and it leaves no ERRO text.
  shared::clearCommandFiles(folder);
  // The command bytes go back as they are: the reply file is Windows-1252 already.
  return shared::writeCommandReply(folder, "OK:" + qrCommandBytes(ansiContent, brand)) ? 0 : -1;
}

int32_t printNfceDanfe(const std::string& folder, const std::string& xml) {
  return run(folder, [&] {
    // An empty text is refused before any parsing or port activation.
    if (xml.empty()) throw PosError("XML informado não tem conteúdo");
    const fiscal::nfe::NfeDocument doc = loadNfce(xml);
    fiscal::pos::PosPrinter& p = prepare(true);
    p.print(fiscal::pos::buildNfceDanfe(doc, {p.columns(), false, false}));
    // Two extra lines are fed after the DANFE.
    p.feed(2);
  });
}

int32_t pdfNfceDanfe(const std::string& folder, const std::string& xml) {
  return run(folder, [&] {
    if (xml.empty()) throw PosError("XML informado não tem conteúdo");
    const fiscal::nfe::NfeDocument doc = loadNfce(xml);
    // Without configuration the PDF is still produced, using 48 columns.
    const int columns = setHolder() ? setHolder()->printer.columns() : 48;
    std::string error;
    const std::string path = shared::pathWithDelimiter(pdfFolder()) + doc.accessKey() + "-nfce.pdf";
    if (!fiscal::pos::writeReceiptPdf(fiscal::pos::buildNfceDanfe(doc, {columns, false, false}), path, error))
      throw PosError(error);
  });
}

int32_t printNfceCancellation(const std::string& folder, const std::string& saleXml,
                              const std::string& cancellationXml) {
  return run(folder, [&] {
    // Only the sale text is checked for emptiness. Errors from the cancellation text come from its
    // reader's message.
    if (saleXml.empty()) throw PosError("O XML fornecido tem 0 (zero) bytes.");
    const fiscal::nfe::NfeDocument doc = loadNfce(saleXml);
    fiscal::nfe::Event event;
    std::string error;
    if (!fiscal::pos::readCancellationEvent(shared::xmlStorageText(cancellationXml, true), event, error))
      throw PosError(error);
    fiscal::pos::PosPrinter& p = prepare(true);
    p.print(fiscal::pos::buildCancellationPrint(doc, event, p.columns()));
  });
}

int32_t printCfeExtract(const std::string& folder, const std::string& xml) {
  return run(folder, [&] {
    if (xml.empty()) throw PosError("XML informado não tem conteúdo");
    const fiscal::cfe::CfeDocument sale = loadCfe(xml, false);
    // configured() throws here before anything is printed. A raster is needed only for kind 10,
    // where extractQrCode is false.
    const bool rasterQr = !configured().extractQrCode;
    std::string raster, error;
    // The bit image is built before the port opens, so bad QR content fails without printing
    // anything.
    if (rasterQr && !fiscal::pos::rasterQrText(fiscal::pos::cfeQrContent(sale), raster, error)) throw PosError(error);
    fiscal::pos::PosPrinter& p = prepare(true);
    p.print(fiscal::pos::buildCfeExtract(sale, extractOptions(p.columns())));
    if (rasterQr) p.send(raster);  // bit-image bytes, sent as they are
  });
}

int32_t pdfCfeExtract(const std::string& folder, const std::string& xml) {
  return run(folder, [&] {
    if (xml.empty()) throw PosError("XML informado não tem conteúdo");
    const fiscal::cfe::CfeDocument sale = loadCfe(xml, false);
    fiscal::pos::ExtractOptions o = extractOptions(setHolder() ? setHolder()->printer.columns() : 48);
    o.qrCode = true;  // a PDF has no printer whose QR code is left out
    // The file name is fixed, so every call writes to the same path.
    const std::string path = shared::pathWithDelimiter(pdfFolder()) + "sat.pdf";
    std::string error;
    if (!fiscal::pos::writeReceiptPdf(fiscal::pos::buildCfeExtract(sale, o), path, error)) throw PosError(error);
  });
}

int32_t printCfeCancellation(const std::string& folder, const std::string& saleXml,
                             const std::string& cancellationXml) {
  return run(folder, [&] {
    if (saleXml.empty()) throw PosError("O XML fornecido tem 0 (zero) bytes.");
    const fiscal::cfe::CfeDocument sale = loadCfe(saleXml, false);
    const fiscal::cfe::CfeDocument cancellation = loadCfe(cancellationXml, true);
    // Unlike the PDF forms, this export needs a configured printer to take its column count.
    const int columns = configured().printer.columns();
    fiscal::pos::Receipt receipt(columns);
    std::string error;
    // The builder fills the receipt passed in. On failure, its error text becomes the reply.
    if (!fiscal::pos::buildCfeCancellationExtract(sale, cancellation, extractOptions(columns), receipt, error))
      throw PosError(error);
    prepare(true).print(receipt);
  });
}

int32_t printSaleExtract(const std::string& folder, const std::string& documentKind, const std::string& xml) {
  return documentKind == kSatDocument ? printCfeExtract(folder, xml) : printNfceDanfe(folder, xml);
}

int32_t pdfSaleExtract(const std::string& folder, const std::string& documentKind, const std::string& xml) {
  return documentKind == kSatDocument ? pdfCfeExtract(folder, xml) : pdfNfceDanfe(folder, xml);
}

int32_t printCancellationExtract(const std::string& folder, const std::string& documentKind,
                                 const std::string& saleXml, const std::string& cancellationXml) {
  return documentKind == kSatDocument ? printCfeCancellation(folder, saleXml, cancellationXml)
                                      : printNfceCancellation(folder, saleXml, cancellationXml);
}

std::string pdfFolder() {
  // An empty PastaPDF value counts as absent.
  if (auto v = platform::settingsRead(platform::RootKey::CurrentUser, "Software\\Orlentis\\Kestrun", "PastaPDF");
      v && !v->empty())
    return *v;
#ifdef _WIN32
  return "C:\\ECF";
#else
  const char* home = std::getenv("HOME");
  // With HOME unset or empty, the path becomes "./ECF", relative to the current directory.
  return std::string(home && *home ? home : ".") + "/ECF";
#endif
}

}  // namespace device
