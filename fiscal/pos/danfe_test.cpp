// The DANFE NFC-e and the cancellation print from documents issued and authorised by our
// own code, read back by the emulator, and as PDF.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <unistd.h>

#include "fiscal/nfe/sample.h"
#include "fiscal/nfe/xml_io.h"
#include "fiscal/pos/danfe_nfce.h"
#include "fiscal/pos/escpos_writer.h"
#include "fiscal/pos/event_print.h"
#include "fiscal/pos/pdf_receipt.h"
#include "sim/pos/escpos_interpreter.h"
#include "sim/pos/testing/authorised_nfce.h"

namespace fiscal::pos {
namespace {

using sim::pos::testing::AuthorisedNfce;

// Authorises the sample once; every test shares the same result through the static.
const AuthorisedNfce& authorised() {
  static const AuthorisedNfce a = sim::pos::testing::authoriseSampleNfce();
  return a;
}

nfe::NfeDocument loaded(const std::string& xml) {
  nfe::NfeDocument doc;
  std::string error;
  // EXPECT rather than ASSERT, so a failed read is reported and the default document is still
  // returned.
  EXPECT_TRUE(readNfce(xml, doc, error)) << error;
  return doc;
}

// A text without its blanks and line ends: wrapped lines and aligned columns compare as
// the texts they hold.
std::string compact(const std::string& text) {
  // Spaces and line feeds are dropped, so text split by wrapping or padding still matches.
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\n') out.push_back(c);
  return out;
}

// All the text the printer put on paper.
std::string printedText(const nfe::NfeDocument& doc, PrinterModel model, const DanfeOptions& o = {}) {
  const Dialect d(model);
  DanfeOptions options = o;
  // The caller's column count is always replaced by the model's normal width, so options passed as
  // {0, ...} are fine.
  options.columns = d.normalColumns();
  // Initialisation goes first so the interpreter selects the same code page the bytes were encoded
  // for.
  const auto paper = sim::pos::EscPosInterpreter(model).run(d.initialise() + receiptBytes(buildNfceDanfe(doc, options), d));
  // Every byte sequence sent must be a command the emulator recognises.
  EXPECT_TRUE(paper.unknown.empty());
  return paper.text();
}

TEST(DanfeNfce, AuthorisedDocumentShowsEveryDivision) {
  const AuthorisedNfce& a = authorised();
  ASSERT_TRUE(a.error.empty()) << a.error;
  const nfe::NfeDocument doc = loaded(a.nfeProc);
  const std::string text = printedText(doc, PrinterModel::Epson);
  const std::string expected[] = {
      doc.infNFe.emit.xNome, maskCnpjCpf(doc.infNFe.emit.CNPJCPF), "Documento Auxiliar da Nota Fiscal",
      "Qtde. total de itens", "Valor total R$", "FORMA PAGAMENTO", "Troco R$",
      moneyText(doc.infNFe.total.ICMSTot.vNF), "Consulte pela Chave de Acesso em", doc.infNFeSupl->urlChave,
      "CONSUMIDOR CPF: " + maskCnpjCpf(doc.infNFe.dest.CNPJCPF),
      "Protocolo de autorização: " + a.nProt, "EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO – SEM VALOR FISCAL"};
  // Both sides are compacted, since names and amounts may be wrapped across lines or padded to
  // columns.
  for (const auto& e : expected) EXPECT_NE(compact(text).find(compact(e)), std::string::npos) << e << "\n" << text;
  for (const auto& d : doc.infNFe.det) {
    EXPECT_NE(compact(text).find(compact(d.prod.cProd + d.prod.xProd)), std::string::npos) << d.prod.xProd;
    EXPECT_NE(compact(text).find(compact(moneyText(d.prod.vProd))), std::string::npos);
  }
  for (const auto& p : doc.infNFe.pag.detPag) EXPECT_NE(text.find(paymentName(p)), std::string::npos);
  // Each four-digit group of the 44-digit key is searched in the raw text, since groups are not
  // split by wrapping.
  for (size_t i = 0; i < 44; i += 4) EXPECT_NE(text.find(a.key.substr(i, 4)), std::string::npos);
  EXPECT_EQ(text.find("CONTINGÊNCIA"), std::string::npos);
}

TEST(DanfeNfce, EnvironmentContingencyAndShortForm) {
  nfe::NfeDocument doc = loaded(authorised().nfeProc);
  // Switching to production must remove the homologation warning.
  doc.infNFe.ide.tpAmb = "1";
  EXPECT_EQ(printedText(doc, PrinterModel::Bematech).find("HOMOLOGAÇÃO"), std::string::npos);

  nfe::NfeDocument offline = nfe::sampleDocument(65);
  offline.infNFe.ide.tpEmis = "9";
  std::string contingency = printedText(offline, PrinterModel::Daruma);
  EXPECT_NE(contingency.find("EMITIDA EM CONTINGÊNCIA"), std::string::npos) << contingency;
  EXPECT_NE(contingency.find("Pendente de autorização"), std::string::npos);
  // An offline contingency document has no authorisation, so no protocol line may appear.
  EXPECT_EQ(contingency.find("Protocolo"), std::string::npos);
  // the short form keeps the items in offline contingency, and leaves them out otherwise
  const std::string item = offline.infNFe.det[0].prod.xProd.substr(0, 15);
  EXPECT_NE(printedText(offline, PrinterModel::Vox, {48, false, true}).find(item), std::string::npos);
  EXPECT_EQ(printedText(doc, PrinterModel::Vox, {48, false, true}).find(item), std::string::npos);
  // The short form still prints the totals division.
  EXPECT_NE(printedText(doc, PrinterModel::Vox, {48, false, true}).find("Qtde. total de itens"), std::string::npos);
}

TEST(DanfeNfce, HundredItemsAndCharactersThePageLacks) {
  nfe::NfeDocument doc = nfe::sampleDocument(65);
  const nfe::Det first = doc.infNFe.det[0];
  doc.infNFe.det.clear();
  for (int i = 1; i <= 100; ++i) {
    nfe::Det d = first;
    d.nItem = i;
    d.prod.cProd = "P" + std::to_string(i);
    // The en dash has a plain substitute, while the euro sign and the CJK character do not on
    // Cp850 or Latin-1.
    d.prod.xProd = "Item " + std::to_string(i) + " – café € 漢";
    doc.infNFe.det.push_back(d);
  }
  for (PrinterModel m : {PrinterModel::Bematech, PrinterModel::Daruma}) {
    const std::string text = printedText(doc, m, {0, true, false});
    // Expected output of that description: the dash becomes '-', "café" survives, and the other
    // two marks become '?'.
    EXPECT_NE(text.find("P100 Item 100 - café ? ?"), std::string::npos) << text.substr(0, 2000);
    // The trailing space keeps "P1 Item 1" from matching inside "P10" or "P100".
    EXPECT_NE(text.find("P1 Item 1 "), std::string::npos);
  }
}

TEST(DanfeNfce, BadInputsAreRefusedClearly) {
  const std::string proc = authorised().nfeProc;
  nfe::NfeDocument nfe55 = nfe::sampleDocument(55);
  struct Case { std::string name, xml, error; };
  const Case cases[] = {
      {"empty", "", "não tem conteúdo"},
      {"blank", "  \r\n", "não tem conteúdo"},
      {"not XML", "isto não é XML", "inválido"},
      {"other XML", "<CFe><infCFe/></CFe>", "inválido"},
      {"truncated", proc.substr(0, proc.size() / 2), "inválido"},
      {"model 55", nfe::writeNfeXml(nfe55), "não é de uma NFC-e"},
  };
  for (const auto& c : cases) {
    nfe::NfeDocument doc;
    std::string error;
    EXPECT_FALSE(readNfce(c.xml, doc, error)) << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }
  nfe::Event event;
  std::string error;
  EXPECT_FALSE(readCancellationEvent("", event, error));
  // An authorised nfeProc is not a cancellation event and must be refused.
  EXPECT_FALSE(readCancellationEvent(proc, event, error));
}

TEST(DanfeNfce, CancellationPrint) {
  const AuthorisedNfce& a = authorised();
  ASSERT_TRUE(a.error.empty()) << a.error;
  nfe::Event event;
  std::string error;
  ASSERT_TRUE(readCancellationEvent(a.cancellation, event, error)) << error;
  const Dialect d(PrinterModel::Diebold);
  const auto paper = sim::pos::EscPosInterpreter(PrinterModel::Diebold)
                         .run(receiptBytes(buildCancellationPrint(loaded(a.nfeProc), event, 48), d));
  const std::string text = paper.text();
  // Both protocols must appear, the authorisation's and the cancellation event's, along with the
  // justification text.
  for (const std::string& e : {std::string("CANCELAMENTO DE NFC-e"), a.nProt, event.result.nProt,
                               std::string("Erro na digitação da quantidade do item")})
    EXPECT_NE(compact(text).find(compact(e)), std::string::npos) << e << "\n" << text;
}

TEST(DanfeNfce, PdfCarriesKeyTotalsAndItemsAsText) {
  const AuthorisedNfce& a = authorised();
  ASSERT_TRUE(a.error.empty()) << a.error;
  const nfe::NfeDocument doc = loaded(a.nfeProc);
  const std::string pdf =
      (std::filesystem::temp_directory_path() / ("danfe_test_" + std::to_string(::getpid()) + ".pdf")).string();
  std::string error, out;
  ASSERT_TRUE(writeReceiptPdf(buildNfceDanfe(doc, {48, false, false}), pdf, error)) << error;
  ASSERT_EQ(net::testing::runCommand("pdftotext -layout '" + pdf + "' -", out), 0) << out;
  // Only the first line of the grouped key is checked, since the PDF lays the key on two lines
  // like the receipt.
  EXPECT_NE(out.find(keyInGroups(a.key).substr(0, 29)), std::string::npos) << out;
  EXPECT_NE(out.find(moneyText(doc.infNFe.total.ICMSTot.vNF)), std::string::npos);
  EXPECT_NE(out.find(doc.infNFe.det[0].prod.cProd), std::string::npos);
  std::string info;
  ASSERT_EQ(net::testing::runCommand("pdfinfo '" + pdf + "'", info), 0) << info;
  EXPECT_NE(info.find("226.77"), std::string::npos) << info;  // 80 mm wide
  ASSERT_EQ(net::testing::runCommand("pdftoppm -r 100 -png -singlefile '" + pdf + "' '" + pdf + "'", out), 0) << out;
  // A rendered page above 5000 bytes shows that the PDF rasterises to more than a blank page.
  EXPECT_GT(std::filesystem::file_size(pdf + ".png"), 5000u);
  std::remove(pdf.c_str());
  std::remove((pdf + ".png").c_str());
}

}  // namespace
}  // namespace fiscal::pos
