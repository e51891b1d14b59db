// The builders against small pre-documents: each case is a base document plus the keys
// that matter to it. Amounts are compared in ten-thousandths.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "fiscal/nfe/access_key.h"
#include "fiscal/nfe/xml_io.h"
#include "fiscal/predoc/builders.h"
#include "shared/datetime.h"
#include "shared/files.h"

namespace {

using fiscal::predoc::BuildContext;
using fiscal::nfe::Amount;
using fiscal::nfe::InfNFe;
using fiscal::nfe::NfeDocumentList;

// Parses a decimal text into the Amount a case expects. A text that does not parse fails the test,
// and the default Amount comes back.
Amount A(const char* text) {
  Amount a;
  EXPECT_TRUE(Amount::parse(text, a)) << text;
  return a;
}

// Keys given by a case come before the base keys of their section, so they win.
class PreDocText {
public:
  // Lines collect per section in call order. set returns *this, so calls chain.
  PreDocText& set(const std::string& section, const std::string& line) {
    extra_[section].push_back(line);
    return *this;
  }
  // The case's lines are copied first and the base lines appended after them. std::map writes
  // sections in name order, so "Destinatario" comes before "Emitente" whatever order set was
  // called in.
  std::string text(bool withBase = true) const {
    std::map<std::string, std::vector<std::string>> all = extra_;
    if (withBase) {
      for (const auto& [s, lines] : base())
        for (const auto& l : lines) all[s].push_back(l);
    }
    std::string t;
    // Each section header is written once, with its lines one per row beneath it.
    for (const auto& [s, lines] : all) {
      t += "[" + s + "]\n";
      for (const auto& l : lines) t += l + "\n";
    }
    return t;
  }

private:
  // This is the smallest sale the builders accept: one item of 100 with matching vProd and vNF
  // totals, an SP issuer under the normal regime, and CST 00 with origin 0. Every case adds keys
  // to it.
  static std::map<std::string, std::vector<std::string>> base() {
    return {
        {"Identificacao",
         {"Ide_natOp=VENDA", "Ide_serie=1", "Ide_dEmi=07/03/2026 10:00:00", "Ide_tpAmb=taHomologacao",
          "Ide_cUF=35", "Ide_cMunFG=3550308", "Ide_tpEmis=1"}},
        {"Emitente",
         {"Emit_CNPJCPF=12345678000195", "Emit_xNome=Loja", "Emit_IE=111", "Emit_Ender_UF=SP",
          "Emit_Ender_cMun=3550308", "Emit_CRT=crtRegimeNormal"}},
        {"Itens",
         {"nProdItens=1", "001_Prod_CFOP=5.102", "001_Prod_vProd=100", "001_Prod_qCom=1",
          "001_Prod_Imposto_ICMS_CST=00", "001_Prod_Imposto_ICMS_orig=0"}},
        {"Totais", {"Total_ICMSTot_vProd=100", "Total_ICMSTot_vNF=100"}},
    };
  }
  std::map<std::string, std::vector<std::string>> extra_;
};

// The fixed moment has day of the month 7. The NFC-e cNF, the due-date checks and the notes' dhEmi
// depend on it, so runs repeat.
BuildContext context() {
  BuildContext ctx;
  ctx.now = shared::encodeDateTime({2026, 3, 7, 10, 0, 0, 0});
  return ctx;
}

struct Built {
  bool ok = false;
  std::string error;
  NfeDocumentList list;
  // The builders leave the built document at index 0 of the list.
  InfNFe& doc() { return list[0].doc.infNFe; }
};

// By default this is a model-55 sale with the fixed clock, operation 1234, an empty Ide_Status and
// number 4412. The list stays in the result so tests can generate XML from it.
Built build(const PreDocText& p, int model = 55, const BuildContext& ctx = context(), int operation = 1234,
            const std::string& status = "", int number = 4412) {
  shared::IniFile ini;
  ini.loadFromText(p.text());
  Built b;
  b.ok = fiscal::predoc::nfBuildDocument(b.list, ini, ctx, number, model, status, operation, b.error);
  return b;
}

// The access key the document's fields give.
std::string keyOf(const InfNFe& doc) {
  // composeDocumentKey derives the 44-character key from the document's fields, so two builds can
  // be compared by key.
  std::string key, error;
  EXPECT_TRUE(fiscal::nfe::composeDocumentKey(doc, key, error)) << error;
  return key;
}

// Only InvalidCodeError is caught; any other exception ends the test. A build that throws nothing
// gives the marker "(no error)".
std::string buildError(const PreDocText& p, int model = 55, const std::string& status = "") {
  try {
    build(p, model, context(), 1234, status);
  } catch (const fiscal::predoc::InvalidCodeError& e) {
    return e.what();
  }
  return "(no error)";
}

// ---------------------------------------------------------------- identification

TEST(NfBuildDocument, CnfRules) {
  // An NFC-e takes the day (7) followed by operation 1234, giving 71234, even when Ide_cNF is set.
  // An NF-e takes Ide_cNF when it is given. A recipient with cPais 1058 and CNPJ
  // 12.345.678/0001-90 gives characters 5 to 8 then 1 to 4, which is 56781234. Other rows use the
  // operation number.
  struct Case {
    int model;
    std::vector<std::pair<std::string, std::string>> keys;
    int cNF;
  } cases[] = {
      {65, {{"Identificacao", "Ide_cNF=999"}}, 71234},  // day 7 + operation; Ide_cNF not read
      {55, {{"Identificacao", "Ide_cNF=555"}}, 555},
      {55, {}, 1234},  // no country: the operation number
      {55, {{"Destinatario", "Dest_Ender_cPais=1600"}}, 1234},
      {55, {{"Destinatario", "Dest_Ender_cPais=1058"}, {"Destinatario", "Dest_CNPJCPF= 12.345.678/0001-90"}}, 56781234},
      {55, {{"Destinatario", "Dest_Ender_cPais=1058"}}, 1},  // no digits: 0 is refused, then 1
  };
  // The last row has cPais 1058 but no CNPJCPF, so the recipient's digits give 0, which is refused
  // and steps to 1.
  for (const Case& c : cases) {
    PreDocText p;
    for (const auto& [s, l] : c.keys) p.set(s, l);
    Built b = build(p, c.model);
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_EQ(b.doc().ide.cNF, c.cNF) << c.model;
  }
}

// SEFAZ refuses a cNF equal to the number or one of twenty sequences: the builders step to
// the next accepted value, the same on every build of the same pre-document.
TEST(NfBuildDocument, RefusedCnfStepsToTheNextAcceptedValue) {
  // make builds into its argument and is run twice per case, so the test can show the cNF and key
  // are stable between builds.
  struct Case {
    std::string label;
    std::function<void(InfNFe&)> make;  // builds the document into the argument
    int cNF;
  };
  // Each call wraps extra keys and a document number into a builder of a model-55 sale with
  // operation 1234. An ASSERT inside the inner lambda returns only from that lambda, so out is
  // left unchanged on failure.
  auto nfe = [](std::vector<std::pair<std::string, std::string>> keys, int number = 4412) {
    return [keys, number](InfNFe& out) {
      PreDocText p;
      for (const auto& [s, l] : keys) p.set(s, l);
      Built b = build(p, 55, context(), 1234, "", number);
      ASSERT_TRUE(b.ok) << b.error;
      out = b.doc();
    };
  };
  // The sequences given as Ide_cNF; 00000000 is "not given" there and comes from the
  // recipient below.
  const std::pair<std::string, int> sequences[] = {
      {"11111111", 11111112}, {"22222222", 22222223}, {"33333333", 33333334}, {"44444444", 44444445},
      {"55555555", 55555556}, {"66666666", 66666667}, {"77777777", 77777778}, {"88888888", 88888889},
      {"99999999", 1},  // after the last value comes 1
      {"12345678", 12345679}, {"23456789", 23456790}, {"34567890", 34567891}, {"45678901", 45678902},
      {"56789012", 56789013}, {"67890123", 67890124}, {"78901234", 78901235}, {"89012345", 89012346},
      {"90123456", 90123457}, {"01234567", 1234568}};
  // Each forbidden sequence given as Ide_cNF comes out one higher. 99999999 wraps to 1, and the
  // step after 01234567 is 1234568 as an integer.
  std::vector<Case> cases;
  for (const auto& [text, cNF] : sequences)
    cases.push_back({text, nfe({{"Identificacao", "Ide_cNF=" + text}}), cNF});
  // The added cases are: zeros from the recipient's digits; cNF equal to nNF (4412, then 4413); a
  // cNF equal to nNF whose next value is itself a sequence; and two NFC-e whose day-plus-operation
  // value is refused.
  cases.insert(cases.end(), {
      // 00000000 from the recipient's digits (characters 5-8 and 1-4 are all zeros).
      {"00000000",
       nfe({{"Destinatario", "Dest_Ender_cPais=1058"}, {"Destinatario", "Dest_CNPJCPF=00.000.000/0001-91"}}), 1},
      {"cNF = nNF", nfe({{"Identificacao", "Ide_cNF=4412"}}), 4413},
      {"cNF = nNF, then a sequence",
       nfe({{"Identificacao", "Ide_cNF=11111110"}}, 11111110), 11111112},
      {"NFC-e: day 1, operation 234567",
       [](InfNFe& out) {
         BuildContext ctx = context();
         // Day 1 followed by operation 234567 gives 1234567, the integer of the forbidden
         // 01234567, so 1234568 is taken.
         ctx.now = shared::encodeDateTime({2026, 3, 1, 10, 0, 0, 0});
         Built b = build(PreDocText(), 65, ctx, 234567);
         ASSERT_TRUE(b.ok) << b.error;
         out = b.doc();
       },
       1234568},
      {"NFC-e: day and operation equal to the number",
       [](InfNFe& out) {
         // Number 71234 equals day 7 followed by operation 1234, so the cNF steps to 71235.
         Built b = build(PreDocText(), 65, context(), 1234, "", 71234);
         ASSERT_TRUE(b.ok) << b.error;
         out = b.doc();
       },
       71235},
  });
  // The notes: no operation number, so Ide_cNF or the recipient's digits; "1234" gives 1234,
  // the note's own number.
  const std::pair<std::string, int> notes[] = {{"00.000.000/0001-91", 1}, {"1234", 1235}};
  // Recipient 00.000.000/0001-91 gives 0000 and 0000, which is 0 and steps to 1. For "1234" the
  // slice of characters 5 to 8 is empty and 1 to 4 is "1234", so cNF 1234 equals nNF 1234 and
  // steps to 1235.
  for (const auto& note : notes) {
    const std::string recipient = note.first;
    cases.push_back({"debit note to " + recipient,
                     [recipient](InfNFe& out) {
                       shared::IniFile ini;
                       // The minimal note has no Ide_cNF and no operation number, so the cNF comes
                       // from the recipient.
                       ini.loadFromText("[Identificacao]\nIde_finNFe=fnDebito\nIde_cUF=35\n"
                                        "[Emitente]\nEmit_CNPJCPF=12345678000195\n"
                                        "[Destinatario]\nDest_CNPJCPF=" + recipient + "\n"
                                        "[Itens]\n001_Prod_CFOP=5.949\n");
                       NfeDocumentList list;
                       ASSERT_TRUE(fiscal::predoc::nfBuildDebitCredit(list, ini, context(), 55, 1234));
                       out = list[0].doc.infNFe;
                     },
                     note.second});
  }
  // Each case is checked four ways: the value is not refused, it matches the expectation, it is in
  // the key, and a second build gives the same key.
  for (const Case& c : cases) {
    InfNFe first, second;
    c.make(first);
    c.make(second);
    EXPECT_FALSE(fiscal::nfe::isForbiddenCNF(first.ide.cNF, first.ide.nNF)) << c.label;
    EXPECT_EQ(first.ide.cNF, c.cNF) << c.label;
    const std::string key = keyOf(first);
    ASSERT_EQ(key.size(), 44u) << c.label;
    // The cNF occupies the eight key characters from index 35. std::stoi drops its leading zeros
    // before comparing.
    EXPECT_EQ(std::stoi(key.substr(35, 8)), c.cNF) << c.label;
    EXPECT_EQ(keyOf(second), key) << c.label;
  }
}

// PreVisualizar=S replaces the issuer name, forces tpAmb "2" over taProducao and fills nProt with
// a fixed text. The second build, without it, keeps "Loja", production "1" and an empty nProt.
TEST(NfBuildDocument, PreviewModeOverridesNameEnvironmentAndProtocol) {
  PreDocText p;
  p.set("Identificacao", "PreVisualizar=S").set("Identificacao", "Ide_tpAmb=taProducao");
  Built b = build(p);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.doc().emit.xNome, "NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL");
  EXPECT_EQ(b.doc().ide.tpAmb, "2");
  EXPECT_EQ(b.list[0].doc.protNFe.nProt, "NF-e não enviada para o SEFAZ");

