// Every sample document the project builds, written as 4.00 TXT by the table-driven test
// writer, read back and compared with the original field by field (through the XML writer,
// which writes every field of the model); the result, signed, validates against the
// official schemas.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fiscal/net/test_certificates.h"
#include "fiscal/nfe/document_list.h"
#include "fiscal/nfe/sample.h"
#include "fiscal/nfe/schema_validator.h"
#include "fiscal/nfe/xml_io.h"
#include "fiscal/nfe/xml_signature.h"
#include "fiscal/predoc/builders.h"
#include "fiscal/txt/layout_table.h"
#include "fiscal/txt/txt_document.h"
#include "fiscal/txt/txt_writer_testing.h"
#include "shared/datetime.h"
#include "shared/encoding.h"
#include "shared/files.h"
#include "shared/ini_file.h"

namespace fiscal::txt {
namespace {

// The model's fields that the emitter's 4.00 layout has no record for (the tax-reform
// groups and the later technical notes' additions); they cannot travel through the TXT.
nfe::NfeDocument withoutWhatTheLayoutLacks(nfe::NfeDocument d) {
  nfe::InfNFe& n = d.infNFe;
  n.ide.cMunFGIBS = 0;
  n.ide.tpNFDebito.clear();
  n.ide.tpNFCredito.clear();
  n.ide.gCompraGov.reset();
  n.ide.gPagAntecipado.clear();
  n.ide.dPrevEntrega = {};
  // The QR code text of infNFeSupl holds "|", which a TXT field cannot carry.
  d.infNFeSupl.reset();
  // ICMS 61 (single-phase fuel taxation) has no record: such an item travels as CST 60.
  n.total.ICMSTot.qBCMonoRet = {};
  n.total.ICMSTot.vICMSMonoRet = {};
  for (nfe::Det& det : n.det) {
    if (det.imposto.ICMS.CST == "61") {
      const std::string orig = det.imposto.ICMS.orig;
      det.imposto.ICMS = nfe::Icms{};
      det.imposto.ICMS.orig = orig;
      det.imposto.ICMS.CST = "60";
    }
    det.prod.cBarra.clear();
    det.prod.cBarraTrib.clear();
    det.prod.gCred.clear();
    det.prod.infProdNFF.reset();
    det.prod.infProdEmb.reset();
    if (det.prod.med) det.prod.med->xMotivoIsencao.clear();
    if (det.prod.comb) {
      det.prod.comb->pBio.reset();
      det.prod.comb->origComb.clear();
    }
    det.imposto.IBSCBS.reset();
    det.DFeReferenciado.reset();
  }
  for (std::optional<nfe::Local>* l : {&n.retirada, &n.entrega}) {
    if (!*l) continue;
    nfe::Local& x = **l;
    x.xNome.clear();
    x.CEP = 0;
    x.cPais = 0;
    x.xPais.clear();
    x.fone.clear();
    x.email.clear();
    x.IE.clear();
  }
  n.total.IBSCBSTot.reset();
  for (nfe::ProcRef& r : n.infAdic.procRef) r.tpAto.clear();
  for (nfe::DetPag& p : n.pag.detPag) {
    p.xPag.clear();
    p.dPag = {};
    p.CNPJPag.clear();
    p.UFPag.clear();
    if (p.card) {
      p.card->CNPJReceb.clear();
      p.card->idTermPag.clear();
    }
  }
  return d;
}

// Where two texts part, with some context (the whole texts are long).
std::string firstDifference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i == a.size() && i == b.size()) return {};
  const std::size_t from = i > 80 ? i - 80 : 0;
  return "read back: ..." + a.substr(from, 200) + "\noriginal:  ..." + b.substr(from, 200);
}

nfe::Amount amount(const char* text) {
  nfe::Amount a;
  EXPECT_TRUE(nfe::Amount::parse(text, a)) << text;
  return a;
}

