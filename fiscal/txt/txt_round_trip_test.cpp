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
    std::string signedXml, why;
    ASSERT_TRUE(nfe::signXml(actual, "infNFe", net::testing::testCompanyCertificate(), signedXml, why)) << why;
    EXPECT_TRUE(validator.validate(signedXml, why)) << why;
  }
}

}  // namespace
}  // namespace fiscal::txt