  PreDocText q;
  q.set("Identificacao", "Ide_tpAmb=taProducao");
  Built c = build(q);
  EXPECT_EQ(c.doc().emit.xNome, "Loja");
  EXPECT_EQ(c.doc().ide.tpAmb, "1");
  EXPECT_TRUE(c.list[0].doc.protNFe.nProt.empty());
}

// Each row sets at most one identification key and checks the four indicators. Values outside
// their sets fall back: idDest 7 gives "1", indPres 6 gives "0", indFinal "2" on an NFC-e gives
// "0". indIntermed "0" stays, while iiSemOperacao gives empty. An NFC-e with no key has indPres
// and indFinal "1".
TEST(NfBuildDocument, IdentificationFallbacks) {
  struct Case {
    int model;
    std::string key, value;
    std::string idDest, indPres, indFinal, indIntermed;
  } cases[] = {
      {55, "", "", "1", "0", "0", ""},   // absent: "0" then no match -> idDest "1"
      {65, "", "", "1", "1", "1", ""},
      {55, "idDest", "2", "2", "0", "0", ""},
      {55, "idDest", "7", "1", "0", "0", ""},
      {55, "indPres", "9", "1", "9", "0", ""},
      {55, "indPres", "6", "1", "0", "0", ""},
      {55, "indFinal", "cfConsumidorFinal", "1", "0", "1", ""},
      {65, "indFinal", "2", "1", "1", "0", ""},
      {55, "indIntermed", "0", "1", "0", "0", "0"},
      {55, "indIntermed", "iiSemOperacao", "1", "0", "0", ""},
  };
  for (const Case& c : cases) {
    PreDocText p;
    if (!c.key.empty()) p.set("Identificacao", c.key + "=" + c.value);
    Built b = build(p, c.model);
    ASSERT_TRUE(b.ok);
    const auto& ide = b.doc().ide;
    EXPECT_EQ(ide.idDest, c.idDest) << c.key << "=" << c.value;
    EXPECT_EQ(ide.indPres, c.indPres) << c.key << "=" << c.value;
    EXPECT_EQ(ide.indFinal, c.indFinal) << c.key << "=" << c.value;
    EXPECT_EQ(ide.indIntermed, c.indIntermed) << c.key << "=" << c.value;
    // No row gives an intermediary CNPJ, so infIntermed never appears here.
    EXPECT_FALSE(b.doc().infIntermed.has_value());
  }
  // indIntermed 1 with an intermediary CNPJ creates infIntermed, and idCadIntTran keeps its text
  // as written.
  PreDocText p;
  p.set("Identificacao", "indIntermed=1")
      .set("Identificacao", "infIntermed_CNPJ=11222333000181")
      .set("Identificacao", "infIntermed_idCadIntTran=loja-x");
  Built b = build(p);
  ASSERT_TRUE(b.doc().infIntermed.has_value());
  EXPECT_EQ(b.doc().infIntermed->idCadIntTran, "loja-x");
}

// These NF-e-only keys are all ignored on model 65: deferred payment, entry type, the recipient's
// IE and indicator, and delivery. A CPF recipient without a street keeps no enderDest.
TEST(NfBuildDocument, NfceSkipsNfeOnlyKeys) {
  PreDocText p;
  p.set("Identificacao", "Ide_indPag=ipPrazo")
      .set("Identificacao", "Ide_tpNF=tnEntrada")
      .set("Destinatario", "Dest_CNPJCPF=12345678909")
      .set("Destinatario", "Dest_IE=123")
      .set("Destinatario", "Dest_indIEDest=inContribuinte")
      .set("Entrega", "Entrega_xLgr=Rua A")
      .set("Entrega", "Entrega_CNPJCPF=12345678909");
  Built b = build(p, 65);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.doc().ide.indPag, 0);
  EXPECT_EQ(b.doc().ide.tpNF, "1");
  EXPECT_EQ(b.doc().ide.tpImp, "4");
  EXPECT_EQ(b.doc().dest.indIEDest, "9");
  EXPECT_TRUE(b.doc().dest.IE.empty());
  EXPECT_FALSE(b.doc().entrega.has_value());
  EXPECT_FALSE(b.doc().dest.enderDest.has_value());  // a CPF without address
}

// An 80-character xCpl is cut to 60, and the punctuated phone keeps only its ten digits.
TEST(NfBuildDocument, AddressComplementCutAndPhoneDigits) {
  PreDocText p;
  p.set("Emitente", "Emit_Ender_xCpl=" + std::string(80, 'x')).set("Emitente", "Emit_Ender_fone=(11) 3456-7890");
  Built b = build(p);
  EXPECT_EQ(b.doc().emit.enderEmit.xCpl, std::string(60, 'x'));
  EXPECT_EQ(b.doc().emit.enderEmit.fone, "1134567890");
}

