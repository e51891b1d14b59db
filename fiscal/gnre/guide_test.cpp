// The guide's lot in layouts 2.00 and 1.00, judged by the portal's official schemas (the
// copy shipped in schemas/gnre) with libxml2.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "fiscal/gnre/client.h"
#include "fiscal/gnre/guide.h"
#include "fiscal/gnre/schemas.h"
#include "shared/files.h"

namespace fiscal::gnre {
namespace {

// Folder of the shipped schema package, taken from the ORL_GNRE_SCHEMAS compile definition; the
// validators, the client and the folder test all read it.
const std::string kSchemas = ORL_GNRE_SCHEMAS;

// A date that cannot be encoded fails the running test through EXPECT_TRUE, but the default
// DateTime is still returned so the case goes on.
shared::DateTime day(int year, int month, int d) {
  shared::DateTime dt;
  EXPECT_TRUE(shared::tryEncodeDate(year, month, d, dt));
  return dt;
}

// A text Amount::parse rejects fails the test and is shown in the message; the default Amount is
// still returned.
Amount money(const char* text) {
  Amount a;
  EXPECT_TRUE(Amount::parse(text, a)) << text;
  return a;
}

// The least a guide carries: state, revenue, issuer, principal.
Guide minimal() {
  // Every case and test starts from this guide. Its punctuated CNPJ is expected in the lot as the
  // 14 digits 11222333000181, and the type 1 set here is what the 1.00 form repeats in c27.
  Guide g;
  g.c01_UfFavorecida = "BA";
  g.c02_receita = 100102;
  g.c27_tipoIdentificacaoEmitente = 1;
  g.c03_idContribuinteEmitente = "11.222.333/0001-81";
  g.c06_valorPrincipal = money("150");
  return g;
}

// One scenario: name labels the SCOPED_TRACE, change is applied to a fresh minimal() guide, and
// the four lists are plain substrings searched for, or searched against, in the built lot.
struct Case {
  const char* name;
  std::function<void(Guide&)> change;
  std::vector<std::string> in200, notIn200;  // texts expected in (and absent from) the 2.00 lot
  std::vector<std::string> in100, notIn100;  // the same for 1.00; none: the guide has no 1.00 form
};

// Built once on first call as a function-local static and handed out by reference, so the loops
// below never copy the lambdas.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"minimal", [](Guide&) {},
       {"<ufFavorecida>BA</ufFavorecida><tipoGnre>0</tipoGnre>", "<CNPJ>11222333000181</CNPJ>",
        "<receita>100102</receita>", "<valor tipo=\"11\">150.00</valor>", "<valorGNRE>150.00</valorGNRE>"},
       {"<referencia>", "<dataVencimento>", "<valor tipo=\"21\">", "<camposExtras>", "<contribuinteDestinatario>"},
       {"<c01_UfFavorecida>BA</c01_UfFavorecida><c02_receita>100102</c02_receita>",
        "<c27_tipoIdentificacaoEmitente>1</c27_tipoIdentificacaoEmitente>",
        "<c03_idContribuinteEmitente><CNPJ>11222333000181</CNPJ></c03_idContribuinteEmitente>",
        "<c06_valorPrincipal>150.00</c06_valorPrincipal>"},
       {"<c10_valorTotal>", "<c05_referencia>", "<c39_camposExtras>"}},
      {"fund principal beside the tax principal",
       [](Guide& g) { g.ValorFECP = money("30"); },
       {"<valor tipo=\"11\">150.00</valor><valor tipo=\"12\">30.00</valor>", "<valorGNRE>180.00</valorGNRE>"},
       {"<valor tipo=\"22\">"},
       {},
       {}},
      {"totals of tax and fund: the guide adds the totals only",
       [](Guide& g) {
         // With c10 set, both totals are written as tipo 21 and 22 after the principals 11 and 12.
         // valorGNRE then adds the totals only: 160.50 + 32.10 = 192.60, with the principals 150
         // and 30 left out of the sum.
         g.c10_valorTotal = money("160.5");
         g.ValorFECP = money("30");
         g.TotalFECP = money("32.10");
       },
       {"<valor tipo=\"11\">150.00</valor><valor tipo=\"12\">30.00</valor><valor tipo=\"21\">160.50</valor>"
        "<valor tipo=\"22\">32.10</valor>",
        "<valorGNRE>192.60</valorGNRE>"},
       {},
       {},
       {}},
      {"tax total without fund", [](Guide& g) { g.c10_valorTotal = money("155.255"); },
       {"<valor tipo=\"21\">155.26</valor>", "<valorGNRE>155.26</valorGNRE>"},
       {},
       {"<c06_valorPrincipal>150.00</c06_valorPrincipal><c10_valorTotal>155.26</c10_valorTotal>"},
       {}},
      {"revenue detail set, padded to six digits", [](Guide& g) { g.c25_detalhamentoReceita = 123; },
       {"<receita>100102</receita><detalhamentoReceita>000123</detalhamentoReceita>"},
       {},
       {"<c02_receita>100102</c02_receita><c25_detalhamentoReceita>000123</c25_detalhamentoReceita>"},
       {}},
      {"revenue detail zero is left out", [](Guide& g) { g.c25_detalhamentoReceita = 0; },
       {},
       {"detalhamentoReceita"},
       {},
       {"c25_detalhamentoReceita"}},
      {"one extra field", [](Guide& g) { g.camposExtras = {{"T", 88, "35250511222333000181550010000123451000123456"}}; },
       {"<camposExtras><campoExtra><codigo>88</codigo><valor>35250511222333000181550010000123451000123456</valor>"
        "</campoExtra></camposExtras>"},
       {"<tipo>"},
       {"<c39_camposExtras><campoExtra><codigo>88</codigo><tipo>T</tipo><valor>"},
       {}},
      {"two extra fields, a date among them, and one without type that stays out",
       [](Guide& g) { g.camposExtras = {{"N", 17, "12.5"}, {"", 3, "ignored"}, {"d", 18, "10/06/2026"}}; },
       {"<campoExtra><codigo>17</codigo><valor>12.5</valor></campoExtra><campoExtra><codigo>18</codigo>"
        "<valor>2026-06-10</valor></campoExtra></camposExtras>"},
       {"ignored"},
       {"<campoExtra><codigo>18</codigo><tipo>D</tipo><valor>2026-06-10</valor></campoExtra>"},
       {"ignored"}},
      {"zero and empty optional values are left out",
       [](Guide& g) {
         // Each value here is one the lot is expected to drop entirely: a zero product, "0" for
         // document and municipality, an empty CEP, a three-digit phone, blank agreement and name,
         // an empty guide id, ISENTO as the recipient's registration, and parcela 0. No element
         // named after any of them may appear in either layout.
         g.c26_produto = 0;
         g.c04_docOrigem = "0";
         g.c19_municipioEmitente = "0";
         g.c21_cepEmitente = "";
         g.c22_telefoneEmitente = "123";
         g.c15_convenio = "   ";
         g.c16_razaoSocialEmitente = " ";
         g.c42_identificadorGuia = "";
         g.c36_inscricaoEstadualDestinatario = "ISENTO";
         g.referencia_parcela = 0;
       },
       {},
       {"produto", "documentoOrigem", "municipio", "cep", "telefone", "convenio", "razaoSocial", "identificadorGuia",
        "contribuinteDestinatario", "dataPagamento", "dataVencimento"},
       {},
       {"c26", "c04", "c19", "c21", "c22", "c15", "c16", "c42", "c36", "c34", "c33", "c14"}},
      {"every field",
       [](Guide& g) {
         // At 44 characters this key is longer than the 18 the 1.00 loop accepts, so the 1.00 form
         // of this case is skipped and only the 2.00 text is checked.
         g.c04_docOrigem = "35250511222333000181550010000123451000123456";
         g.c28_tipoDocOrigem = 24;
         g.c14_dataVencimento = day(2026, 6, 10);
         g.c33_dataPagamento = day(2026, 6, 9);
         g.c15_convenio = "ICMS 236/21";
         g.c16_razaoSocialEmitente = "EMPRESA EXEMPLO LTDA";
         g.c18_enderecoEmitente = "RUA DAS FLORES 100";
         // The expected emitter municipality is the last five digits, 50308.
         g.c19_municipioEmitente = "3550308";
         // Lower-case "sp" is expected back as SP.
         g.c20_ufEnderecoEmitente = "sp";
         // Only the digits are kept and padded on the left to eight: 1001-000 becomes 01001000.
         g.c21_cepEmitente = "1001-000";
         // The expected telephone keeps digits only: 1133334444.
         g.c22_telefoneEmitente = "(11) 3333-4444";
         g.c26_produto = 12;
         g.c34_tipoIdentificacaoDestinatario = 2;
         // Type 2 with the punctuated CPF gives <CPF>12345678909</CPF> under the recipient.
         g.c35_idContribuinteDestinatario = "123.456.789-09";
         g.c37_razaoSocialDestinatario = "CONSUMIDOR EXEMPLO";
         // As with the emitter, the recipient's municipality is expected as its last five digits,
         // 27408.
         g.c38_municipioDestinatario = "2927408";
         g.referencia_periodo = 0;
         // Month 5 is written as 05. No parcela is set here, yet the expected referencia carries
         // parcela 1.
         g.referencia_mes = 5;
         g.referencia_ano = 2026;
         g.c42_identificadorGuia = "17";
       },
       {"<contribuinteEmitente><identificacao><CNPJ>11222333000181</CNPJ></identificacao><razaoSocial>EMPRESA "
        "EXEMPLO LTDA</razaoSocial><endereco>RUA DAS FLORES 100</endereco><municipio>50308</municipio><uf>SP</uf>"
        "<cep>01001000</cep><telefone>1133334444</telefone></contribuinteEmitente>",
        "<documentoOrigem tipo=\"24\">35250511222333000181550010000123451000123456</documentoOrigem><produto>12",
        "<referencia><periodo>0</periodo><mes>05</mes><ano>2026</ano><parcela>1</parcela></referencia>"
        "<dataVencimento>2026-06-10</dataVencimento>",
        "<convenio>ICMS 236/21</convenio><contribuinteDestinatario><identificacao><CPF>12345678909</CPF>"
        "</identificacao><razaoSocial>CONSUMIDOR EXEMPLO</razaoSocial><municipio>27408</municipio>",
        "<valorGNRE>150.00</valorGNRE><dataPagamento>2026-06-09</dataPagamento><identificadorGuia>17"},
       {},
       {},  // a 44-character key has no place in a 1.00 guide: see the refused cases
       {}},
      {"state registration alone identifies",
       [](Guide& g) {
         // With a state registration present, the issuer is identified by <IE> holding its digits
         // only (12345678). The minimal guide's CNPJ then appears nowhere in 2.00, and c27 and c03
         // are absent from 1.00.
         g.c17_inscricaoEstadualEmitente = "12.345.678";
         g.c34_tipoIdentificacaoDestinatario = 1;
         g.c35_idContribuinteDestinatario = "99888777000160";
         g.c37_razaoSocialDestinatario = "CLIENTE EXEMPLO SA";
       },
       {"<identificacao><IE>12345678</IE></identificacao>",
        "<contribuinteDestinatario><identificacao><CNPJ>99888777000160</CNPJ></identificacao><razaoSocial>"},
       {"11222333000181"},
       {"<c17_inscricaoEstadualEmitente>12345678</c17_inscricaoEstadualEmitente>",
        "<c34_tipoIdentificacaoDestinatario>1</c34_tipoIdentificacaoDestinatario><c35_idContribuinteDestinatario>"
        "<CNPJ>99888777000160</CNPJ></c35_idContribuinteDestinatario><c37_razaoSocialDestinatario>"},
       {"c27_tipoIdentificacaoEmitente", "c03_idContribuinteEmitente"}},
      {"names cleaned, cut and escaped",
       [](Guide& g) {
         // Expected result: outer blanks trimmed, the tab turned into a space, the dash and curly
         // quotes turned into plain ASCII, & and " escaped, and Ç kept. The 70-character address
         // is cut to 60.
         g.c16_razaoSocialEmitente = "  PEÇAS & CIA\tLTDA \u2013 \u201cMATRIZ\u201d  ";
         g.c18_enderecoEmitente = std::string(70, 'A');
         // Type 0 leaves the identification to the text itself: 14 characters with letters are
         // kept as an alphanumeric CNPJ, 12ABC34501DE35.
         g.c27_tipoIdentificacaoEmitente = 0;
         g.c03_idContribuinteEmitente = "12.ABC.345/01DE-35";
       },
       {"<CNPJ>12ABC34501DE35</CNPJ>", "<razaoSocial>PEÇAS &amp; CIA LTDA - &quot;MATRIZ&quot;</razaoSocial>",
        "<endereco>" + std::string(60, 'A') + "</endereco>"},
       {},
       {"<c16_razaoSocialEmitente>PEÇAS &amp; CIA LTDA - &quot;MATRIZ&quot;</c16_razaoSocialEmitente>"},
       {}},
      {"a CPF told by its length", [](Guide& g) {
         // Type 0 with 11 digits gives a CPF, and the 1.00 form then writes c27 as 2.
         g.c27_tipoIdentificacaoEmitente = 0;
         g.c03_idContribuinteEmitente = "123.456.789-09";
       },
       {"<identificacao><CPF>12345678909</CPF></identificacao>"},
       {},
       {"<c27_tipoIdentificacaoEmitente>2</c27_tipoIdentificacaoEmitente><c03_idContribuinteEmitente><CPF>"},
       {}},
  };
  // The same vector is returned on every call.
  return all;
}

