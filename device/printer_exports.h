// The receipt-printer family of Kestrun (impDll… exports): the printer set kept from
// impDllConfigura, and each operation with its "OK:" / "ERRO: " reply in the folder.
// Texts are UTF-8 except where "ansi" says the caller's Windows-1252 bytes are kept as
// they are (free lines and QR contents may carry printer commands).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fiscal/pos/pos_printer.h"

namespace device {

// The printer set: the printer and the kind code of the last impDllConfigura.
struct PrinterSet {
  fiscal::pos::PosPrinter printer;
  int kind = 0;
  bool extractQrCode = true;  // false for kind 10: the QR code goes out as a bit image
};

// nullptr before the first impDllConfigura.
PrinterSet* printerSet();

int32_t configurePrinter(const std::string& folder, int32_t printerKind, const std::string& portSettings);
int32_t printerLine(const std::string& folder, std::string_view ansiLine);
int32_t printerFeed(const std::string& folder, const std::string& lineCount);
int32_t printerCut(const std::string& folder);
int32_t printerDrawer(const std::string& folder);
int32_t printerQrCommand(const std::string& folder, std::string_view ansiContent, const std::string& brand);
int32_t printerFinish(const std::string& folder);

// The NFC-e side of the extract exports: the DANFE printed, the DANFE as PDF in the PDF
// folder, the cancellation printed. xml texts in the storage form.
int32_t printNfceDanfe(const std::string& folder, const std::string& xml);
int32_t pdfNfceDanfe(const std::string& folder, const std::string& xml);
int32_t printNfceCancellation(const std::string& folder, const std::string& saleXml, const std::string& cancellationXml);

// The CF-e side: the sale extract printed (for printer kind 10 followed by its QR code as
// a bit image), the sale extract as "sat.pdf" in the PDF folder, the cancellation extract
// printed. xml texts in the storage form.
int32_t printCfeExtract(const std::string& folder, const std::string& xml);
int32_t pdfCfeExtract(const std::string& folder, const std::string& xml);
int32_t printCfeCancellation(const std::string& folder, const std::string& saleXml, const std::string& cancellationXml);

// The extract exports: documentKind "SAT" chooses the CF-e side, any other text the NFC-e
// side. The PDF form of the cancellation prints it, as the printed form does.
int32_t printSaleExtract(const std::string& folder, const std::string& documentKind, const std::string& xml);
int32_t pdfSaleExtract(const std::string& folder, const std::string& documentKind, const std::string& xml);
int32_t printCancellationExtract(const std::string& folder, const std::string& documentKind,
                                 const std::string& saleXml, const std::string& cancellationXml);

// The printer command of impDllGeraQrCode (empty for an unknown brand).
std::string qrCommandBytes(std::string_view content, const std::string& brand);
// The folder PDFs are written to: the "PastaPDF" value of Software\Orlentis\Kestrun in
// the user's settings, else C:\ECF on Windows and $HOME/ECF elsewhere.
std::string pdfFolder();

}  // namespace device