// CNPJ, CPF, access keys, CEP and phones as the layout takes them, however the ERP
// punctuates them; the letters of an alphanumeric CNPJ stay.
TEST(NfBuildDocument, IdentifiersCepAndPhonesKeepOnlyTheirCharacters) {
  using Get = std::function<std::string(const InfNFe&)>;
  // Each getter picks the field one case checks, so a single loop covers every identifier.
  const Get emit = [](const InfNFe& d) { return d.emit.CNPJCPF; };
  const Get dest = [](const InfNFe& d) { return d.dest.CNPJCPF; };
  const Get ref = [](const InfNFe& d) { return d.ide.NFref[0].refNFe; };
  const Get emitCep = [](const InfNFe& d) { return std::to_string(d.emit.enderEmit.CEP); };
  // Ide_NFref_Itens=1 declares one reference, so 001_Ide_NFref_refNFe is read.
  const std::pair<std::string, std::string> oneRef = {"Identificacao", "Ide_NFref_Itens=1"};
  // This is the expected key once the blanks, dots and dash of the spaced form are dropped.
  const std::string key = "35260212345678000195550010000000011000000011";
  // A wrong check digit drops the letters: "12.ABC.345/01DE-36" keeps digits 123450136. A blank
  // autXML1 adds no entry. The paper-note reference takes the issuer's CNPJ. "1310100,00" has nine
  // digits and is read as a number.
  struct Case {
    std::vector<std::pair<std::string, std::string>> keys;
    Get get;
    std::string expected;
  } cases[] = {
      {{{"Emitente", "Emit_CNPJCPF=12.345.678/0001-95"}}, emit, "12345678000195"},
      {{{"Destinatario", "Dest_CNPJCPF=98.765.432/0001-98"}}, dest, "98765432000198"},
      {{{"Destinatario", "Dest_CNPJCPF= 123.456.789-09 "}}, dest, "12345678909"},
      {{{"Destinatario", "Dest_CNPJCPF=12.ABC.345/01DE-35"}}, dest, "12ABC34501DE35"},
      {{{"Destinatario", "Dest_CNPJCPF=12.abc.345/01de-35"}}, dest, "12ABC34501DE35"},
      {{{"Destinatario", "Dest_CNPJCPF=12.ABC.345/01DE-36"}}, dest, "123450136"},  // check digits wrong
      {{{"Destinatario", "Dest_CNPJCPF=CPF 123.456.789-09"}}, dest, "12345678909"},
      {{{"Transporte", "Transporta_xNome=Transportes"}, {"Transporte", "Transporta_CNPJCPF=55.666.777/0001-10"}},
       [](const InfNFe& d) { return d.transp.transporta->CNPJCPF; }, "55666777000110"},
      {{{"Retirada", "Retirada_CNPJCPF=33.444.555/0001-72"}},
       [](const InfNFe& d) { return d.retirada->CNPJCPF; }, "33444555000172"},
      {{{"Entrega", "Entrega_CNPJCPF=123.456.789-09"}}, [](const InfNFe& d) { return d.entrega->CNPJCPF; },
       "12345678909"},
      {{{"Identificacao", "autXML=98.765.432/0001-98"}, {"Identificacao", "autXML1= "}},
       [](const InfNFe& d) { return d.autXML.size() == 1 ? d.autXML[0] : "(count)"; }, "98765432000198"},
      {{oneRef, {"Identificacao", "001_Ide_NFref_refNFe=3526 0212.3456.7800-0195 5500 1000 0000 0110 0000 0011"}},
       ref, key},
      {{oneRef, {"Identificacao", "001_Ide_NFref_refNFe=352602-12ABC34501DE35-550010000000011000000011"}}, ref,
       "35260212ABC34501DE35550010000000011000000011"},
      {{oneRef, {"Identificacao", "001_Ide_NFref_tip=NOT"}, {"Emitente", "Emit_CNPJCPF=12.345.678/0001-95"}},
       [](const InfNFe& d) { return d.ide.NFref[0].refNF->CNPJ; }, "12345678000195"},
      {{{"Identificacao", "indIntermed=1"}, {"Identificacao", "infIntermed_CNPJ=11.222.333/0001-81"}},
       [](const InfNFe& d) { return d.infIntermed->CNPJ; }, "11222333000181"},
      {{{"Pagamentos", "nPagItens=1\n001_tPag=fpCartaoCredito\n001_vPag=100\n001_tpIntegra=1"},
        {"Pagamentos", "001_CNPJ=01.027.058/0001-91"}},
       [](const InfNFe& d) { return d.pag.detPag[0].card->CNPJ; }, "01027058000191"},
      {{{"Emitente", "Emit_Ender_CEP=01310-100"}}, emitCep, "1310100"},
      {{{"Emitente", "Emit_Ender_CEP=01.310-100"}}, emitCep, "1310100"},
      {{{"Emitente", "Emit_Ender_CEP=1310100,00"}}, emitCep, "1310100"},  // a number with decimals
      {{{"Destinatario", "Dest_Ender_xLgr=Rua B"}, {"Destinatario", "Dest_Ender_CEP=20040-002"}},
       [](const InfNFe& d) { return std::to_string(d.dest.enderDest->CEP); }, "20040002"},
      {{{"Entrega", "Entrega_xLgr=Rua C"}, {"Entrega", "Entrega_CEP=22.775-040"}},
       [](const InfNFe& d) { return std::to_string(d.entrega->CEP); }, "22775040"},
      {{{"Destinatario", "Dest_Ender_xLgr=Rua B"}, {"Destinatario", "Dest_Ender_Fone=(21) 2233-4455"}},
       [](const InfNFe& d) { return d.dest.enderDest->fone; }, "2122334455"},
  };
  // In failure output each case is labelled by its last key line.
  for (const Case& c : cases) {
    PreDocText p;
    for (const auto& [section, line] : c.keys) p.set(section, line);
    Built b = build(p);
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_EQ(c.get(b.doc()), c.expected) << c.keys.back().second;
  }

  // The cleaned length decides the element: a punctuated CPF is written as <CPF>.
  PreDocText cpf;
  // Dest_xNome is set together with the punctuated CPF checked in the XML below.
  cpf.set("Destinatario", "Dest_CNPJCPF=123.456.789-09").set("Destinatario", "Dest_xNome=Ana");
  Built b = build(cpf);
  std::string xml, error;
  ASSERT_TRUE(b.list[0].generateXml(b.list.settings, xml, error)) << error;
  EXPECT_NE(xml.find("<CPF>12345678909</CPF>"), std::string::npos);
}

// Three references are declared, so the fourth is ignored. The paper note (tip NOT) gets model
// "01" plus the issuer's CNPJ and cUF 35, and the ECF reference gets model "2D".
TEST(NfBuildDocument, ReferencedDocuments) {
  PreDocText p;
  p.set("Identificacao", "Ide_NFref_Itens=3")
      .set("Identificacao", "001_Ide_NFref_refNFe=35260212345678000195550010000000011000000011")
      .set("Identificacao", "002_Ide_NFref_tip=NOT")
      .set("Identificacao", "002_Ide_NFref_RefNF_AAMM=2602")
      .set("Identificacao", "002_Ide_NFref_RefNF_serie=2")
      .set("Identificacao", "002_Ide_NFref_RefNF_nNF=77")
      .set("Identificacao", "003_Ide_NFref_RefECF_nECF=3")
      .set("Identificacao", "003_Ide_NFref_RefECF_nCOO=4567")
      .set("Identificacao", "004_Ide_NFref_refNFe=ignored");
  Built b = build(p);
  const auto& refs = b.doc().ide.NFref;
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[0].refNFe, "35260212345678000195550010000000011000000011");
  ASSERT_TRUE(refs[1].refNF.has_value());
  EXPECT_EQ(refs[1].refNF->mod, "01");
  EXPECT_EQ(refs[1].refNF->CNPJ, "12345678000195");
  EXPECT_EQ(refs[1].refNF->cUF, 35);
  EXPECT_EQ(refs[1].refNF->nNF, 77);
  ASSERT_TRUE(refs[2].refECF.has_value());
  EXPECT_EQ(refs[2].refECF->mod, "2D");
  EXPECT_EQ(refs[2].refECF->nCOO, "4567");
}

// A return's references go to the items in homologation or with CFG_AtivaDFeRefItem on; NFref is
// then empty. In production without the switch the three NFref stay and the item carries none.
TEST(NfBuildDocument, ReturnReferencesGoToTheItems) {
  auto doc = [](const std::string& tpAmb, bool perItemSetting) {
    PreDocText p;
    p.set("Identificacao", "Ide_finNFe=fnDevolucao")
        .set("Identificacao", "Ide_tpAmb=" + tpAmb)
        .set("Identificacao", "Ide_NFref_Itens=3")
        .set("Itens", "001_Prod_DFeReferenciado_chaveAcesso=35260212345678000195550010000000011000000011")
        .set("Itens", "001_Prod_DFeReferenciado_item=2");
    BuildContext ctx = context();
    ctx.ativaDFeRefItem = perItemSetting;
    return build(p, 55, ctx);
  };
  Built homolog = doc("taHomologacao", false);
  EXPECT_TRUE(homolog.doc().ide.NFref.empty());
  ASSERT_TRUE(homolog.doc().det[0].DFeReferenciado.has_value());
  EXPECT_EQ(homolog.doc().det[0].DFeReferenciado->nItem, 2);
  Built production = doc("taProducao", false);
  EXPECT_EQ(production.doc().ide.NFref.size(), 3u);
  EXPECT_FALSE(production.doc().det[0].DFeReferenciado.has_value());
  Built setting = doc("taProducao", true);
  EXPECT_TRUE(setting.doc().ide.NFref.empty());
  EXPECT_TRUE(setting.doc().det[0].DFeReferenciado.has_value());
}

// Each row injects one out-of-list value and expects the operator's text exactly. In the last two
// rows the line holds "\n", so Ide_CompraGov=S and the code go in as two keys.
TEST(NfBuildDocument, EnumerationsOutsideTheirListsGiveTheExactText) {
  struct Case {
    std::string section, line, message;
  } cases[] = {
      {"Identificacao", "Ide_tpEmis=X", "Valor string inválido para TACBrTipoEmissao: X"},
      {"Itens", "001_Prod_Imposto_ICMS_CST=99", "Valor string inválido para TCSTIcms: 99"},
      {"Itens", "001_Prod_Imposto_ICMS_orig=9", "Valor string inválido para TOrigemMercadoria: 9"},
      {"Itens", "001_Prod_Imposto_PIS_CST=10", "Valor string inválido para TCSTPIS: 10"},
      {"Itens", "001_Prod_Imposto_COFINS_CST=x", "Valor string inválido para TCSTCofins: x"},
      {"Identificacao", "Ide_CompraGov=S\nIde_CompraGov_tpEnteGov=7", "Valor string inválido para TtpEnteGov: 7"},
      {"Identificacao", "Ide_CompraGov=S\nIde_CompraGov_tpOperGov=5", "Valor string inválido para TtpOperGov: 5"},
  };
  for (const Case& c : cases) {
    PreDocText p;
    p.set(c.section, c.line);
    EXPECT_EQ(buildError(p), c.message);
  }
  // A CST 61 of a Simples Nacional issuer is taken as a CSOSN.
  PreDocText sn;
  sn.set("Emitente", "Emit_CRT=crtSimplesNacional").set("Itens", "001_Prod_Imposto_ICMS_CST=61");
  EXPECT_EQ(buildError(sn), "Valor string inválido para TCSOSNIcms: 61");
  // IBS/CBS only when switched on.
  PreDocText ibs;
  // The same pre-document is built with the switch off and then on: off, the CST 999 is never
  // read.
  ibs.set("Itens", "001_Prod_Imposto_IBSCBS_CST=999");
  EXPECT_EQ(buildError(ibs), "(no error)");
  BuildContext ctx = context();
  ctx.ativaIBSCBS = true;
  shared::IniFile ini;
  ini.loadFromText(ibs.text());
  NfeDocumentList list;
  std::string error;
  // The inner catch checks the exact message and rethrows, so EXPECT_THROW still sees the
  // InvalidCodeError type.
  EXPECT_THROW(
      {
        try {
          fiscal::predoc::nfBuildDocument(list, ini, ctx, 1, 55, "", 1, error);
        } catch (const fiscal::predoc::InvalidCodeError& e) {
          EXPECT_STREQ(e.what(), "Valor string inválido para TCSTIBSCBS: 999");
          throw;
        }
      },
      fiscal::predoc::InvalidCodeError);
}

// ---------------------------------------------------------------- items