// A guide carries the fund when either FECP amount is non-zero. The 1.00 loop skips such guides
// because the client refuses them, as the refusal test shows with "FECP".
bool hasFund(const Guide& g) { return !g.ValorFECP.isZero() || !g.TotalFECP.isZero(); }

// Each case is built in both layouts from a fresh guide and must pass the official schema. The lot
// must also start with the fixed header, hold no empty element and no line breaks, tabs or blank
// between tags, and match the case's present and absent texts.
TEST(GnreLot, GuidesOfBothLayoutsValidateAgainstTheOfficialSchemas) {
  Schemas schemas(kSchemas);
  // The first branch matches an element with nothing between its tags, attributes allowed, where
  // the backreference makes the closing name equal the opening one (e.g. <cep></cep>). The second
  // branch matches a self-closed element such as <cep/>.
  static const std::regex emptyElement(R"(<([A-Za-z0-9_]+)[^>]*></\1>|<[A-Za-z0-9_]+/>)");
  for (const Case& c : cases()) {
    for (Layout layout : {Layout::V2_00, Layout::V1_00}) {
      SCOPED_TRACE(std::string(c.name) + " / " + layoutText(layout));
      Guide g = minimal();
      c.change(g);
      // Set after the case's change, so the loop, not the case, decides the layout.
      g.layout = layout;
      std::string xml, error;
      const bool v100 = layout == Layout::V1_00;
      // A 1.00 guide with a fund amount, or a document of origin over 18 characters, cannot be
      // written, so its checks are left to the refusal test.
      if (v100 && (hasFund(g) || g.c04_docOrigem.size() > 18)) {
        continue;  // refused cases below
      }
      ASSERT_TRUE(buildLotXml(g, xml, error)) << error;
      EXPECT_TRUE(schemas.validate(xml, error)) << error << "\n" << xml;
      // The lot wrapper always says versao 2.00; only TDadosGNRE carries the guide's own layout.
      EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?><TLote_GNRE "
                                  "xmlns=\"http://www.gnre.pe.gov.br\" versao=\"2.00\"><guias><TDadosGNRE versao=\"" +
                                  std::string(layoutText(layout)) + "\">"))
          << xml;
      EXPECT_FALSE(std::regex_search(xml, emptyElement)) << xml;
      EXPECT_EQ(xml.find_first_of("\n\r\t"), std::string::npos);
      // Catches a single blank between tags, which would mean indentation or a value written as
      // one space.
      EXPECT_EQ(xml.find("> <"), std::string::npos);
      // The lists are picked by layout, so a case with empty 1.00 lists checks only the generic
      // rules in that layout.
      for (const std::string& t : v100 ? c.in100 : c.in200) EXPECT_NE(xml.find(t), std::string::npos) << t << "\n" << xml;
      for (const std::string& t : v100 ? c.notIn100 : c.notIn200) EXPECT_EQ(xml.find(t), std::string::npos) << t;
    }
  }
}

