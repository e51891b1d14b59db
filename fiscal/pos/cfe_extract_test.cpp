// The CF-e extract: its texts, the presence rules of each block, the summarized form, the
// cancellation extract, the key's bar codes and the QR content, and the reader's refusals.
#include <gtest/gtest.h>

#include "fiscal/cfe/cfe_reader.h"
#include "fiscal/cfe/cfe_xml.h"
#include "fiscal/pos/cfe_extract.h"
#include "fiscal/pos/danfe_nfce.h"
#include "sim/pos/testing/signed_cfe.h"

namespace fiscal::pos {
namespace {

using cfe::CfeDocument;
using sim::pos::testing::cents;

// The extract example's sale with the values the unit fills in.
CfeDocument returnedSale() {
  // The sample input is completed with the fields the unit fills in when it returns the sale.
  CfeDocument d = sim::pos::testing::sampleCfeSaleInput();
  d.hasDelivery = false;
  // Item 1's discount is cleared so that the plain sale prints no "desconto"; the "item discount"
  // case sets it again.
  d.items[1].vDesc = {};
  d.cUF = 35;
  d.cNF = 513340;
  d.nserieSAT = "900004019";
  d.nCFe = 21;
  d.dEmi = "20150718";
  d.hEmi = "154423";
  d.tpAmb = 1;
  d.emitXNome = "EMPRESA";
  d.key = cfe::composeCfeKey(d.cUF, d.dEmi, d.emitCnpj, d.nserieSAT, d.nCFe, d.cNF);
  // The check digit is the last digit of the composed key.
  d.cDV = d.key.back() - '0';
  // Each vProd equals its unit price, which makes every item a quantity of one. Their sum, 10,92,
  // is the total and the single cash payment checked throughout.
  for (auto& it : d.items) {
    it.vProd = it.vUnCom;
    d.vProd += it.vProd;
  }
  d.vCFe = d.vProd;
  d.payments = {{"01", d.vCFe, ""}};
  d.assinaturaQRCODE = std::string(344, 'Q');
  return d;
}

// Spaces and line breaks are removed from both sides of a comparison, so expectations do not
// depend on wrapping or column padding.
std::string compact(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\n') out.push_back(c);
  return out;
}

bool has(const Receipt& r, const std::string& text) {
  return compact(r.plainText()).find(compact(text)) != std::string::npos;
}

TEST(CfeExtract, QrContentAndTexts) {
  CfeDocument d = returnedSale();
  // The value keeps a dot as decimal separator, and the consumer's document appears as its bare
  // digits.
  EXPECT_EQ(cfeQrContent(d), d.key + "|20150718154423|10.92|11144477735|" + d.assinaturaQRCODE);
  d.destCnpjCpf.clear();
  EXPECT_EQ(cfeQrContent(d), d.key + "|20150718154423|10.92||" + d.assinaturaQRCODE);  // the field stays
  EXPECT_EQ(satSerialText("900004019"), "900.004.019");
  EXPECT_EQ(cfeTimestampText("20100730", "160310"), "30/07/2010 - 16:03:10");
  EXPECT_EQ(keyInGroups("35150708723218000186599000040190000215133408"),
            "3515 0708 7232 1800 0186 5990 0004 0190 0002 1513 3408");
  EXPECT_EQ(cfePaymentName("10"), "Vale Alimentação");
  EXPECT_EQ(cfePaymentName("99"), "Outros");
}

// Each case changes a fresh sale and fresh options, then lists the texts that must and must not
// appear in the extract.
TEST(CfeExtract, BlocksAppearOnlyWhenTheyApply) {
  struct Case {
    const char* name;
    void (*change)(CfeDocument&, ExtractOptions&);
    std::vector<std::string> present, absent;
  } cases[] = {
      {"plain sale", [](CfeDocument&, ExtractOptions&) {},
       {"Extrato No. 000021", "CUPOM FISCAL ELETRÔNICO - SAT", "CPF/CNPJ do Consumidor: 111.444.777-35",
        "# | COD | QTD | UN | VL UN R$ | (VL TR R$)*", "001 789554423356 1,000 cx X 2,59 (0,70)", "TOTAL R$ 10,92",
        "Dinheiro 10,92", "Valor aproximado dos tributos deste cupom", "*Valor aproximado dos tributos do item",
        "SAT No. 900.004.019", "18/07/2015 - 15:44:23", "OBSERVAÇÕES DO CONTRIBUINTE"},
       {"Subtotal", "Descontos", "Acréscimos", "Troco", "DADOS PARA ENTREGA", "T E S T E", "desconto"}},
      {"item discount", [](CfeDocument& d, ExtractOptions&) { d.items[1].vDesc = cents(59); },
       {"desconto -0,59", "valor líquido 2,00", "Subtotal 10,92", "Descontos -0,59"}, {"Acréscimos"}},
      {"item surcharge and subtotal surcharge",
       [](CfeDocument& d, ExtractOptions&) {
         d.items[0].vOutro = cents(50);
         // The item surcharge gives 2,59 + 0,50 = 3,09 net; together with the subtotal surcharge
         // the sum is 0,60.
         d.vAcresSubtot = cents(10);
       },
       {"acréscimo +0,50", "valor líquido 3,09", "Acréscimos +0,60", "Subtotal"}, {"Descontos"}},
      {"change", [](CfeDocument& d, ExtractOptions&) { d.vTroco = cents(8); }, {"Troco R$ 0,08"}, {}},
      {"delivery", [](CfeDocument& d, ExtractOptions&) { d.hasDelivery = true; },
       {"DADOS PARA ENTREGA", "Endereço: R. Tabatinguera, 225, Sé, São Paulo - SP", "Destinatário: Marcos"}, {}},
      {"no consumer, no taxes, no notes",
       [](CfeDocument& d, ExtractOptions&) {
         d.destCnpjCpf.clear();
         d.vCFeLei12741 = {};
         d.infCpl.clear();
         // Item taxes are cleared too, otherwise "(0,70)" would still be printed on the item line.
         for (auto& it : d.items) it.vItem12741 = {};
       },
       {"001 789554423356 1,000 cx X 2,59"}, {"CPF/CNPJ", "Valor aproximado", "(0,70)", "OBSERVAÇÕES"}},
      {"test environment", [](CfeDocument& d, ExtractOptions&) { d.tpAmb = 2; },
       {"= T E S T E =", std::string(48, '>')}, {}},
      {"tax authority notes", [](CfeDocument& d, ExtractOptions&) { d.obsFisco = {{"", "ICMS a ser recolhido"}}; },
       {"ICMS a ser recolhido"}, {}},
      {"summarized",
       [](CfeDocument& d, ExtractOptions& o) {
         // The summarized form still prints tax authority notes, contributor notes and the tax
         // total, but no legend, items, payments or item footnote.
         o.summarized = true;
         d.obsFisco = {{"xCampo1", "xTexto1"}};
       },
       {"TOTAL R$ 10,92", "xCampo1: xTexto1", "OBSERVAÇÕES DO CONTRIBUINTE", "Valor aproximado dos tributos"},
       {"# | COD", "Pasta Dental", "Dinheiro", "*Valor aproximado dos tributos do item"}},
      {"wide paper", [](CfeDocument&, ExtractOptions& o) { o.columns = 64; },
       {"# | COD | DESC | QTD | UN | VL UN R$ | (VL TR R$)* | VL ITEM R$",
        "001 789554423356 Pasta Dental 1,000 cx X 2,59 (0,70) 2,59",
        "Valor aproximado dos tributos deste cupom R$ 2,90", "3515 0708 7232 1800 0186 5990 0004 0190 0002 1513 3408"},
       {}},
  };
  // Each case starts from a new sale and new options, so no change leaks into the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CfeDocument d = returnedSale();
    ExtractOptions o;
    c.change(d, o);
    const Receipt r = buildCfeExtract(d, o);
    for (const auto& p : c.present) EXPECT_TRUE(has(r, p)) << p << "\n" << r.plainText();
    for (const auto& a : c.absent) EXPECT_FALSE(has(r, a)) << a << "\n" << r.plainText();
  }
}

// The bar codes and QR codes of a receipt, in order.
std::vector<std::string> codes(const Receipt& r) {
  std::vector<std::string> out;
  // Only bar code and QR blocks are collected; text lines and rules are skipped.
  for (const auto& p : r.pieces()) {
    if (const auto* b = std::get_if<BarcodeBlock>(&p)) out.push_back("bar:" + b->data);
    if (const auto* q = std::get_if<QrBlock>(&p)) out.push_back("qr:" + q->data);
  }
  return out;
}

TEST(CfeExtract, KeyAsTwoBarCodeHalvesAndTheQrCodeUnlessLeftOut) {
  const CfeDocument d = returnedSale();
  // Default options (48 columns, QR on) give the two key halves followed by the QR code.
  EXPECT_EQ(codes(buildCfeExtract(d, {})),
            (std::vector<std::string>{"bar:" + d.key.substr(0, 22), "bar:" + d.key.substr(22), "qr:" + cfeQrContent(d)}));
  ExtractOptions noQr;
  noQr.qrCode = false;
  EXPECT_EQ(codes(buildCfeExtract(d, noQr)).size(), 2u);
}

TEST(CfeExtract, CancellationShowsTheSaleThenTheCancellation) {
  const CfeDocument sale = returnedSale();
  // The cancellation starts from the same sale, then gets its own number, time and key, so its
  // footer can be told apart from the sale's.
  CfeDocument c = returnedSale();
  c.cancellation = true;
  c.chCanc = sale.key;
  c.saleDEmi = sale.dEmi;
  c.saleHEmi = sale.hEmi;
  c.nCFe = 22;
  c.hEmi = "160000";
  c.key = cfe::composeCfeKey(c.cUF, c.dEmi, c.emitCnpj, c.nserieSAT, c.nCFe, c.cNF);
  c.assinaturaQRCODE = std::string(344, 'C');
  // Any initial receipt works here, because the call replaces it on success.
  Receipt r(0);
  std::string error;
  ASSERT_TRUE(buildCfeCancellationExtract(sale, c, {}, r, error)) << error;
  const std::string text = compact(r.plainText());
  const size_t cancelled = text.find(compact("DADOS DO CUPOM FISCAL ELETRÔNICO CANCELADO"));
  const size_t saleTime = text.find(compact("18/07/2015 - 15:44:23"));
  const size_t block = text.find(compact("DADOS DO CUPOM FISCAL ELETRÔNICO DE CANCELAMENTO"));
  const size_t cancelTime = text.find(compact("18/07/2015 - 16:00:00"));
  EXPECT_NE(text.find(compact("Extrato No. 000022")), std::string::npos);
  EXPECT_NE(text.find("CANCELAMENTO"), std::string::npos);
  ASSERT_NE(cancelled, std::string::npos);
  // The order must be: the cancelled-sale heading, then the sale's time, then the cancellation
  // heading, then the cancellation's time.
  EXPECT_TRUE(cancelled < saleTime && saleTime < block && block < cancelTime) << r.plainText();
  EXPECT_EQ(codes(r), (std::vector<std::string>{"bar:" + sale.key.substr(0, 22), "bar:" + sale.key.substr(22),
                                                "qr:" + cfeQrContent(sale), "bar:" + c.key.substr(0, 22),
                                                "bar:" + c.key.substr(22), "qr:" + cfeQrContent(c)}));
  // Pointing chCanc at the cancellation's own key makes it cancel some sale other than the one
  // given.
  c.chCanc = c.key;  // cancels some other sale
  EXPECT_FALSE(buildCfeCancellationExtract(sale, c, {}, r, error));
  EXPECT_NE(error.find("não cancela"), std::string::npos) << error;
}

TEST(CfeExtract, ReaderRefusesWhatIsNotTheExpectedCfe) {
  // The sale is written to XML and read back, so the reader sees a real CF-e text.
  const std::string sale = cfe::writeCfe(returnedSale());
  CfeDocument d;
  std::string error;
  ASSERT_TRUE(readExtractCfe(sale, false, d, error)) << error;
  EXPECT_EQ(d.key, returnedSale().key);
  // The cases cover empty and blank text, another root element, a truncated text, bytes that are
  // not valid text, and a sale read as a cancellation.
  struct Case { std::string xml; bool cancellation; const char* error; } cases[] = {
      {"", false, "XML do CF-e não tem conteúdo"},
      {" \n", true, "XML do CF-e de cancelamento não tem conteúdo"},
      {"<NFe/>", false, "XML do CF-e inválido"},
      {sale.substr(0, 300), false, "XML do CF-e inválido"},
      {"\xFF\xFE<", false, "XML do CF-e inválido"},
      {sale, true, "O XML informado não é de um CF-e de cancelamento"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(readExtractCfe(c.xml, c.cancellation, d, error)) << c.error;
    // Only the start of the message is checked, since "inválido" messages go on with the reader's
    // own detail.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

}  // namespace
}  // namespace fiscal::pos
