// The receipt-printer exports: replies, the state kept from impDllConfigura, the QR-code
// commands byte for byte, and the DANFE of an NFC-e authorised by our own code printed
// through them on the emulated printer of each command set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "device/printer_exports.h"
#include "fiscal/cfe/cfe_reader.h"
#include "fiscal/cfe/cfe_xml.h"
#include "fiscal/pos/danfe_nfce.h"
#include "kestrun.h"
#include "shared/encoding.h"
#include "shared/files.h"
#include "platform/platform.h"
#include "shared/fiscal_text.h"
#include "sim/pos/paper_png.h"
#include "sim/pos/qr_reader.h"
#include "sim/pos/printer_sink.h"
#include "sim/pos/testing/authorised_nfce.h"
#include "sim/pos/testing/signed_cfe.h"

namespace device {
namespace {

using fiscal::pos::PrinterModel;

class PrinterExports : public ::testing::Test {
protected:
  void SetUp() override {
    // The folder name carries the process id, so test processes running side by side never share a
    // reply file. The trailing '/' is needed because file names are appended to the folder
    // directly, as in replyBytes.
    folder_ = (std::filesystem::temp_directory_path() / ("kestrun_printer_" + std::to_string(::getpid()))).string() + "/";
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    // printerFinish runs while the folder still exists, before remove_all deletes it together with
    // everything the test wrote there.
    printerFinish(folder_);
    std::filesystem::remove_all(folder_);
  }
  // The reply file's bytes (Windows-1252).
  std::string replyBytes() {
    std::string bytes;
    // Whether the read succeeds is not checked, so a missing reply shows up as a failed comparison
    // against whatever bytes holds.
    shared::readFileBytes(folder_ + "FISCMD.RET", bytes);
    return bytes;
  }
  // Converted to UTF-8 so that expectations written in this source, such as "não", compare
  // directly with the Windows-1252 reply.
  std::string reply() { return shared::cp1252ToUtf8(replyBytes()); }
  // An emulated printer of the model on loopback, configured through impDllConfigura.
  std::unique_ptr<sim::pos::PrinterSink> printerOf(PrinterModel model, int kind) {
    auto sink = std::make_unique<sim::pos::PrinterSink>(model);
    std::string error;
    // Port 0 lets the system pick a free loopback port; start returns that port, or a non-positive
    // value with the reason in error.
    const int port = sink->start(0, error);
    EXPECT_GT(port, 0) << error;
    // The reply is streamed only when the check fails, so a configuration error shows the export's
    // own message.
    EXPECT_EQ(configurePrinter(folder_, kind, "TCP:127.0.0.1:" + std::to_string(port)), 0) << reply();
    EXPECT_EQ(reply(), "OK:");
    // The sink is returned by pointer so the test can stop it and read its paper after the exports
    // have run.
    return sink;
  }
  std::string folder_;
};

// No printer is configured here: impDllGeraQrCode only writes the command bytes into the reply
// after "OK:", and the test compares them as raw bytes.
TEST_F(PrinterExports, QrCodeCommandsByteForByte) {
  const std::string ten = "0123456789";
  // Each brand gets a short content and a long one, so its expected header is checked for both
  // sizes.
  const std::string big(300, 'x');
  struct Case { std::string content, brand, expected; };
  const Case cases[] = {
      {ten, "BEMATECH", std::string("\x1D\x6B\x51\x01\x00\x00\x01\x0A\x00", 9) + ten},
      {big, "BEMATECH", std::string("\x1D\x6B\x51\x01\x00\x00\x01\x2C\x01", 9) + big},
      {ten, "DARUMA", std::string("\x1B\x6A\x31\x1B\x81\x0C\x00\x04\x4D", 9) + ten},
      {big, "DARUMA", std::string("\x1B\x6A\x31\x1B\x81\x2E\x01\x04\x4D", 9) + big},
      {"ABC", "ELGIN",
       std::string("\x1D\x28\x6B\x04\x00\x31\x41\x32\x00\x1D\x28\x6B\x03\x00\x31\x43\x04"
                   "\x1D\x28\x6B\x03\x00\x31\x45\x30\x1D\x28\x6B\x06\x00\x31\x50\x30\x41\x42\x43"
                   "\x1D\x28\x6B\x03\x00\x31\x51\x30", 44)},
      {big, "ELGIN",
       std::string("\x1D\x28\x6B\x04\x00\x31\x41\x32\x00\x1D\x28\x6B\x03\x00\x31\x43\x04"
                   "\x1D\x28\x6B\x03\x00\x31\x45\x30\x1D\x28\x6B\x2F\x01\x31\x50\x30", 33) + big +
           std::string("\x1D\x28\x6B\x03\x00\x31\x51\x30", 8)},
      {ten, "Daruma", ""},
      {ten, "EPSON", ""},
      {"Pre\xE7o", "BEMATECH", std::string("\x1D\x6B\x51\x01\x00\x00\x01\x05\x00Pre\xE7o", 14)},
  };
  for (const auto& c : cases) {
    // The brand comparison is case-sensitive: "Daruma" gives an empty command while "DARUMA" does
    // not, and an unknown brand such as "EPSON" also returns 0 with just "OK:". The Windows-1252
    // byte in "Pre\xE7o" passes through unchanged.
    ASSERT_EQ(impDllGeraQrCode(folder_.c_str(), c.content.c_str(), c.brand.c_str()), 0) << c.brand;
    EXPECT_EQ(replyBytes(), "OK:" + c.expected) << c.brand << " " << c.content.size();
  }
}

TEST_F(PrinterExports, BeforeConfigurationNothingPrints) {
  // The printer set lives for the whole process and survives TearDown, so if an earlier test
  // configured one this case cannot be reproduced.
  if (printerSet()) GTEST_SKIP() << "a printer set already exists in this process";
  EXPECT_EQ(impDllImprimirLinha(folder_.c_str(), "linha"), -1);
  // rfind with a start position of 0 can match only at the beginning, so this checks that the
  // reply starts with "ERRO: ".
  EXPECT_EQ(reply().rfind("ERRO: ", 0), 0u) << reply();
  EXPECT_EQ(impDllCortarPapel(folder_.c_str()), -1);
  // Finishing without a configured printer still succeeds and answers "OK:".
  EXPECT_EQ(impDllFinaliza(folder_.c_str()), 0);
  EXPECT_EQ(reply(), "OK:");
}

// Maps each kind to a model, a column count and QR extraction. Kind 0x107 keeps only its low byte
// (0x107 & 0xFF = 7) and selects the Vox model. Kind 10 is the only one that turns QR extraction
// off, and an unknown kind such as 99 falls back to the Bematech model with 48 columns.
TEST_F(PrinterExports, KindsSelectModelsAndColumns) {
  struct Case { int kind; PrinterModel model; int columns; bool extractQr; };
  const Case cases[] = {
      {1, PrinterModel::Bematech, 42, true},  {3, PrinterModel::Epson, 42, true},
      {8, PrinterModel::Epson, 42, true},     {6, PrinterModel::Diebold, 48, true},
      {4, PrinterModel::Daruma, 48, true},    {0x107, PrinterModel::Vox, 48, true},
      {10, PrinterModel::Bematech, 48, false}, {99, PrinterModel::Bematech, 48, true},
  };
  // An initial configuration on a serial port, so that each case below replaces an existing set
  // rather than creating the first one.
  ASSERT_EQ(impDllConfigura(folder_.c_str(), 2, "COM9"), 0);
  for (const auto& c : cases) {
    ASSERT_EQ(impDllConfigura(folder_.c_str(), c.kind, "TCP:127.0.0.1:9100"), 0) << c.kind;
    EXPECT_EQ(reply(), "OK:");
    const PrinterSet* set = printerSet();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->kind, c.kind & 0xFF);
    EXPECT_EQ(set->printer.settings().model, c.model) << c.kind;
    EXPECT_EQ(set->printer.columns(), c.columns) << c.kind;
    EXPECT_EQ(set->extractQrCode, c.extractQr) << c.kind;
    EXPECT_EQ(set->printer.settings().port, "TCP:127.0.0.1:9100");
    // No kind turns on cutting after a receipt; cuts come only from explicit calls.
    EXPECT_FALSE(set->printer.settings().cutAfterReceipt);
  }
}

TEST_F(PrinterExports, LinesFeedsCutAndDrawerReachThePrinter) {
  auto sink = printerOf(PrinterModel::Epson, 3);
  // A caller's own command (here bold on, a word, bold off) goes out unchanged.
  const std::string command = "\x1B\x45\x01NEGRITO\x1B\x45\x30\n";
  // The literal is split after "\xE9" because otherwise the hex escape would also consume the 'd'
  // that follows it.
  EXPECT_EQ(impDllImprimirLinha(folder_.c_str(), "Cr\xE9" "dito \x80 5"), 0) << reply();  // "Crédito € 5"
  EXPECT_EQ(impDllImprimirLinha(folder_.c_str(), command.c_str()), 0) << reply();
  // A count that is not a number still returns 0 and feeds one line, as the expected text below
  // shows: one feed here, then three.
  EXPECT_EQ(impDllPularLinhas(folder_.c_str(), "abc"), 0);
  EXPECT_EQ(impDllPularLinhas(folder_.c_str(), "3"), 0);
  EXPECT_EQ(impDllCortarPapel(folder_.c_str()), 0);
  // The printer is still active after a cut; opening the drawer is what deactivates it.
  EXPECT_TRUE(printerSet()->printer.active());
  EXPECT_EQ(impDllAbrirGaveta(folder_.c_str()), 0) << reply();
  EXPECT_EQ(reply(), "OK:");
  EXPECT_FALSE(printerSet()->printer.active());
  EXPECT_EQ(impDllFinaliza(folder_.c_str()), 0);  // already inactive: nothing changes
  EXPECT_EQ(reply(), "OK:");
  sink->stop();
  const auto paper = sink->paper();
  EXPECT_TRUE(paper.unknown.empty());
  // "Crédito € 5" arrives correctly, so the Windows-1252 input reached the printer in a code page
  // the emulated model decodes.
  EXPECT_EQ(paper.text(), "Crédito € 5\nNEGRITO\n\n\n\n\n");  // the lines, then 1 + 3 feeds
  ASSERT_GE(paper.items.size(), 2u);
  // The second printed item is bold, which shows the caller's own bold-on and bold-off bytes
  // reached the printer unchanged.
  EXPECT_TRUE(std::get<sim::pos::PaperText>(paper.items[1]).bold);
  EXPECT_FALSE(std::get<sim::pos::PaperText>(paper.items[0]).bold);
  EXPECT_EQ(paper.drawerPulses, 1);
  int cuts = 0;
  // Exactly one cut: neither the drawer pulse nor Finaliza adds a cut of its own.
  for (const auto& i : paper.items) cuts += std::holds_alternative<sim::pos::PaperCut>(i);
  EXPECT_EQ(cuts, 1);
}

// Nothing listens on loopback port 1, so configuration, which does not connect, succeeds, while
// the first print fails.
TEST_F(PrinterExports, PrinterThatDoesNotAnswerIsAnErrorAndTheDrawerStillDeactivates) {
  ASSERT_EQ(impDllConfigura(folder_.c_str(), 1, "TCP:127.0.0.1:1"), 0);
  EXPECT_EQ(impDllImprimirLinha(folder_.c_str(), "x"), -1);
  EXPECT_NE(reply().find("ERRO: Impressora de rede não responde"), std::string::npos) << reply();
  // The drawer call fails too, yet the set still ends up inactive.
  EXPECT_EQ(impDllAbrirGaveta(folder_.c_str()), -1);
  EXPECT_FALSE(printerSet()->printer.active());
}

TEST_F(PrinterExports, ExtractErrorsOfTheNfceSide) {
  auto sink = printerOf(PrinterModel::Bematech, 1);
  // An empty DANFE XML and an empty NFC-e in a cancellation are reported with different messages,
  // and a CF-e root is rejected as well.
  EXPECT_EQ(printNfceDanfe(folder_, ""), -1);
  EXPECT_EQ(reply(), "ERRO: XML informado não tem conteúdo");
  EXPECT_EQ(printNfceCancellation(folder_, "", "<x/>"), -1);
  EXPECT_EQ(reply(), "ERRO: O XML fornecido tem 0 (zero) bytes.");
  EXPECT_EQ(printNfceDanfe(folder_, "<CFe/>"), -1);
  EXPECT_EQ(reply().rfind("ERRO: ", 0), 0u);
  sink->stop();
  // Every error is found before anything is sent, so the sink receives no bytes at all.
  EXPECT_TRUE(sink->bytes().empty());
}

TEST_F(PrinterExports, AuthorisedNfceOnEveryCommandSet) {
  const auto a = sim::pos::testing::authoriseSampleNfce(4321);
  ASSERT_TRUE(a.error.empty()) << a.error;
  ASSERT_FALSE(a.qrCode.empty());
  // The exports take the stored form of the authorised nfeProc.
  const std::string stored = shared::xmlStorageText(a.nfeProc, false);
  std::string groups;
  // The 44-digit key becomes 11 groups of 4 separated by single spaces, 54 characters in all.
  // substr(0, 29) holds the first six groups and substr(30) the last five, after the space at
  // index 29, so each half is found even if the printed key breaks between those two groups.
  for (size_t i = 0; i < 44; i += 4) groups += a.key.substr(i, 4) + (i < 40 ? " " : "");
  struct Case { PrinterModel model; int kind; };
  // Kind 2 is not in the configuration table above, but here it is expected to drive the Epson
  // model.
  for (const Case c : {Case{PrinterModel::Bematech, 1}, Case{PrinterModel::Epson, 2}, Case{PrinterModel::Daruma, 4},
                       Case{PrinterModel::Diebold, 6}, Case{PrinterModel::Vox, 7}}) {
    SCOPED_TRACE(fiscal::pos::modelName(c.model));
    auto sink = printerOf(c.model, c.kind);
    ASSERT_EQ(printNfceDanfe(folder_, stored), 0) << reply();
    ASSERT_EQ(printNfceCancellation(folder_, stored, shared::xmlStorageText(a.cancellation, false)), 0) << reply();
    // The job is finished before the sink stops, so paper() holds the whole DANFE and its
    // cancellation.
    ASSERT_EQ(printerFinish(folder_), 0);
    sink->stop();
    const auto paper = sink->paper();
    // front() is evaluated only when the expectation fails, which is when unknown is not empty.
    EXPECT_TRUE(paper.unknown.empty()) << paper.unknown.front();
    const std::string text = paper.text();
    for (const std::string& e : {std::string("Documento Auxiliar da Nota Fiscal"), std::string("Valor total R$"),
                                 std::string("Troco R$"), groups.substr(0, 29), groups.substr(30),
                                 "Protocolo de autorização: " + a.nProt, std::string("CANCELAMENTO DE NFC-e"),
                                 std::string("https://www.homologacao.nfce.fazenda.sp.go")})
      EXPECT_NE(text.find(e), std::string::npos) << e << "\n" << text;
    // Only one QR code is expected on the paper for both documents, and it must match the
    // authorised one byte for byte.
    ASSERT_EQ(paper.qrData().size(), 1u);
    EXPECT_EQ(paper.qrData()[0], a.qrCode);  // byte for byte
    // The paper as the consumer gets it; ORL_POS_PNG_FOLDER keeps a copy for a person to see.
    const char* keep = std::getenv("ORL_POS_PNG_FOLDER");
    // Without the environment variable the PNG goes to the test folder, which TearDown deletes.
    const std::string png = (keep ? std::string(keep) + "/" : folder_) + "danfe-" + fiscal::pos::modelName(c.model) + ".png";
    std::string error;
    ASSERT_TRUE(sim::pos::writePaperPng(paper, fiscal::pos::Dialect(c.model).normalColumns(), png, error)) << error;
    // A file of more than 10000 bytes is taken as evidence that a real image of the paper was
    // rendered.
    EXPECT_GT(std::filesystem::file_size(png), 10000u);
  }
}

TEST_F(PrinterExports, NfcePdfGoesToThePdfFolder) {
  const auto a = sim::pos::testing::authoriseSampleNfce(4322);
  ASSERT_TRUE(a.error.empty()) << a.error;
  ::setenv("ORL_USER_SETTINGS", (folder_ + "registry.ini").c_str(), 1);
  ASSERT_TRUE(platform::settingsWrite(platform::RootKey::CurrentUser, "Software\\Orlentis\\Kestrun", "PastaPDF", folder_));
  EXPECT_EQ(pdfFolder(), folder_);
  ASSERT_EQ(pdfNfceDanfe(folder_, shared::xmlStorageText(a.nfeProc, false)), 0) << reply();
  // The PDF is named after the access key, with "-nfce.pdf" appended.
  EXPECT_TRUE(std::filesystem::file_size(folder_ + a.key + "-nfce.pdf") > 1000);
  ::unsetenv("ORL_USER_SETTINGS");
}

// The CF-e signed by the emulated unit, in the storage form the exports take (Windows-1252).
const sim::pos::testing::SignedCfe& signedCfe() {
  // A function-local static, so the sample CF-e is signed only once per process and shared by
  // every CF-e test.
  static const sim::pos::testing::SignedCfe c = sim::pos::testing::signSampleCfe();
  return c;
}
// The C exports take Windows-1252 text, so the UTF-8 storage form is converted before it is passed
// in.
std::string ansiStored(const std::string& xml) { return shared::utf8ToCp1252(shared::xmlStorageText(xml, false)); }

// A text without its blanks and line ends: wrapped lines compare as the texts they hold.
std::string compact(const std::string& text) {
  // For example "Pasta\n Dental" becomes "PastaDental", so a phrase still matches after the
  // printer has wrapped it.
  std::string out;
  for (char ch : text)
    if (ch != ' ' && ch != '\n') out.push_back(ch);
  return out;
}

// The CODE-128 contents, in the order they appear on the paper.
std::vector<std::string> barcodes(const sim::pos::Paper& paper) {
  std::vector<std::string> out;
  for (const auto& i : paper.items)
    if (const auto* b = std::get_if<sim::pos::PaperBarcode>(&i)) out.push_back(b->data);
  return out;
}

void keepPng(const sim::pos::Paper& paper, PrinterModel model, const std::string& name, const std::string& folder) {
  const char* keep = std::getenv("ORL_POS_PNG_FOLDER");
  const std::string png = (keep ? std::string(keep) + "/" : folder) + name + "-" + fiscal::pos::modelName(model) + ".png";
  std::string error;
  ASSERT_TRUE(sim::pos::writePaperPng(paper, fiscal::pos::Dialect(model).normalColumns(), png, error)) << error;
  EXPECT_GT(std::filesystem::file_size(png), 10000u);
}

// Prints a sale extract, a cancellation extract, and the PDF cancellation export with an empty
// last argument; the expected QR codes and barcodes show that all three reached the paper.
TEST_F(PrinterExports, CfeSaleAndCancellationOnEveryCommandSet) {
  const auto& c = signedCfe();
  ASSERT_TRUE(c.error.empty()) << c.error;
  // Both documents are passed in the Windows-1252 storage form, as a caller of the C exports would
  // pass them.
  const std::string sale = ansiStored(c.saleXml), cancellation = ansiStored(c.cancellationXml);
  const std::string saleGroups = fiscal::pos::keyInGroups(c.saleKey);
  const std::string cancelGroups = fiscal::pos::keyInGroups(c.cancellationKey);
  struct Case { PrinterModel model; int kind; };
  for (const Case k : {Case{PrinterModel::Bematech, 1}, Case{PrinterModel::Epson, 2}, Case{PrinterModel::Daruma, 4},
                       Case{PrinterModel::Diebold, 6}, Case{PrinterModel::Vox, 7}}) {
    SCOPED_TRACE(fiscal::pos::modelName(k.model));
    auto sink = printerOf(k.model, k.kind);
    ASSERT_EQ(impDllExtratoVenda(folder_.c_str(), "SAT", sale.c_str()), 0) << reply();
    EXPECT_EQ(reply(), "OK:");
    ASSERT_EQ(impDllExtratoCance(folder_.c_str(), "SAT", sale.c_str(), cancellation.c_str()), 0) << reply();
    ASSERT_EQ(impDllPdfExtratoCance(folder_.c_str(), "SAT", sale.c_str(), cancellation.c_str(), ""), 0) << reply();
    ASSERT_EQ(printerFinish(folder_), 0);
    sink->stop();
    const auto paper = sink->paper();
    EXPECT_TRUE(paper.unknown.empty()) << paper.unknown.front();
    const std::string text = paper.text();
    for (const std::string& e :
         {std::string("LOJA DE TESTE DO SAT LTDA"), std::string("CNPJ 08.723.218/0001-86 IE 111111111111 IM 123123"),
          std::string("Extrato No. 000001"), std::string("Extrato No. 000002"),
          std::string("CUPOM FISCAL ELETRÔNICO - SAT"), std::string("= T E S T E ="),
          std::string("CPF/CNPJ do Consumidor: 111.444.777-35"), std::string("001 789554423356 1,000 cx X 2,59 (0,70)"),
          std::string("Pasta Dental"), std::string("Solução bucal antisséptica"), std::string("desconto"),
          std::string("Subtotal"), std::string("-0,59"), std::string("10,33"), std::string("Vale Alimentação"),
          std::string("Dinheiro"), std::string("Troco R$"), std::string("1,67"), std::string("DADOS PARA ENTREGA"),
          std::string("Destinatário: Marcos"), std::string("OBSERVAÇÕES DO CONTRIBUINTE"),
          std::string("(conforme Lei Fed.12.741/2012) R$"), std::string("SAT No. 900.004.019"),
          std::string("18/07/2015 - 15:44:23"), saleGroups.substr(0, 29), saleGroups.substr(30),
          std::string("CANCELAMENTO"), std::string("DADOS DO CUPOM FISCAL ELETRÔNICO CANCELADO"),
          std::string("DADOS DO CUPOM FISCAL ELETRÔNICO DE CANCELAMENTO"), cancelGroups.substr(0, 29),
          cancelGroups.substr(30)})
      EXPECT_NE(compact(text).find(compact(e)), std::string::npos) << e << "\n" << text;
    // The QR codes byte for byte: the sale, then the sale and the cancellation twice.
    EXPECT_EQ(paper.qrData(), (std::vector<std::string>{c.saleQr, c.saleQr, c.cancellationQr, c.saleQr,
                                                          c.cancellationQr}));
    // The keys as CODE-128 in halves of 22 digits.
    const std::string s1 = c.saleKey.substr(0, 22), s2 = c.saleKey.substr(22);
    // Each 44-digit key is split 22 + 22 for the barcodes.
    const std::string c1 = c.cancellationKey.substr(0, 22), c2 = c.cancellationKey.substr(22);
    // Ten barcodes: two for the sale extract, then four (sale and cancellation) for each of the
    // two cancellation prints.
    EXPECT_EQ(barcodes(paper), (std::vector<std::string>{s1, s2, s1, s2, c1, c2, s1, s2, c1, c2}));
    keepPng(paper, k.model, "extrato", folder_);
  }
}

// Kind 10 has QR extraction off, so the code arrives as a bitmap that is decoded from the image
// rather than as a printer QR command.
TEST_F(PrinterExports, CfeOnKind10PrintsTheQrCodeAsABitImage) {
  const auto& c = signedCfe();
  ASSERT_TRUE(c.error.empty()) << c.error;
  auto sink = printerOf(PrinterModel::Bematech, 10);
  ASSERT_EQ(impDllExtratoVenda(folder_.c_str(), "SAT", ansiStored(c.saleXml).c_str()), 0) << reply();
  ASSERT_EQ(printerFinish(folder_), 0);
  sink->stop();
  const auto paper = sink->paper();
  EXPECT_TRUE(paper.unknown.empty()) << paper.unknown.front();
  EXPECT_TRUE(paper.qrData().empty());  // not the printer's own QR code
  EXPECT_EQ(sim::pos::decodeImageQrCodes(paper), std::vector<std::string>{c.saleQr});
  EXPECT_NE(paper.text().find("TOTAL R$"), std::string::npos);
  // The image is the last item on the paper, so it is printed after the text of the extract.
  EXPECT_TRUE(std::holds_alternative<sim::pos::PaperImage>(paper.items.back()));  // after the extract
  keepPng(paper, PrinterModel::Bematech, "extrato-tipo10", folder_);

  // The cancellation extract on kind 10 goes without QR codes: the bit image follows sales only.
  auto again = printerOf(PrinterModel::Bematech, 10);
  ASSERT_EQ(impDllExtratoCance(folder_.c_str(), "SAT", ansiStored(c.saleXml).c_str(),
                               ansiStored(c.cancellationXml).c_str()),
            0)
      << reply();
  ASSERT_EQ(printerFinish(folder_), 0);
  again->stop();
  const auto cancelled = again->paper();
  EXPECT_TRUE(cancelled.qrData().empty());
  EXPECT_TRUE(sim::pos::decodeImageQrCodes(cancelled).empty());
  // The two keys, each split into two halves, make four barcodes.
  EXPECT_EQ(barcodes(cancelled).size(), 4u);
}

TEST_F(PrinterExports, CfeExtractErrors) {
  const auto& c = signedCfe();
  ASSERT_TRUE(c.error.empty()) << c.error;
  // These cases call the C++ functions directly, so they pass UTF-8 storage text rather than
  // Windows-1252.
  const std::string sale = shared::xmlStorageText(c.saleXml, false);
  const std::string cancellation = shared::xmlStorageText(c.cancellationXml, false);
  auto sink = printerOf(PrinterModel::Epson, 2);
  std::string hundred = c.saleXml;  // the sale with its item repeated to 100 items: still read
  struct Case { const char* name; std::string sale, cancellation; bool cancel; const char* error; };
  // An empty sale and a sale of only blanks give different messages, so the empty check comes
  // before the content check. An empty sale also reads differently in a cancellation than in a
  // plain extract.
  const Case cases[] = {
      {"empty", "", "", false, "ERRO: XML informado não tem conteúdo"},
      {"empty sale of a cancellation", "", cancellation, true, "ERRO: O XML fornecido tem 0 (zero) bytes."},
      {"blanks", "  \r\n", "", false, "ERRO: XML do CF-e não tem conteúdo"},
      {"an NFC-e", "<NFe><infNFe/></NFe>", "", false, "ERRO: XML do CF-e inválido"},
      {"truncated", sale.substr(0, sale.size() / 2), "", false, "ERRO: XML do CF-e inválido"},
      {"a cancellation as the sale", cancellation, "", false, "ERRO: O XML informado é de um CF-e de cancelamento"},
      {"no cancellation", sale, "", true, "ERRO: XML do CF-e de cancelamento não tem conteúdo"},
      {"the sale as the cancellation", sale, sale, true, "ERRO: O XML informado não é de um CF-e de cancelamento"},
      {"the cancellation of another sale", [&] {
         // Builds a sale whose number differs from the one the cancellation refers to, recomposing
         // the key and taking the check digit from its last character.
         fiscal::cfe::CfeDocument other;
         std::string error;
         EXPECT_TRUE(fiscal::cfe::readCfe(c.saleXml, other, error)) << error;
         other.nCFe = 7;
         other.key = fiscal::cfe::composeCfeKey(other.cUF, other.dEmi, other.emitCnpj, other.nserieSAT, other.nCFe,
                                                other.cNF);
         // The key's last character is a digit, so subtracting '0' gives its value, for example
         // '7' - '0' = 7.
         other.cDV = other.key.back() - '0';
         return fiscal::cfe::writeCfe(other);
       }(), cancellation, true, "ERRO: O CF-e de cancelamento"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const int32_t rc = k.cancel ? printCancellationExtract(folder_, "SAT", k.sale, k.cancellation)
                                : printSaleExtract(folder_, "SAT", k.sale);
    // Each case is rejected before printing; the empty sink checked below confirms it.
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(reply().rfind(k.error, 0), 0u) << reply();
  }
  sink->stop();
  EXPECT_TRUE(sink->bytes().empty());  // nothing reached the printer
}

TEST_F(PrinterExports, DocumentKindSatChoosesTheCfeSide) {
  auto sink = printerOf(PrinterModel::Epson, 2);
  struct Case { const char* kind; const char* error; };
  // Only the exact text "SAT" selects the CF-e reader; "sat" and an empty kind fall through to the
  // NFC-e reader.
  for (const Case c : {Case{"SAT", "ERRO: XML do CF-e inválido"}, Case{"NFCe", "ERRO: XML da NFC-e inválido"},
                       Case{"sat", "ERRO: XML da NFC-e inválido"}, Case{"", "ERRO: XML da NFC-e inválido"}}) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(impDllExtratoVenda(folder_.c_str(), c.kind, "<abc/>"), -1);
    EXPECT_EQ(reply().rfind(c.error, 0), 0u) << reply();
    EXPECT_EQ(impDllPdfExtratoVenda(folder_.c_str(), c.kind, "<abc/>", ""), -1);
    EXPECT_EQ(reply().rfind(c.error, 0), 0u) << reply();
  }
  // With empty XMLs the PDF cancellation reports the zero-byte message.
  EXPECT_EQ(impDllPdfExtratoCance(folder_.c_str(), "SAT", "", "", ""), -1);
  EXPECT_EQ(reply(), "ERRO: O XML fornecido tem 0 (zero) bytes.");
  sink->stop();
  EXPECT_TRUE(sink->bytes().empty());
}

TEST_F(PrinterExports, CfeWithAHundredItemsAndTextsTheCodePageLacks) {
  // The sample input is rebuilt with 100 copies of its first item and a single payment.
  auto input = sim::pos::testing::sampleCfeSaleInput();
  const auto first = input.items[0];
  input.items.clear();
  input.payments = {{"01", sim::pos::testing::cents(30000), ""}};
  for (int i = 1; i <= 100; ++i) {
    auto it = first;
    it.nItem = i;
    // Each name mixes characters missing from the printer's code page with 'º', which that code
    // page does have, plus the item's own number.
    it.xProd = "Caneta ☺ €uro “azul” nº " + std::to_string(i);
    input.items.push_back(it);
  }
  const auto c = sim::pos::testing::signSampleCfe(input);
  ASSERT_TRUE(c.error.empty()) << c.error;
  auto sink = printerOf(PrinterModel::Daruma, 4);  // ISO-8859-1: no €, no curly quotes, no ☺
  ASSERT_EQ(printSaleExtract(folder_, "SAT", shared::xmlStorageText(c.saleXml, false)), 0) << reply();
  ASSERT_EQ(printerFinish(folder_), 0);
  sink->stop();
  const auto paper = sink->paper();
  EXPECT_TRUE(paper.unknown.empty()) << paper.unknown.front();
  const std::string text = paper.text();
  // A three-digit item number still produces the usual item line.
  EXPECT_NE(text.find("100 789554423356 1,000 cx X 2,59"), std::string::npos) << text;
  EXPECT_NE(text.find("Caneta"), std::string::npos);
  // 'º' survives the conversion while '☺' is dropped, so the conversion loses only the characters
  // the code page lacks.
  EXPECT_NE(text.find("nº 100"), std::string::npos);
  EXPECT_EQ(text.find("☺"), std::string::npos);
  // One QR code for a single sale extract, even with 100 items.
  EXPECT_EQ(paper.qrData(), std::vector<std::string>{c.saleQr});
}

TEST_F(PrinterExports, CfeExtractAsSatPdfInThePdfFolder) {
  const auto& c = signedCfe();
  ASSERT_TRUE(c.error.empty()) << c.error;
  ::setenv("ORL_USER_SETTINGS", (folder_ + "registry.ini").c_str(), 1);
  ASSERT_TRUE(platform::settingsWrite(platform::RootKey::CurrentUser, "Software\\Orlentis\\Kestrun", "PastaPDF", folder_));
  // With the PDF folder set in the redirected settings, the sale extract is written as sat.pdf in
  // that folder.
  ASSERT_EQ(impDllPdfExtratoVenda(folder_.c_str(), "SAT", ansiStored(c.saleXml).c_str(), ""), 0) << reply();
  EXPECT_EQ(reply(), "OK:");
  ::unsetenv("ORL_USER_SETTINGS");
  const std::string pdf = folder_ + "sat.pdf";
  std::string out;
  // pdftotext with "-" writes the extracted text to standard output, which is captured in out.
  ASSERT_EQ(fiscal::net::testing::runCommand("pdftotext -layout '" + pdf + "' -", out), 0) << out;
  const std::string groups = fiscal::pos::keyInGroups(c.saleKey);
  for (const std::string& e : {groups.substr(0, 29), groups.substr(30), std::string("TOTAL R$"), std::string("10,33"),
                               std::string("Pasta Dental"), std::string("Fita Dental"), std::string("Troco R$")})
    EXPECT_NE(out.find(e), std::string::npos) << e << "\n" << out;
  // With -singlefile, pdftoppm appends ".png" to the output root, giving pdf + ".png".
  ASSERT_EQ(fiscal::net::testing::runCommand("pdftoppm -r 100 -png -singlefile '" + pdf + "' '" + pdf + "'", out), 0)
      << out;
  EXPECT_GT(std::filesystem::file_size(pdf + ".png"), 5000u);
  if (const char* keep = std::getenv("ORL_POS_PNG_FOLDER"))
    std::filesystem::copy_file(pdf + ".png", std::string(keep) + "/sat-pdf.png",
                               std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace device