TEST(NfItems, StRetainedFieldsFollowModelCodeAndRegime) {
  // Rows combine model, regime, ICMS code and CFG_ICMSEfetivo. vICMSSTRet stays for 60 and 500 on
  // model 55 only. vBCEfet appears only with Simples 500, model 55 and the switch on. vBC is
  // dropped for 500 but kept for 60 and 900. modBCST is "4" in each row.
  struct Case {
    int model;
    std::string crt, code;
    bool effectiveSetting;
    Amount vICMSSTRet, vBCEfet, vBC;
    std::string modBCST;
  } cases[] = {
      {55, "crtRegimeNormal", "60", false, A("12"), A("0"), A("50"), "4"},
      {65, "crtRegimeNormal", "60", false, A("0"), A("0"), A("50"), "4"},
      {55, "crtSimplesNacional", "500", true, A("12"), A("80"), A("0"), "4"},
      {55, "crtSimplesNacional", "500", false, A("12"), A("0"), A("0"), "4"},
      {65, "crtSimplesNacional", "500", true, A("0"), A("0"), A("0"), "4"},
      {55, "crtSimplesNacional", "900", false, A("0"), A("0"), A("50"), "4"},
  };
  for (const Case& c : cases) {
    PreDocText p;
    p.set("Emitente", "Emit_CRT=" + c.crt)
        .set("Identificacao", "indFinal=1")
        .set("Itens", "001_Prod_Imposto_ICMS_CST=" + c.code)
        .set("Itens", "001_Prod_Imposto_ICMS_vICMSSTRet=12")
        .set("Itens", "001_Prod_Imposto_ICMS_vBCEfet=80")
        .set("Itens", "001_Prod_Imposto_ICMS_vBC=50")
        .set("Itens", "001_Prod_Imposto_ICMS_modBCST=dbisMargemValorAgregado");
    BuildContext ctx = context();
    ctx.icmsEfetivo = c.effectiveSetting;
    Built b = build(p, c.model, ctx);
    ASSERT_TRUE(b.ok);
    const auto& icms = b.doc().det[0].imposto.ICMS;
    const std::string label = c.crt + " " + c.code + " model " + std::to_string(c.model);
    EXPECT_EQ(icms.vICMSSTRet, c.vICMSSTRet) << label;
    EXPECT_EQ(icms.vBCEfet, c.vBCEfet) << label;
    EXPECT_EQ(icms.vBC, c.vBC) << label;
    EXPECT_EQ(icms.modBCST, c.modBCST) << label;
  }
}

// The keys for FCP, cBenefRBC and ICMSUFDest are present, yet CST 61 keeps only its single-phase
// retained values.
TEST(NfItems, SinglePhaseCst61ReadsNoFcpNorInterstateGroup) {
  PreDocText p;
  p.set("Itens", "001_Prod_Imposto_ICMS_CST=61")
      .set("Itens", "001_Prod_Imposto_ICMS_qBCMonoRet=100")
      .set("Itens", "001_Prod_Imposto_ICMS_adRemICMSRet=1,2")
      .set("Itens", "001_Prod_Imposto_ICMS_vICMSMonoRet=120")
      .set("Itens", "001_Prod_Imposto_ICMS_vBCFCP=100")
      .set("Itens", "001_Prod_Imposto_ICMS_pFCP=2")
      .set("Itens", "001_Prod_Imposto_ICMS_cBenefRBC=SP123")
      .set("Itens", "001_Prod_Imposto_ICMSUFDest_pICMSInter=12");
  Built b = build(p);
  const auto& i = b.doc().det[0].imposto;
  EXPECT_EQ(i.ICMS.CST, "61");
  EXPECT_EQ(i.ICMS.vICMSMonoRet, A("120"));
  EXPECT_TRUE(i.ICMS.pFCP.isZero());
  EXPECT_TRUE(i.ICMS.cBenefRBC.empty());
  EXPECT_FALSE(i.ICMSUFDest.has_value());
}

// FCP with rate 0 is dropped, zeroing base and value. The ST FCP with base and rate keeps vFCPST
// 4. ICMSUFDest exists because pICMSInter is given.
TEST(NfItems, FcpNeedsBaseAndRateAndInterstateNeedsRate) {
  PreDocText p;
  p.set("Itens", "001_Prod_Imposto_ICMS_vBCFCP=100")
      .set("Itens", "001_Prod_Imposto_ICMS_pFCP=0")
      .set("Itens", "001_Prod_Imposto_ICMS_vFCP=2")
      .set("Itens", "001_Prod_Imposto_ICMS_vBCFCPSt=200")
      .set("Itens", "001_Prod_Imposto_ICMS_pFCPST=2")
      .set("Itens", "001_Prod_Imposto_ICMS_vFCPST=4")
      .set("Itens", "001_Prod_Imposto_ICMSUFDest_pICMSInter=7")
      .set("Itens", "001_Prod_Imposto_ICMSUFDest_vICMSUFDest=11");
  Built b = build(p);
  const auto& i = b.doc().det[0].imposto;
  EXPECT_TRUE(i.ICMS.vBCFCP.isZero());
  EXPECT_TRUE(i.ICMS.vFCP.isZero());
  EXPECT_EQ(i.ICMS.vFCPST, A("4"));
  ASSERT_TRUE(i.ICMSUFDest.has_value());
  EXPECT_EQ(i.ICMSUFDest->pICMSInter, A("7"));
  EXPECT_EQ(i.ICMSUFDest->vICMSUFDest, A("11"));
}

// Outside values fall back. motDesICMS 77 gives "1" with indDeduzDeson "1". IPI CST zz gives "00"
// with cEnq "999". An empty xPed leaves nItemPed empty even when given. CFOP "5.102" loses its
// dot.
TEST(NfItems, DesoneratedIcmsAndUnknownCodesFallBack) {
  PreDocText p;
  p.set("Itens", "001_Prod_Imposto_ICMS_CST=40")
      .set("Itens", "001_Prod_Imposto_ICMS_vICMSDeson=5")
      .set("Itens", "001_Prod_Imposto_ICMS_motDesICMS=77")
      .set("Itens", "001_Prod_Imposto_IPI_CST=zz")
      .set("Itens", "001_Prod_xPed=")
      .set("Itens", "001_Prod_nItemPed=9");
  Built b = build(p);
  const auto& d = b.doc().det[0];
  EXPECT_EQ(d.imposto.ICMS.motDesICMS, "1");
  EXPECT_EQ(d.imposto.ICMS.indDeduzDeson, "1");
  ASSERT_TRUE(d.imposto.IPI.has_value());
  EXPECT_EQ(d.imposto.IPI->CST, "00");
  EXPECT_EQ(d.imposto.IPI->cEnq, "999");
  EXPECT_TRUE(d.prod.nItemPed.empty());
  EXPECT_EQ(d.prod.CFOP, "5102");
}

TEST(NfItems, IbsCbsFormsAndTheirTotals) {
  PreDocText p;
  p.set("Itens", "nProdItens=3");
  for (int k = 1; k <= 3; ++k) {
    // The prefix is "001_" to "003_"; the fixed "00" suits single-digit k only.
    const std::string n = "00" + std::to_string(k) + "_";
    p.set("Itens", n + "Prod_CFOP=5.102").set("Itens", n + "Prod_Imposto_ICMS_CST=00");
    p.set("Itens", n + "Prod_Imposto_IBSCBS_CST=000");
  }
  // Item 001 takes the general form with a deferral, 002 regular taxation (Tipo R), and 003
  // single-phase (Tipo M).
  const std::string g = "Prod_Imposto_IBSCBS_gIBSCBS_";
  p.set("Itens", "001_" + g + "vBC=100")
      .set("Itens", "001_" + g + "gIBSUF_vIBSUF=1,10")
      .set("Itens", "001_" + g + "gIBSMun_vIBSMun=0,25")
      .set("Itens", "001_" + g + "gIBSUF_gDif_pDif=10")
      .set("Itens", "001_" + g + "gCBS_vCBS=0,90")
      .set("Itens", "002_Prod_Imposto_IBSCBS_Tipo=R")
      .set("Itens", "002_" + g + "vBC=50")
      .set("Itens", "002_" + g + "gTribRegular_vTribRegIBSUF=0,5")
      .set("Itens", "002_" + g + "gTribRegular_vTribRegIBSMun=0,05")
      .set("Itens", "002_" + g + "gTribRegular_vTribRegCBS=0,45")
      .set("Itens", "003_Prod_Imposto_IBSCBS_Tipo=M")
      .set("Itens", "003_Prod_Imposto_IBSCBS_gIBSCBSMono_qBCMono=30")
      .set("Itens", "003_Prod_Imposto_IBSCBS_gIBSCBSMono_vIBSMono=0,3")
      .set("Itens", "003_Prod_Imposto_IBSCBS_gIBSCBSMono_vCBSMono=0,6");
  BuildContext ctx = context();
  ctx.ativaIBSCBS = true;
  Built b = build(p, 55, ctx);
  ASSERT_TRUE(b.ok);
  const auto& det = b.doc().det;
  ASSERT_TRUE(det[0].imposto.IBSCBS->gIBSCBS.has_value());
  // vIBS is vIBSUF 1.10 plus vIBSMun 0.25.
  EXPECT_DOUBLE_EQ(det[0].imposto.IBSCBS->gIBSCBS->vIBS, 1.35);
  EXPECT_TRUE(det[0].imposto.IBSCBS->gIBSCBS->gIBSUF.gDif.has_value());
  EXPECT_FALSE(det[0].imposto.IBSCBS->gIBSCBS->gIBSUF.gRed.has_value());
  ASSERT_TRUE(det[1].imposto.IBSCBS->gIBSCBS->gTribRegular.has_value());
  EXPECT_EQ(det[1].imposto.IBSCBS->gIBSCBS->gTribRegular->CSTReg, "000");
  EXPECT_FALSE(det[2].imposto.IBSCBS->gIBSCBS.has_value());
  ASSERT_TRUE(det[2].imposto.IBSCBS->gIBSCBSMono.has_value());
  EXPECT_DOUBLE_EQ(det[2].imposto.IBSCBS->gIBSCBSMono->gMonoPadrao->qBCMono, 30);

  const auto& tot = b.doc().total.IBSCBSTot;
  ASSERT_TRUE(tot.has_value());
  EXPECT_DOUBLE_EQ(tot->vBCIBSCBS, 150);  // the single-phase quantity is not a value
  // UF 1.6 is 1.10 plus item 002's regular 0.5, and municipal 0.3 is 0.25 plus 0.05. vIBS 1.35
  // counts item 001 only, while vCBS 1.35 is 0.90 plus 0.45. vBCIBSCBS 150 is 100 plus 50.
  EXPECT_DOUBLE_EQ(tot->gIBS->gIBSUF.v, 1.6);
  EXPECT_DOUBLE_EQ(tot->gIBS->gIBSMun.v, 0.3);
  EXPECT_DOUBLE_EQ(tot->gIBS->vIBS, 1.35);
  EXPECT_DOUBLE_EQ(tot->gCBS->vCBS, 1.35);
  EXPECT_DOUBLE_EQ(tot->gMono->vIBSMono, 0.3);
  EXPECT_DOUBLE_EQ(tot->gMono->vCBSMono, 0.6);
}