// The item groups the samples lack, one exclusive product group per item: batches and a
// medicine, a vehicle, weapons, fuel with CIDE, pump readings and origins.
void addItemGroups(nfe::InfNFe& n) {
  nfe::Prod& medicine = n.det.at(0).prod;
  medicine.NVE = {"AA0001"};
  medicine.detExport = {{"20240000001", nfe::ExportInd{"123456789012", "35240112345678000195550010000001231123456781",
                                                       amount("1.5")}},
                        {"20240000002", {}}};
  medicine.rastro = {{"L001", amount("1.25"), {2024, 1, 2}, {2026, 1, 2}, "AG1"}, {"L002", amount("2"), {2024, 2, 3}, {2026, 2, 3}, ""}};
  medicine.infProdNFF = nfe::InfProdNFF{"ABCDEFGHIJ1234", "123"};
  medicine.infProdEmb = nfe::InfProdEmb{"CX", amount("12"), "UN"};
  medicine.med = nfe::Med{"ISENTO", "Produto sem registro obrigatorio", amount("45.9")};
  nfe::VeicProd v{"1", "9BWZZZ377VT004251", "0001", "PRATA", "100", "1600", "1200", "1300", "123456789", "16",
                  "MOTOR123", "1500", "2600", "2024", "2023", "M", "06", "1", "N", "1", "123456", "10", "5", "0"};
  n.det.at(1).prod.veicProd = v;
  n.det.at(2).prod.arma = {{"0", "SN001", "CN001", "Pistola calibre 380"}, {"1", "SN002", "CN002", "Carabina"}};
  nfe::Comb& fuel = *n.det.at(3).prod.comb;
  fuel.pGLP = amount("50");
  fuel.pGNn = amount("30.125");
  fuel.pGNi = amount("19.875");
  fuel.vPart = amount("12.5");
  fuel.CODIF = "123456789";
  fuel.qTemp = amount("20.1234");
  fuel.CIDE = nfe::Cide{amount("10"), amount("0.1"), amount("1")};
  fuel.encerrante = nfe::Encerrante{"1", "2", "3", amount("1000"), amount("1010.5")};
  fuel.pBio = amount("12");
  fuel.origComb = {{"0", 35, amount("80")}, {"1", 41, amount("20")}};
}

// The document groups the samples lack: the tax office's issuer, freight ICMS, trailers,
// seals, process references and sugar cane.
void addDocumentGroups(nfe::InfNFe& n) {
  n.avulsa = nfe::Avulsa{"12345678000195", "SEFAZ SP", "12345", "Agente Exemplo", "1130000000", "SP", "DAR1",
                         {2024, 1, 15}, amount("10"), "Posto Fiscal", {2024, 1, 15}};
  n.transp.retTransp = nfe::RetTransp{amount("100"), amount("100"), amount("12"), amount("12"), "5352", 3550308};
  n.transp.reboque = {{"DEF4G56", "SP", ""}, {"GHI7J89", "RJ", "123"}};
  n.transp.vol.at(0).lacres = {"LACRE1", "LACRE2"};
  n.infAdic.procRef = {{"PROC1", "0", "08"}, {"PROC2", "9", ""}};
  nfe::Cana c;
  c.safra = "2023/2024";
  c.ref = "01/2024";
  c.forDia = {{"1", 50.25}, {"2", 60.125}};
  c.qTotMes = 110.375;
  c.qTotAnt = 1000;
  c.qTotGer = 1110.375;
  c.deduc = {{"Taxa", amount("50")}};
  c.vFor = amount("500");
  c.vTotDed = amount("50");
  c.vLiqFor = amount("450");
  n.cana = c;
}

struct Sample {
  std::string label;
  nfe::NfeDocument doc;
};

std::string predocText(const std::string& name) {
  std::string bytes;
  EXPECT_TRUE(shared::readFileBytes(std::string(ORL_SOURCE_ROOT) + "/fiscal/predoc/samples/" + name + ".ini", bytes));
  return shared::cp1252ToUtf8(bytes);
}

// A pre-document sample built as the processor builds it (without the tax-reform groups,
// which the TXT layout does not have).
bool built(const std::string& name, int model, nfe::NfeDocument& out, std::string& error) {
  shared::IniFile file;
  file.loadFromText(predocText(name));
  predoc::BuildContext ctx;
  ctx.now = shared::encodeDateTime({2026, 3, 7, 10, 0, 0, 0});
  predoc::setSwitch(ctx, "CFG_AtivaIBSCBS", false);
  nfe::NfeDocumentList list;
  if (!predoc::nfBuildDocument(list, file, ctx, 4412, model, file.readString("Identificacao", "Ide_Status"), 1234, error))
    return false;
  nfe::GenerationSettings settings = nfe::sampleSettings();
  settings.idCSRT = list.settings.idCSRT;
  settings.csrt = list.settings.csrt;
  if (!nfe::completeDocument(list[0].doc, settings, error)) return false;
  out = list[0].doc;
  return true;
}