// The portal manual's example guide, written from the flat fields, comes out as published.
TEST(GnreLot, PublishedExampleComesOutElementForElement) {
  // Exact comparison against the manual's sample, so any change in element order, formatting or
  // omission breaks it.
  Guide g = minimal();
  g.c16_razaoSocialEmitente = "EMPRESA EXEMPLO LTDA";
  g.c18_enderecoEmitente = "RUA DAS FLORES 100";
  g.c19_municipioEmitente = "3550308";
  g.c20_ufEnderecoEmitente = "SP";
  g.c21_cepEmitente = "01001000";
  g.c22_telefoneEmitente = "1133334444";
  g.c28_tipoDocOrigem = 10;
  g.c04_docOrigem = "123456";
  g.referencia_periodo = 0;
  g.referencia_mes = 5;
  g.referencia_ano = 2025;
  g.c14_dataVencimento = day(2025, 6, 10);
  // 150.00 principal plus 30.00 fund principal gives the expected valorGNRE of 180.00.
  g.ValorFECP = money("30.00");
  g.c34_tipoIdentificacaoDestinatario = 2;
  g.c35_idContribuinteDestinatario = "12345678909";
  g.c37_razaoSocialDestinatario = "CONSUMIDOR EXEMPLO";
  g.c38_municipioDestinatario = "27408";
  // Type T is not written in 2.00: the expected campoExtra holds only codigo and valor.
  g.camposExtras = {{"T", 88, "35250511222333000181550010000123451000123456"}};
  g.c33_dataPagamento = day(2025, 6, 10);
  g.c42_identificadorGuia = "1";
  std::string xml, error;
  // No layout is set on this guide, and the expected text says 2.00 in both places.
  ASSERT_TRUE(buildLotXml(g, xml, error)) << error;
  EXPECT_EQ(xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><TLote_GNRE xmlns=\"http://www.gnre.pe.gov.br\" "
            "versao=\"2.00\"><guias><TDadosGNRE versao=\"2.00\"><ufFavorecida>BA</ufFavorecida><tipoGnre>0</tipoGnre>"
            "<contribuinteEmitente><identificacao><CNPJ>11222333000181</CNPJ></identificacao><razaoSocial>EMPRESA "
            "EXEMPLO LTDA</razaoSocial><endereco>RUA DAS FLORES 100</endereco><municipio>50308</municipio><uf>SP</uf>"
            "<cep>01001000</cep><telefone>1133334444</telefone></contribuinteEmitente><itensGNRE><item><receita>100102"
            "</receita><documentoOrigem tipo=\"10\">123456</documentoOrigem><referencia><periodo>0</periodo><mes>05"
            "</mes><ano>2025</ano><parcela>1</parcela></referencia><dataVencimento>2025-06-10</dataVencimento><valor "
            "tipo=\"11\">150.00</valor><valor tipo=\"12\">30.00</valor><contribuinteDestinatario><identificacao><CPF>"
            "12345678909</CPF></identificacao><razaoSocial>CONSUMIDOR EXEMPLO</razaoSocial><municipio>27408"
            "</municipio></contribuinteDestinatario><camposExtras><campoExtra><codigo>88</codigo><valor>"
            "35250511222333000181550010000123451000123456</valor></campoExtra></camposExtras></item></itensGNRE>"
            "<valorGNRE>180.00</valorGNRE><dataPagamento>2025-06-10</dataPagamento><identificadorGuia>1"
            "</identificadorGuia></TDadosGNRE></guias></TLote_GNRE>");
}