TEST(NfItems, GovernmentPurchaseGroups) {
  PreDocText p;
  p.set("Identificacao", "Ide_CompraGov=S")
      .set("Identificacao", "Ide_CompraGov_tpEnteGov=1")
      .set("Identificacao", "Ide_CompraGov_tpOperGov=2")
      .set("Identificacao", "Ide_CompraGov_pRedutor=1,5")
      .set("Itens", "001_Prod_Imposto_IBSCBS_CST=000")
      .set("Itens", "001_Prod_Imposto_IBSCBS_gIBSCBS_gTribCompraGov_vTribCBS=0,7");
  BuildContext ctx = context();
  ctx.ativaIBSCBS = true;
  Built b = build(p, 55, ctx);
  ASSERT_TRUE(b.doc().ide.gCompraGov.has_value());
  // pRedutor "1,5" is read with the comma as the decimal mark.
  EXPECT_DOUBLE_EQ(b.doc().ide.gCompraGov->pRedutor, 1.5);
  EXPECT_DOUBLE_EQ(b.doc().det[0].imposto.IBSCBS->gIBSCBS->gTribCompraGov->vTribCBS, 0.7);
}

// With qCom 2, the net value is 100 − ICMS 18 − PIS 1.65 − COFINS 7.60 − IBS UF 0.10 − CBS 0.90 =
// 71.75, and 71.75 / 2 = 35.875 per unit.
TEST(NfItems, NetValues) {
  PreDocText p;
  p.set("Itens", "001_Prod_qCom=2")
      .set("Itens", "001_Prod_Imposto_ICMS_vICMS=18")
      .set("Itens", "001_Prod_Imposto_PIS_CST=01")
      .set("Itens", "001_Prod_Imposto_PIS_vPIS=1,65")
      .set("Itens", "001_Prod_Imposto_COFINS_CST=01")
      .set("Itens", "001_Prod_Imposto_COFINS_vCOFINS=7,60")
      .set("Itens", "001_Prod_Imposto_IBSCBS_CST=000")
      .set("Itens", "001_Prod_Imposto_IBSCBS_gIBSCBS_gIBSUF_vIBSUF=0,10")
      .set("Itens", "001_Prod_Imposto_IBSCBS_gIBSCBS_gCBS_vCBS=0,90");
  BuildContext ctx = context();
  ctx.ativaIBSCBS = true;
  ctx.ativaProdLiq = true;
  Built b = build(p, 55, ctx);
  const auto& prod = b.doc().det[0].prod;
  ASSERT_TRUE(prod.vProdLiq.has_value());
  EXPECT_EQ(*prod.vProdLiq, A("71.75"));
  EXPECT_DOUBLE_EQ(*prod.vUnComLiq, 35.875);
  EXPECT_DOUBLE_EQ(*b.doc().total.vProdLiqTot, 71.75);
  // build(p) uses the default context, where both switches are off, so no net value is written.
  EXPECT_FALSE(build(p).doc().det[0].prod.vProdLiq.has_value());
}

TEST(NfItems, ImportDeclaration) {
  PreDocText p;
  p.set("Identificacao", "Ide_StatusCompl=Impor")
      .set("Itens", "001_Prod_DI_nDi=2612345678")
      .set("Itens", "001_Prod_DI_dDi=02/03/2026")
      .set("Itens", "001_Prod_DI_adi_cFabricante=FAB")
      .set("Itens", "001_Prod_DI_adi_nAdicao=1")
      .set("Itens", "001_Prod_DI_vAFRMM=41,2");
  // With status Impor the DI is read as given, and its CNPJCPF and UFTerceiro come from the
  // issuer.
  Built imp = build(p, 55, context(), 1, "Impor");
  ASSERT_EQ(imp.doc().det[0].prod.DI.size(), 1u);
  const auto& di = imp.doc().det[0].prod.DI[0];
  EXPECT_EQ(di.nDI, "2612345678");
  EXPECT_EQ(di.dDI.day, 2);
  EXPECT_EQ(di.CNPJCPF, "12345678000195");
  EXPECT_EQ(di.UFTerceiro, "SP");
  EXPECT_EQ(di.vAFRMM, A("41.2"));
  EXPECT_EQ(di.adi[0].cFabricante, "FAB");

  // With Compl the manufacturer code is filled with fifteen zeros and vAFRMM is dropped. A plain
  // sale builds no DI.
  Built compl_ = build(p, 55, context(), 1, "Compl");
  ASSERT_EQ(compl_.doc().det[0].prod.DI.size(), 1u);
  EXPECT_EQ(compl_.doc().det[0].prod.DI[0].adi[0].cFabricante, "000000000000000");
  EXPECT_TRUE(compl_.doc().det[0].prod.DI[0].vAFRMM.isZero());

  EXPECT_TRUE(build(p).doc().det[0].prod.DI.empty());
}

// ---------------------------------------------------------------- totals, payments

TEST(NfClosing, ZeroTotalRefusal) {
  // With both totals at zero only a plain sale is refused. The TrIcm and CrAtv statuses, a
  // complementary finNFe and a lone 5.902 item pass. 5.902 paired with 5.124 is refused again.
  struct Case {
    std::string status, finNFe, cfop1, cfop2;
    bool built;
  } cases[] = {
      {"", "", "5.102", "", false},
      {"TrIcm", "", "5.102", "", true},
      {"CrAtv", "", "5.102", "", true},
      {"", "fnComplementar", "5.102", "", true},
      {"", "", "5.902", "", true},           // a return of industrialisation goods alone
      {"", "", "5.902", "5.124", false},     // ... with its pair is an industrialisation return
  };
  for (const Case& c : cases) {
    PreDocText p;
    p.set("Totais", "Total_ICMSTot_vProd=0").set("Totais", "Total_ICMSTot_vNF=0");
    // When cfop2 is empty, item 002 is written with an empty CFOP.
    p.set("Itens", "nProdItens=2").set("Itens", "001_Prod_CFOP=" + c.cfop1).set("Itens", "002_Prod_CFOP=" + c.cfop2);
    p.set("Itens", "002_Prod_Imposto_ICMS_CST=00");
    if (!c.finNFe.empty()) p.set("Identificacao", "Ide_finNFe=" + c.finNFe);
    Built b = build(p, 55, context(), 1, c.status);
    EXPECT_EQ(b.ok, c.built) << c.status << " " << c.finNFe << " " << c.cfop1 << " " << c.cfop2;
    if (!c.built) {
      EXPECT_EQ(b.error, "Valor total dos produtos inválido (vProd = 0 e vNF = 0)");
      // Refusal happens before payments and the technician group, so neither is in the half-built
      // document.
      EXPECT_TRUE(b.doc().pag.detPag.empty());
      EXPECT_FALSE(b.doc().infRespTec.has_value());
    }
  }
}

// A returned IPI clears vIPI, while vRetPIS is kept. With vIPI alone, 9 stays.
TEST(NfClosing, TotalsAndReturnedIpi) {
  PreDocText p;
  p.set("Totais", "Total_ICMSTot_vIPI=9").set("Totais", "Total_ICMSTot_vIPIDevol=4,5").set("Totais", "Total_retTrib_vRetPIS=1");
  Built b = build(p);
  EXPECT_EQ(b.doc().total.ICMSTot.vIPIDevol, A("4.5"));
  EXPECT_TRUE(b.doc().total.ICMSTot.vIPI.isZero());
  EXPECT_EQ(b.doc().total.retTrib.vRetPIS, A("1"));
  PreDocText q;
  q.set("Totais", "Total_ICMSTot_vIPI=9");
  EXPECT_EQ(build(q).doc().total.ICMSTot.vIPI, A("9"));
}

// mfContaTerceiros gives "2". Without a carrier name there is no transporta and the plate is
// dropped. The obsCont field is "ObsCont". With no key, modFrete is "9" on model 65 and "0" on 55.
TEST(NfClosing, TransportAndAdditionalInformation) {
  PreDocText p;
  p.set("Transporte", "Trans_modFrete=mfContaTerceiros")
      .set("Transporte", "veicTransp_placa=ABC1D23")
      .set("Transp_Volumes", "Transp_Volumes_incluir=S")
      .set("Transp_Volumes", "Transp_Volumes_qVol=3")
      .set("Transp_Volumes", "Transp_Volumes_pesoB=10,5")
      .set("Informacoes", "InfAdic_obsCont=Vendedor")
      .set("Compra", "xNEmp=E1")
      .set("Compra", "xPed=P1");
  Built b = build(p);
  EXPECT_EQ(b.doc().transp.modFrete, "2");
  EXPECT_FALSE(b.doc().transp.transporta.has_value());
  EXPECT_FALSE(b.doc().transp.veicTransp.has_value());  // a vehicle only with a carrier
  ASSERT_EQ(b.doc().transp.vol.size(), 1u);
  EXPECT_EQ(b.doc().transp.vol[0].qVol, "3");
  EXPECT_EQ(*b.doc().transp.vol[0].pesoB, A("10.5"));
  ASSERT_EQ(b.doc().infAdic.obsCont.size(), 1u);
  EXPECT_EQ(b.doc().infAdic.obsCont[0].xCampo, "ObsCont");
  EXPECT_EQ(b.doc().compra->xPed, "P1");
  EXPECT_EQ(build(PreDocText(), 65).doc().transp.modFrete, "9");
  EXPECT_EQ(build(PreDocText(), 55).doc().transp.modFrete, "0");
}