std::vector<Sample> samples() {
  std::vector<Sample> out;
  for (auto [model, variant] : {std::pair{55, ""}, {55, "simples"}, {65, ""}, {65, "normal"}}) {
    nfe::NfeDocument d = nfe::sampleDocument(model, variant);
    std::string error;
    EXPECT_TRUE(nfe::completeDocument(d, nfe::sampleSettings(), error)) << error;
    out.push_back({"sample " + std::to_string(model) + " " + variant, d});
  }
  nfe::NfeDocument groups = nfe::sampleDocument(55, "");
  addItemGroups(groups.infNFe);
  addDocumentGroups(groups.infNFe);
  std::string error;
  EXPECT_TRUE(nfe::completeDocument(groups, nfe::sampleSettings(), error)) << error;
  const std::string xml = nfe::writeNfeXml(groups);
  for (const char* g : {"<avulsa>", "<NVE>", "<detExport>", "<exportInd>", "<rastro>", "<infProdNFF>", "<infProdEmb>",
                        "<med>", "<veicProd>", "<arma>", "<comb>", "<CIDE>", "<encerrante>", "<origComb>", "<retTransp>",
                        "<reboque>", "<lacres>", "<procRef>", "<cana>", "<forDia dia=\"2\">"})
    EXPECT_NE(xml.find(g), std::string::npos) << g;
  out.push_back({"sample 55 with every group", groups});
  // The debit note is left out: it exists only with the tax-reform groups (tpNFDebito,
  // IBS/CBS), which the emitter's layout has no records for.
  for (auto [name, model] : {std::pair{"nfce_sale", 65}, {"nfe_sale_transport", 55}, {"nfe_return", 55}, {"nfe_import", 55}}) {
    nfe::NfeDocument d;
    std::string error;
    EXPECT_TRUE(built(name, model, d, error)) << name << ": " << error;
    out.push_back({name, d});
  }
  return out;
}

void expectValidWhenSigned(const std::string& xml, nfe::SchemaValidator& validator) {
  std::string signedXml, why;
  ASSERT_TRUE(nfe::signXml(xml, "infNFe", net::testing::testCompanyCertificate(), signedXml, why)) << why;
  EXPECT_TRUE(validator.validate(signedXml, why)) << why;
}

TEST(TxtRoundTrip, SampleDocumentsComeBackFieldByFieldAndValidateSigned) {
  ASSERT_TRUE(net::testing::testCertificates().ok) << net::testing::testCertificates().error;
  nfe::SchemaValidator validator(ORL_NFE_SCHEMAS);
  const std::map<std::string, std::string> extras = {{"ZD.CSRT", nfe::sampleSettings().csrt}};
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.label);
    const nfe::NfeDocument original = withoutWhatTheLayoutLacks(s.doc);
    const std::string txt = testing::writeTxt(layout400(), nfe::writeNfeXml(original), extras);
    ASSERT_FALSE(txt.empty());
    nfe::NfeDocument back;
    TxtInfo info;
    TxtError error;
    ASSERT_TRUE(readNfeTxt(txt, back, info, error)) << error.text() << "\n" << txt;
    const std::string expected = nfe::writeNfeXml(original);
    const std::string actual = nfe::writeNfeXml(back);
    EXPECT_EQ(firstDifference(actual, expected), "");
    expectValidWhenSigned(actual, validator);
  }
}

// The XML reader walks the same layout: every sample, with all it has, comes back from its
// XML as it was, and validates.
TEST(TxtRoundTrip, SampleDocumentsComeBackFromTheirXml) {
  ASSERT_TRUE(net::testing::testCertificates().ok) << net::testing::testCertificates().error;
  nfe::SchemaValidator validator(ORL_NFE_SCHEMAS);
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.label);
    const std::string xml = nfe::writeNfeXml(s.doc);
    nfe::NfeDocument back;
    std::string error;
    ASSERT_TRUE(nfe::readNfeXml(xml, back, error)) << error;
    EXPECT_EQ(firstDifference(nfe::writeNfeXml(back), xml), "");
    expectValidWhenSigned(xml, validator);
  }
}

}  // namespace
}  // namespace fiscal::txt