// Guides that cannot go: refused with a readable reason before anything is sent.
TEST(GnreLot, FaultyGuidesAreRefusedWithReadableReasons) {
  // The client is given the shipped folder, so a guide that gets past its own checks is also
  // judged by the schema before lotXml returns.
  Client client;
  client.schemaFolder = kSchemas;
  const struct {
    const char* name;
    std::function<void(Guide&)> change;
    const char* reason;  // a part of the refusal's text
  } refused[] = {
      {"state unknown", [](Guide& g) { g.c01_UfFavorecida = "XX"; }, "'ufFavorecida'"},
      {"revenue of seven digits", [](Guide& g) { g.c02_receita = 1001020; }, "'receita'"},
      {"amount above the format", [](Guide& g) { g.c06_valorPrincipal = money("12345678901"); }, "'valor'"},
      {"year 2100", [](Guide& g) { g.c14_dataVencimento = day(2100, 1, 1); }, "'dataVencimento'"},
      {"character above Latin-1", [](Guide& g) { g.c18_enderecoEmitente = "RUA \u20ac 1"; }, "'endereco'"},
      {"guide number with letters", [](Guide& g) { g.c42_identificadorGuia = "A1"; }, "'identificadorGuia'"},
      {"four extra fields",
       [](Guide& g) { g.camposExtras = {{"T", 1, "a"}, {"T", 2, "b"}, {"T", 3, "c"}, {"T", 4, "d"}}; },
       "4 campos extras"},
      {"document of origin without its type", [](Guide& g) { g.c04_docOrigem = "123"; }, "c28_tipoDocOrigem"},
      {"fund in a 1.00 guide",
       [](Guide& g) {
         // Set inside the change here, unlike the validation loop, so the 1.00 layout stands.
         g.layout = Layout::V1_00;
         g.ValorFECP = money("1");
       },
       "FECP"},
      {"access key in a 1.00 guide",
       [](Guide& g) {
         g.layout = Layout::V1_00;
         // The type is given, so the refusal can only come from the 44-character key in a 1.00
         // guide. Compare the case without a type, which names c28_tipoDocOrigem instead.
         g.c28_tipoDocOrigem = 10;
         g.c04_docOrigem = "35250511222333000181550010000123451000123456";
       },
       "'c04_docOrigem'"},
  };
  // Each faulty guide must be refused, and its error must contain the expected fragment, which
  // keeps the reason readable and pointed at the field.
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    Guide g = minimal();
    r.change(g);
    std::string xml, error;
    EXPECT_FALSE(client.lotXml(g, xml, error));
    EXPECT_NE(error.find(r.reason), std::string::npos) << error;
  }
  // Control case: the unchanged guide goes through the same client, so the refusals above cannot
  // come from a misconfigured client.
  Guide fine = minimal();
  std::string xml, error;
  EXPECT_TRUE(client.lotXml(fine, xml, error)) << error;
}