struct PayLine {
  std::string tPag, vPag, extra = {};  // extra: "key=value;key=value" for the line
};

// Writes nPagItens and the numbered tPag/vPag keys. extra splits at ';' into more keys of that
// line, and each entry of more is "section|line".
Built payments(const std::vector<PayLine>& lines, const std::string& vNF, const BuildContext& ctx = context(),
               int model = 55, const std::string& indPag = "ipPrazo", const std::vector<std::string>& more = {}) {
  PreDocText p;
  p.set("Totais", "Total_ICMSTot_vNF=" + vNF).set("Identificacao", "Ide_indPag=" + indPag);
  p.set("Pagamentos", "nPagItens=" + std::to_string(lines.size()));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string n = "00" + std::to_string(i + 1) + "_";
    p.set("Pagamentos", n + "tPag=" + lines[i].tPag).set("Pagamentos", n + "vPag=" + lines[i].vPag);
    std::string e = lines[i].extra;
    // On the last part find gives npos, and substr(0, npos) takes the rest.
    while (!e.empty()) {
      const auto semi = e.find(';');
      p.set("Pagamentos", n + e.substr(0, semi));
      e = semi == std::string::npos ? "" : e.substr(semi + 1);
    }
  }
  for (const auto& l : more) p.set(l.substr(0, l.find('|')), l.substr(l.find('|') + 1));
  return build(p, model, ctx);
}

// Two cash lines merge into one "01" of 80.
TEST(NfPayments, MergingCardsAndOtherForms) {
  Built cash = payments({{"fpDinheiro", "50"}, {"fpDinheiro", "30"}}, "80");
  ASSERT_EQ(cash.doc().pag.detPag.size(), 1u);
  EXPECT_EQ(cash.doc().pag.detPag[0].tPag, "01");
  EXPECT_EQ(cash.doc().pag.detPag[0].vPag, A("80"));

  const std::string visa = "tpIntegra=1;tBand=bcVisa;CNPJ=01027058000191;cAut=";
  // Integrated credit-card lines with the same brand, CNPJ and authorisation code merge. " X1 "
  // matches "X1" once trimmed.
  Built same = payments({{"fpCartaoCredito", "10", visa + "X1"}, {"fpCartaoCredito", "15", visa + " X1 "}}, "25");
  ASSERT_EQ(same.doc().pag.detPag.size(), 1u);
  EXPECT_EQ(same.doc().pag.detPag[0].vPag, A("25"));
  EXPECT_EQ(same.doc().pag.detPag[0].card->tBand, "01");
  EXPECT_EQ(same.doc().pag.detPag[0].card->cAut, "X1");
  EXPECT_EQ(same.doc().pag.detPag[0].card->CNPJ, "01027058000191");

  // A different cAut keeps the two lines apart.
  Built differentAut = payments({{"fpCartaoCredito", "10", visa + "X1"}, {"fpCartaoCredito", "15", visa + "X2"}}, "25");
  EXPECT_EQ(differentAut.doc().pag.detPag.size(), 2u);

  // tpIntegra 2 keeps both lines apart and drops the brand.
  Built notIntegrated = payments(
      {{"fpCartaoDebito", "10", "tpIntegra=2;tBand=bcElo;cAut=A"}, {"fpCartaoDebito", "15", "tpIntegra=2;tBand=bcElo;cAut=A"}},
      "25");
  ASSERT_EQ(notIntegrated.doc().pag.detPag.size(), 2u);
  EXPECT_EQ(notIntegrated.doc().pag.detPag[0].card->tpIntegra, "2");
  EXPECT_TRUE(notIntegrated.doc().pag.detPag[0].card->tBand.empty());

  Built other = payments({{"fpQualquer", "25", "xPag=Permuta"}}, "25");
  EXPECT_EQ(other.doc().pag.detPag[0].tPag, "99");
  EXPECT_EQ(other.doc().pag.detPag[0].xPag, "Permuta");
  // fpQualquer gives "99" with its xPag, and an unknown brand gives "99".
  Built unknownBrand = payments({{"fpCartaoCredito", "25", "tpIntegra=1;tBand=bcNova"}}, "25");
  EXPECT_EQ(unknownBrand.doc().pag.detPag[0].card->tBand, "99");
}

// vNF is 100 in each row. Without CFG_AtivaTroco, cash 120 is cut to 100; with it on, 120 stays
// and vTroco is 20. Card 120 stays, with no cash to reduce. Cash 80 gets a "99" line of 20, unless
// a deferred-payment "91" line of 0 is present.
TEST(NfPayments, ChangeAndShortfall) {
  BuildContext troco = context();
  troco.ativaTroco = true;
  struct Case {
    std::vector<PayLine> lines;
    const BuildContext* ctx;
    std::vector<std::string> tPag, vPag;
    std::string vTroco;  // empty: none
  } cases[] = {
      {{{"fpDinheiro", "120"}}, nullptr, {"01"}, {"100"}, ""},
      {{{"fpDinheiro", "120"}}, &troco, {"01"}, {"120"}, "20"},
      {{{"fpCartaoCredito", "120"}}, nullptr, {"03"}, {"120"}, ""},  // no cash entry to reduce
      {{{"fpDinheiro", "80"}}, nullptr, {"01", "99"}, {"80", "20"}, ""},
      {{{"fpDinheiro", "80"}, {"fpPagamentoPosterior", "0"}}, nullptr, {"01", "91"}, {"80", "0"}, ""},
  };
  for (const Case& c : cases) {
    // A null ctx stands for the default context.
    Built b = payments(c.lines, "100", c.ctx ? *c.ctx : context());
    const auto& pag = b.doc().pag;
    ASSERT_EQ(pag.detPag.size(), c.tPag.size());
    for (std::size_t i = 0; i < c.tPag.size(); ++i) {
      EXPECT_EQ(pag.detPag[i].tPag, c.tPag[i]);
      EXPECT_EQ(pag.detPag[i].vPag, A(c.vPag[i].c_str()));
      if (c.tPag[i] == "99") {
        EXPECT_EQ(pag.detPag[i].xPag, "Outras formas de pagamento");
      }
    }
    EXPECT_EQ(pag.vTroco.has_value(), !c.vTroco.empty());
    if (pag.vTroco) {
      EXPECT_EQ(*pag.vTroco, A(c.vTroco.c_str()));
    }
  }
  // vTroco given by the ERP wins over the difference.
  Built given = payments({{"fpDinheiro", "120"}}, "100", troco, 55, "ipPrazo", {"Pagamentos|vTroco=15"});
  // The given vTroco of 15 replaces the difference of 20.
  EXPECT_EQ(*given.doc().pag.vTroco, A("15"));
}

// With no payment lines there is one "90" line of zero and no invoice. A return to a supplier
// (DvFor) turns its cash line into "90".
TEST(NfPayments, NoLinesAndReturnsFromSuppliers) {
  Built none = payments({}, "100");
  ASSERT_EQ(none.doc().pag.detPag.size(), 1u);
  EXPECT_EQ(none.doc().pag.detPag[0].tPag, "90");
  EXPECT_TRUE(none.doc().pag.detPag[0].vPag.isZero());
  EXPECT_FALSE(none.doc().cobr.fat.has_value());

  PreDocText p;
  p.set("Pagamentos", "nPagItens=1").set("Pagamentos", "001_tPag=fpDinheiro").set("Pagamentos", "001_vPag=100");
  Built dvFor = build(p, 55, context(), 1, "DvFor");
  ASSERT_EQ(dvFor.doc().pag.detPag.size(), 1u);
  EXPECT_EQ(dvFor.doc().pag.detPag[0].tPag, "90");
}

// Two boleto lines on a deferred NF-e give instalments "001" and "002" in line order. The invoice
// number is the document number 4412, vOrig and vLiq are 100 and vDesc is zero. The payment
// collapses to one line.
TEST(NfPayments, Instalments) {
  const std::vector<PayLine> two = {{"fpBoletoBancario", "60", "DupDtv=10/04/2026;DupVal=1"},
                                    {"fpBoletoBancario", "40", "DupDtv=20/04/2026"}};
  Built nfe = payments(two, "100");
  const auto& cobr = nfe.doc().cobr;
  ASSERT_EQ(cobr.dup.size(), 2u);
  EXPECT_EQ(cobr.dup[0].nDup, "001");
  EXPECT_EQ(cobr.dup[1].nDup, "002");
  EXPECT_EQ(cobr.dup[1].dVenc.day, 20);
  EXPECT_EQ(cobr.dup[0].vDup, A("60"));
  ASSERT_TRUE(cobr.fat.has_value());
  EXPECT_EQ(cobr.fat->nFat, "4412");
  EXPECT_EQ(*cobr.fat->vOrig, A("100"));
  EXPECT_EQ(*cobr.fat->vLiq, A("100"));
  EXPECT_TRUE(cobr.fat->vDesc->isZero());
  ASSERT_EQ(nfe.doc().pag.detPag.size(), 1u);  // one boleto entry of 100

  // An NFC-e or an à vista sale carries no instalments.
  Built nfce = payments(two, "100", context(), 65);
  EXPECT_TRUE(nfce.doc().cobr.dup.empty());
  EXPECT_FALSE(nfce.doc().cobr.fat.has_value());
  Built vista = payments(two, "100", context(), 55, "ipVista");
  EXPECT_TRUE(vista.doc().cobr.dup.empty());

  // CFG_NaoGeraCobranca drops an instalment due on the build day (day 7) and its invoice, but
  // keeps one due the next day.
  BuildContext noCharge = context();
  noCharge.naoGeraCobranca = true;
  Built today = payments({{"fpBoletoBancario", "100", "DupDtv=07/03/2026"}}, "100", noCharge);
  EXPECT_TRUE(today.doc().cobr.dup.empty());
  EXPECT_FALSE(today.doc().cobr.fat.has_value());
  EXPECT_EQ(today.doc().pag.detPag[0].vPag, A("100"));  // still paid
  Built later = payments({{"fpBoletoBancario", "100", "DupDtv=08/03/2026"}}, "100", noCharge);
  EXPECT_EQ(later.doc().cobr.dup.size(), 1u);

  // CFG_DupAjustaData moves a due date before the build day up to day 7 on the first line, while
  // the second keeps day 6.
  BuildContext adjust = context();
  adjust.dupAjustaData = true;
  Built yesterday = payments({{"fpBoletoBancario", "50", "DupDtv=06/03/2026"}, {"fpBoletoBancario", "50", "DupDtv=06/03/2026"}},
                             "100", adjust);
  ASSERT_EQ(yesterday.doc().cobr.dup.size(), 2u);
  EXPECT_EQ(yesterday.doc().cobr.dup[0].dVenc.day, 7);  // line 1 only
  EXPECT_EQ(yesterday.doc().cobr.dup[1].dVenc.day, 6);
}

// Items 5.902 and 5.124 make an industrialisation return. The cash share leaves the instalments,
// so the boleto's 90 is the only instalment and the invoice. The payment is one "15" line of the
// full 100. With cash alone there is one "99" line and no invoice.
TEST(NfPayments, IndustrializationReturn) {
  auto doc = [](const std::vector<PayLine>& lines) {
    PreDocText p;
    p.set("Itens", "nProdItens=2").set("Itens", "001_Prod_CFOP=5.902").set("Itens", "002_Prod_CFOP=5.124");
    p.set("Itens", "002_Prod_Imposto_ICMS_CST=00").set("Identificacao", "Ide_indPag=ipPrazo");
    p.set("Pagamentos", "nPagItens=" + std::to_string(lines.size()));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string n = "00" + std::to_string(i + 1) + "_";
      p.set("Pagamentos", n + "tPag=" + lines[i].tPag).set("Pagamentos", n + "vPag=" + lines[i].vPag);
      p.set("Pagamentos", n + "DupDtv=10/04/2026");
    }
    return build(p);
  };
  Built b = doc({{"fpDinheiro", "10"}, {"fpBoletoBancario", "90"}});
  ASSERT_EQ(b.doc().cobr.dup.size(), 1u);
  EXPECT_EQ(b.doc().cobr.dup[0].vDup, A("90"));
  EXPECT_EQ(*b.doc().cobr.fat->vOrig, A("90"));
  ASSERT_EQ(b.doc().pag.detPag.size(), 1u);
  EXPECT_EQ(b.doc().pag.detPag[0].tPag, "15");
  EXPECT_EQ(b.doc().pag.detPag[0].vPag, A("100"));

  Built cashOnly = doc({{"fpDinheiro", "100"}});
  ASSERT_EQ(cashOnly.doc().pag.detPag.size(), 1u);
  EXPECT_EQ(cashOnly.doc().pag.detPag[0].tPag, "99");
  EXPECT_EQ(cashOnly.doc().pag.detPag[0].xPag, "Outras formas de pagamento");
  EXPECT_FALSE(cashOnly.doc().cobr.fat.has_value());
}

TEST(NfPayments, InvoiceNumberText) {
  // Numbers below 100 are padded to three digits, and longer ones are kept as they are.
  EXPECT_EQ(fiscal::predoc::nfInvoiceNumberText(7), "007");
  EXPECT_EQ(fiscal::predoc::nfInvoiceNumberText(42), "042");
  EXPECT_EQ(fiscal::predoc::nfInvoiceNumberText(100), "100");
  EXPECT_EQ(fiscal::predoc::nfInvoiceNumberText(12345), "12345");
}

// infRespTec comes from the installation's technician, and only when it has a CNPJ; the
// pre-document's CSRT wins over the installation's.
TEST(NfClosing, ResponsibleTechnician) {
  // The CNPJ and phone are punctuated so the group shows them cleaned to digits.
  fiscal::predoc::ResponsibleTechnician tech;
  tech.cnpj = "99.888.777/0001-66";
  tech.contact = "Atendimento";
  tech.email = "atendimento@example.com";
  tech.phone = "(11) 3000-0000";
  fiscal::predoc::ResponsibleTechnician withCsrt = tech;
  withCsrt.idCSRT = 2;
  withCsrt.csrt = "XYZ";
  fiscal::predoc::ResponsibleTechnician idZero = withCsrt;
  idZero.idCSRT = 0;
  // The flag means the pre-document carries IdCSRT=1 and CSRT=ABC.
  const bool fromPreDoc = true;
  // Without a technician CNPJ there is no group and no CSRT, whatever is given. With one, the
  // pre-document's "01"/ABC wins over the installation's "02"/XYZ. An installation id of 0 gives
  // no CSRT.
  struct Case {
    std::string label;
    fiscal::predoc::ResponsibleTechnician tech;
    bool csrtInPreDoc;
    bool group;
    std::string idCSRT, csrt;
  } cases[] = {
      {"none", {}, false, false, "", ""},
      {"none, CSRT in the pre-document", {}, fromPreDoc, false, "", ""},
      {"none, CSRT only in the installation", [] {
         fiscal::predoc::ResponsibleTechnician t;
         t.idCSRT = 2;
         t.csrt = "XYZ";
         return t;
       }(), false, false, "", ""},
      {"technician without CSRT", tech, false, true, "", ""},
      {"technician, CSRT in the pre-document", tech, fromPreDoc, true, "01", "ABC"},
      {"technician with CSRT", withCsrt, false, true, "02", "XYZ"},
      {"both CSRT: the pre-document's", withCsrt, fromPreDoc, true, "01", "ABC"},
      {"installation CSRT without its id", idZero, false, true, "", ""},
  };
  for (const Case& c : cases) {
    PreDocText p;
    if (c.csrtInPreDoc) p.set("RespTec", "IdCSRT=1").set("RespTec", "CSRT=ABC");
    BuildContext ctx = context();
    ctx.respTec = c.tech;
    Built b = build(p, 55, ctx);
    ASSERT_TRUE(b.ok) << b.error;
    ASSERT_EQ(b.doc().infRespTec.has_value(), c.group) << c.label;
    EXPECT_EQ(b.list.settings.idCSRT, c.idCSRT) << c.label;
    EXPECT_EQ(b.list.settings.csrt, c.csrt) << c.label;
    std::string xml, error;
    ASSERT_TRUE(b.list[0].generateXml(b.list.settings, xml, error)) << error;
    EXPECT_EQ(xml.find("<infRespTec>") != std::string::npos, c.group) << c.label;
    // Whenever a CSRT is set, its id text is written right before hashCSRT.
    EXPECT_EQ(xml.find("<idCSRT>" + c.idCSRT + "</idCSRT><hashCSRT>") != std::string::npos, !c.csrt.empty())
        << c.label;
    if (!c.group) continue;
    const auto& rt = *b.doc().infRespTec;
    EXPECT_EQ(rt.CNPJ, "99888777000166") << c.label;
    EXPECT_EQ(rt.xContato, "Atendimento") << c.label;
    EXPECT_EQ(rt.email, "atendimento@example.com") << c.label;
    EXPECT_EQ(rt.fone, "1130000000") << c.label;
  }
}

// ---------------------------------------------------------------- debit and credit notes

struct Note {
  NfeDocumentList list;
  InfNFe& doc() { return list[0].doc.infNFe; }
};

// Builds a model-55 note numbered 9 with the fixed clock. A failed assertion ends only this
// helper.
void buildNote(Note& n, const std::string& text) {
  shared::IniFile ini;
  ini.loadFromText(text);
  ASSERT_TRUE(fiscal::predoc::nfBuildDebitCredit(n.list, ini, context(), 55, 9));
}

TEST(NfBuildDebitCredit, KindsTotalsAndPayment) {
  // vCBS 0.333333 shows the total kept at four decimals, 0.3333.
  const std::string item =
      "[Itens]\n001_Prod_CFOP=5.949\n001_Prod_vProd=35\n001_Prod_Imposto_IBSCBS_CST=000\n"
      "001_Prod_Imposto_IBSCBS_gIBSCBS_gIBSUF_vIBSUF=1,10\n001_Prod_Imposto_IBSCBS_gIBSCBS_gIBSMun_vIBSMun=0,25\n"
      "001_Prod_Imposto_IBSCBS_gIBSCBS_gCBS_vCBS=0,333333\n";
  Note credit;
  // The credit note gets finNFe "5", entry tpNF "0", cMunFGIBS from the issuer's cMun, dhEmi on
  // day 7 from the clock, and one cash line of vNF 36.
  buildNote(credit, "[Identificacao]\nIde_finNFe=fnCredito\nIde_tpNFCredito=01\nindFinal=1\n"
                    "[Emitente]\nEmit_Ender_cMun=3550308\n[Totais]\nTotal_ICMSTot_vNF=36\n" + item);
  auto& c = credit.doc();
  EXPECT_EQ(c.ide.finNFe, "5");
  EXPECT_EQ(c.ide.tpNF, "0");
  EXPECT_EQ(c.ide.tpNFCredito, "01");
  EXPECT_EQ(c.ide.indFinal, "1");
  EXPECT_EQ(c.ide.cMunFGIBS, 3550308);
  EXPECT_EQ(c.ide.dhEmi.day, 7);
  EXPECT_DOUBLE_EQ(c.det[0].imposto.IBSCBS->gIBSCBS->vIBS, 1.35);
  EXPECT_DOUBLE_EQ(c.total.IBSCBSTot->gIBS->vIBS, 1.35);
  EXPECT_DOUBLE_EQ(c.total.IBSCBSTot->gCBS->vCBS, 0.3333);
  ASSERT_EQ(c.pag.detPag.size(), 1u);
  EXPECT_EQ(c.pag.detPag[0].tPag, "01");
  EXPECT_EQ(c.pag.detPag[0].vPag, A("36"));

  Note plain;
  // Without Ide_finNFe the note gets finNFe "1", exit tpNF "1" and indFinal "0". Its single
  // payment line is zero, and the CPF is cleaned.
  buildNote(plain, "[Identificacao]\nIde_tpNFDebito=99\n[Destinatario]\nDest_CNPJCPF=123.456.789-09\n" + item);
  EXPECT_EQ(plain.doc().dest.CNPJCPF, "12345678909");
  EXPECT_EQ(plain.doc().ide.finNFe, "1");
  EXPECT_EQ(plain.doc().ide.tpNF, "1");
  EXPECT_EQ(plain.doc().ide.indFinal, "0");
  EXPECT_TRUE(plain.doc().pag.detPag[0].vPag.isZero());
  // No ICMS group in the XML of a note.
  std::string xml, error;
  fiscal::nfe::GenerationSettings s;
  // The note text had no issuer CNPJ or cUF, so both are set on the document before generation.
  plain.doc().emit.CNPJCPF = "12345678000195";
  plain.doc().ide.cUF = 35;
  ASSERT_TRUE(plain.list[0].generateXml(s, xml, error)) << error;
  EXPECT_EQ(xml.find("<ICMS>"), std::string::npos);

  shared::IniFile bad;
  // tpNFDebito 09 is outside the debit list, so the build throws.
  bad.loadFromText("[Identificacao]\nIde_finNFe=fnDebito\nIde_tpNFDebito=09\n");
  NfeDocumentList list;
  try {
    fiscal::predoc::nfBuildDebitCredit(list, bad, context(), 55, 1);
    ADD_FAILURE() << "no error";
  } catch (const fiscal::predoc::InvalidCodeError& e) {
    EXPECT_STREQ(e.what(), "Valor string inválido para TtpNFDebito: 09");
  }
}