TEST(GnreLot, WrittenToAFile) {
  // A fixed name in the temp folder; it is removed after the comparison so the failed write below
  // can be checked to leave no file.
  const std::string path = (std::filesystem::temp_directory_path() / "orl-gnre-gnfe.xml").string();
  std::string error, written, expected;
  // The file's bytes must equal what buildLotXml produces for the same guide.
  ASSERT_TRUE(writeLotFile(minimal(), path, error)) << error;
  ASSERT_TRUE(shared::readFileBytes(path, written));
  ASSERT_TRUE(buildLotXml(minimal(), expected, error));
  EXPECT_EQ(written, expected);
  std::filesystem::remove(path);
  Guide bad = minimal();
  // Four extra fields are one of the refused cases, so this write must fail and create nothing at
  // the path.
  bad.camposExtras.assign(4, {"T", 1, "x"});
  EXPECT_FALSE(writeLotFile(bad, path, error));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(GnreLot, SchemaFolderIsFoundOrNamed) {
  // The check looks only for lote_gnre_v2.00.xsd inside the folder.
  EXPECT_TRUE(holdsSchemaPackage(kSchemas));
  EXPECT_FALSE(holdsSchemaPackage(kSchemas + "/nowhere"));
  // Overwrite flag 1, so the variable wins over the shipped package even if already set. It is
  // unset right after, so the next lookup searches the shipped paths.
  setenv("ORL_GNRE_SCHEMAS", "/some/folder", 1);
  EXPECT_EQ(defaultSchemaFolder(), "/some/folder");
  unsetenv("ORL_GNRE_SCHEMAS");
  // The test program runs in the build tree, where the shipped package is linked in.
  EXPECT_TRUE(holdsSchemaPackage(defaultSchemaFolder())) << defaultSchemaFolder();
  // The root is known, so validation reaches the shared validator, which must report the package
  // as missing in this module's wording.
  Schemas missing(kSchemas + "/nowhere");
  std::string error;
  EXPECT_FALSE(missing.validate("<TLote_GNRE/>", error));
  EXPECT_NE(error.find("sem o pacote oficial"), std::string::npos) << error;
}

}  // namespace
}  // namespace fiscal::gnre