// ---------------------------------------------------------------- events

TEST(EventBuilders, CancellationAndCorrectionLetter) {
  BuildContext ctx = context();
  // The moment's yymmddhhmm is 2512111426; without its first digit it becomes lot 512111426.
  ctx.now = shared::encodeDateTime({2025, 12, 11, 14, 26, 40, 0});
  shared::IniFile ini;
  ini.loadFromText(
      "[Evento]\nSeqEvento=2\nChave=35251212345678000195550010000000071000000071\nCNPJ=12.345.678/0001-95\n"
      "Justificativa=Erro na quantidade do item 1\n");
  fiscal::predoc::EventHeader h;
  fiscal::predoc::evReadHeader(ini, ctx, h);
  EXPECT_EQ(h.lot, 512111426LL);
  EXPECT_EQ(h.sequence, 2);

  NfeDocumentList list;
  fiscal::nfe::EventBatch batch;
  // A text that is not XML leaves the list empty, but the cancellation is still built from Evento.
  // Its CNPJ is cleaned and it has no descEvento.
  ASSERT_TRUE(fiscal::predoc::evBuildCancellation(list, batch, ini, ctx, "not xml"));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(batch.idLote, 512111426LL);
  ASSERT_EQ(batch.events.size(), 1u);
  const auto& c = batch.events[0].infEvento;
  EXPECT_EQ(c.tpEvento, fiscal::nfe::kEventCancellation);
  EXPECT_EQ(c.detEvento.xJust, "Erro na quantidade do item 1");
  EXPECT_EQ(c.nSeqEvento, 2);
  EXPECT_EQ(c.CNPJCPF, "12345678000195");
  EXPECT_TRUE(c.detEvento.descEvento.empty());

  // The correction replaces the batch's one event. cOrgao 35 comes from the key's first two
  // digits, and the time of day comes from the clock.
  ASSERT_TRUE(fiscal::predoc::evBuildCorrection(list, batch, ini, ctx, ""));
  ASSERT_EQ(batch.events.size(), 1u);
  const auto& e = batch.events[0].infEvento;
  EXPECT_EQ(e.tpEvento, fiscal::nfe::kEventCorrection);
  EXPECT_EQ(e.cOrgao, 35);
  EXPECT_EQ(e.verEvento, "1.00");
  EXPECT_EQ(e.detEvento.descEvento, "Carta de Correcao");
  EXPECT_EQ(e.detEvento.xCorrecao, "Erro na quantidade do item 1");
  // xCondUso is a fixed text of 525 characters.
  EXPECT_EQ(std::string(e.detEvento.xCondUso).size(), 525u);
  EXPECT_EQ(e.dhEvento.minute, 26);

  shared::IniFile noKey;
  noKey.loadFromText("[Evento]\nJustificativa=x\n");
  // Without Chave there is no cOrgao to take, so the correction throws.
  EXPECT_THROW(fiscal::predoc::evBuildCorrection(list, batch, noKey, ctx, ""), std::runtime_error);
}

TEST(EventBuilders, LoadsTheAuthorisedDocumentFromStorageForm) {
  Built b = build(PreDocText());
  std::string xml, error;
  // The settings are reset to defaults before the XML is generated and loaded back by its key.
  b.list.settings = {};
  ASSERT_TRUE(b.list[0].generateXml(b.list.settings, xml, error)) << error;
  shared::IniFile ini;
  ini.loadFromText("[Evento]\nChave=" + b.list[0].doc.accessKey() + "\n");
  NfeDocumentList list;
  fiscal::nfe::EventBatch batch;
  ASSERT_TRUE(fiscal::predoc::evBuildCancellation(list, batch, ini, context(), xml));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].doc.accessKey(), b.list[0].doc.accessKey());
}

// ---------------------------------------------------------------- pre-document check

// Files as the processor writes and reads them: bytes on disk, read as Windows-1252.
TEST(CheckPreDocument, RefusesWhatCannotBecomeADocument) {
  namespace fs = std::filesystem;
  // The directory is named per process, so parallel runs do not share NFE.ini.
  const fs::path dir = fs::temp_directory_path() / ("orl-check-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto sample = [](const std::string& name) {
    std::string bytes;
    EXPECT_TRUE(shared::readFileBytes(std::string(ORL_SOURCE_ROOT) + "/fiscal/predoc/samples/" + name, bytes))
        << name;
    return bytes;
  };
  // Keeps the first count lines with their newlines. A text with fewer lines comes back whole.
  auto firstLines = [](const std::string& text, int count) {
    std::size_t at = 0;
    for (int i = 0; i < count && at != std::string::npos; ++i) at = text.find('\n', at + 1);
    return text.substr(0, at == std::string::npos ? text.size() : at + 1);
  };
  const std::string nfce = sample("nfce_sale.ini");
  using namespace std::string_literals;  // the bytes below hold NULs
  // The section name is broken by a NUL, so [Identificacao] is never found.
  const std::string binary = "\x00\x01\x02\xFF\xFE[\x00Identificacao]\x89PNG\r\n\x1A\n\x81\x8D\x00"s;
  // The header is intact, but NULs break the Ide_modelo line, so the model check fails.
  const std::string binaryAfterSection = "[Identificacao]\r\n\x00\x00Ide_modelo\x00=\xFF\xFE\x00\r\n"s;
  // Cuts of the NFC-e sample at 10, 41 and 60 lines stop in the identification, before the items,
  // and inside item 2 of 2. Cancellation and correction need no items.
  struct Case {
    std::string label, bytes, reason;  // reason: what follows the file name; empty: accepted
  } cases[] = {
      {"empty", "", " ilegível: sem a seção [Identificacao]"},
      {"binary", binary, " ilegível: sem a seção [Identificacao]"},
      {"binary after the section", binaryAfterSection, " ilegível: Ide_modelo ausente ou diferente de 55 e 65"},
      {"other model", "[Identificacao]\r\nIde_modelo=57\r\n", " ilegível: Ide_modelo ausente ou diferente de 55 e 65"},
      {"cut in the identification", firstLines(nfce, 10), " sem itens"},
      {"cut before the items", firstLines(nfce, 41), " sem itens"},
      {"cut inside the items", firstLines(nfce, 60), " incompleto: falta o item 2 de 2"},
      {"no item counted", "[Identificacao]\r\nIde_modelo=55\r\n[Itens]\r\nnProdItens=0\r\n", " sem itens"},
      {"nfce_sale", nfce, ""},
      {"nfe_sale_transport", sample("nfe_sale_transport.ini"), ""},
      {"nfe_return", sample("nfe_return.ini"), ""},
      {"nfe_import", sample("nfe_import.ini"), ""},
      {"nfe_debit_note", sample("nfe_debit_note.ini"), ""},
      {"cancellation", "[Identificacao]\r\nIde_Status=Cance\r\nIde_modelo=65\r\n[Evento]\r\nSeqEvento=1\r\n", ""},
      {"correction letter", "[Identificacao]\r\nIde_Status=CCorr\r\nIde_modelo=55\r\n", ""},
  };
  for (const Case& c : cases) {
    const std::string path = (dir / "NFE.ini").string();
    // Each case is written to disk and read with loadFromFile, as the processor reads it.
    ASSERT_TRUE(shared::writeFileBytes(path, c.bytes)) << c.label;
    shared::IniFile ini;
    ASSERT_TRUE(ini.loadFromFile(path)) << c.label;
    std::string error;
    EXPECT_EQ(fiscal::predoc::checkPreDocument(ini, path, error), c.reason.empty()) << c.label;
    // The error is "Pré-documento", the full path and then the reason.
    EXPECT_EQ(error, c.reason.empty() ? "" : "Pré-documento " + path + c.reason) << c.label;
  }
  fs::remove_all(dir);
}

// Names match without regard to case. CFG_VersaoQrCode is a context field but not a switch, so
// setSwitch gives false.
TEST(Switches, ByName) {
  BuildContext ctx;
  EXPECT_TRUE(fiscal::predoc::setSwitch(ctx, "CFG_AtivaTroco", true));
  EXPECT_TRUE(ctx.ativaTroco);
  EXPECT_TRUE(fiscal::predoc::setSwitch(ctx, "cfg_ativaibscbs", true));
  EXPECT_TRUE(ctx.ativaIBSCBS);
  EXPECT_FALSE(fiscal::predoc::setSwitch(ctx, "CFG_VersaoQrCode", true));
}

}  // namespace
