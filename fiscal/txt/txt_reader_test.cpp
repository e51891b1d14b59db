// The TXT reader: the reference sample, the lexical rules and local flavours it tolerates,
// the access key, and the refusals (each naming the line, the record and the field).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fiscal/net/test_certificates.h"
#include "fiscal/nfe/schema_validator.h"
#include "fiscal/nfe/xml_io.h"
#include "fiscal/nfe/xml_signature.h"
#include "fiscal/txt/txt_document.h"
#include "shared/files.h"

namespace fiscal::txt {
namespace {

// EXPECT rather than ASSERT: a missing fixture marks the test failed and returns an empty string,
// which the reader then refuses as an empty file.
std::string fixture(const std::string& name) {
  std::string bytes;
  EXPECT_TRUE(shared::readFileBytes(std::string(ORL_SOURCE_ROOT) + "/fiscal/txt/testdata/" + name, bytes)) << name;
  return bytes;
}

// Read once per process; the helpers below take copies, so cases never alter it.
const std::string& sample() {
  static const std::string text = fixture("emitter-4.00-illustration.txt");
  return text;
}

// The sample with the first line starting with `prefix` replaced (or removed when empty).
std::string withLine(std::string text, const std::string& prefix, const std::string& line) {
  // Matches the prefix only at the start of a line that follows a newline, and takes the first
  // such line.
  const std::size_t at = text.rfind("\n" + prefix, std::string::npos) == std::string::npos ? std::string::npos
                                                                                        : text.find("\n" + prefix);
  EXPECT_NE(at, std::string::npos) << prefix;
  // Replaces from just after that newline through the line's own LF, so an empty replacement
  // removes the line without leaving a blank one.
  const std::size_t end = text.find('\n', at + 1);
  text.replace(at + 1, end - at, line.empty() ? "" : line + "\n");
  return text;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // Only the first occurrence is replaced, and a pattern the text no longer holds is reported with
  // the pattern itself.
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  return text;
}

// The sample with n items (each a copy of the sample's item).
std::string withItems(int n) {
  const std::string& s = sample();
  // The item is everything from the first H line up to the W line, the H record and its tax
  // records, so the sample must hold exactly one item.
  const std::size_t from = s.find("\nH|") + 1, to = s.find("\nW|") + 1;
  const std::string item = s.substr(from, to - from);
  std::string items;
  // Each copy is renumbered through its "H|1|" prefix: n = 3 gives items H|1|, H|2| and H|3|
  // between the sample's head and its totals.
  for (int i = 1; i <= n; ++i) items += replaced(item, "H|1|", "H|" + std::to_string(i) + "|");
  return s.substr(0, from) + items + s.substr(to);
}

// Uses the default older-layout values, so it suits 3.10 and 4.00 files; the 2.00 and 1.10 cases
// call readNfeTxt with values200 instead.
bool read(const std::string& text, nfe::NfeDocument& doc, TxtError& error) {
  TxtInfo info;
  return readNfeTxt(text, doc, info, error);
}

TEST(TxtReader, IllustrationSampleConvertsAndValidatesSigned) {
  nfe::NfeDocument doc;
  TxtInfo info;
  TxtError error;
  // ASSERT so the checks below never run on an empty document; the Id is the "NFe" prefix followed
  // by the 44-digit key.
  ASSERT_TRUE(readNfeTxt(sample(), doc, info, error)) << error.text();
  EXPECT_EQ(info.layoutVersion, "4.00");
  EXPECT_EQ(info.documentsDeclared, 1);
  EXPECT_EQ(doc.infNFe.Id, "NFe35240112345678000195550010000001231123456781");
  ASSERT_EQ(doc.infNFe.det.size(), 1u);
  EXPECT_EQ(doc.infNFe.det[0].prod.cEAN, "SEM GTIN");
  EXPECT_EQ(doc.infNFe.det[0].imposto.ICMS.CST, "00");
  EXPECT_EQ(doc.infNFe.emit.CNPJCPF, "12345678000195");
  EXPECT_EQ(doc.infNFe.dest.enderDest->xCpl, "SALA 1");
  EXPECT_EQ(doc.infNFe.pag.detPag.at(0).card->tpIntegra, "2");
  EXPECT_EQ(doc.infNFe.total.ICMSTot.vNF.format(2), "100.00");
  std::string signedXml, why;
  // Signing and then validating against the schemas checks that what the reader built is writable
  // as a valid 4.00 NF-e.
  ASSERT_TRUE(nfe::signXml(nfe::writeNfeXml(doc), "infNFe", net::testing::testCompanyCertificate(), signedXml, why)) << why;
  nfe::SchemaValidator validator(ORL_NFE_SCHEMAS);
  EXPECT_TRUE(validator.validate(signedXml, why)) << why;
}

// Shapes that differ from the emitter's export but whose meaning is clear.
TEST(TxtReader, ToleratedShapesReadAsTheSample) {
  nfe::NfeDocument reference;
  TxtError error;
  ASSERT_TRUE(read(sample(), reference, error)) << error.text();
  // Every tolerated variant must give byte-identical XML to this reference, except the BA02 case,
  // which adds content.
  const std::string expected = nfe::writeNfeXml(reference);
  std::string lf = sample(), crlf;
  // CR LF text is built by putting a CR before every LF of the sample.
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  std::string noFinalPipes;
  for (std::size_t at = 0, end; at < lf.size(); at = end + 1) {
    end = lf.find('\n', at);
    std::string line = lf.substr(at, end - at);
    // Only a single final pipe is dropped. "X||" cut to "X|" would split into X and one empty
    // token, which is then popped, losing the empty last field; lines ending in "||" therefore
    // stay as they are.
    if (line.size() > 1 && line.back() == '|' && line[line.size() - 2] != '|') line.pop_back();
    noFinalPipes += line + "\n";
  }
  // The key cases show that a key left out, given as the bare prefix, or a cDV left empty are all
  // rebuilt from the other fields into the same XML. The second-document case shows that only the
  // first document is read. The N02 case shows that N02 stands without its N line.
  const struct {
    const char* label;
    std::string text;
  } cases[] = {
      {"CR LF line ends", crlf},
      {"header without the final pipe", replaced(lf, "NOTAFISCAL|1|", "NOTAFISCAL|1")},
      {"header with a space", replaced(lf, "NOTAFISCAL|1|", "NOTA FISCAL|1|")},
      {"records without the final pipe", noFinalPipes},
      {"lower-case ids", replaced(replaced(lf, "\nC02|", "\nc02|"), "\nW04c|", "\nw04C|")},
      {"padded fields and blank lines", replaced(replaced(lf, "C02|12345678000195|", "C02|  12345678000195 |\n\n"), "\nX|9|", "\n   \nX| 9 |")},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + lf},
      {"BA02 without its BA line", replaced(lf, "\nC|", "\nBA02|35240112345678000195550010000001221123456782|\nC|")},
      {"N02 without its N line", withLine(lf, "N|", "")},
      {"access key left out", replaced(lf, "|NFe35240112345678000195550010000001231123456781|", "||")},
      {"access key as the bare prefix", replaced(lf, "|NFe35240112345678000195550010000001231123456781|", "|NFe|")},
      {"cDV left empty", replaced(lf, "|1|1|2|1|0|1|0|3|4.01|||", "|1||2|1|0|1|0|3|4.01|||")},
      {"a second document after the first", lf + "A|4.00|NFe|\nB|35|\n"},
  };
  for (const auto& c : cases) {
    nfe::NfeDocument doc;
    ASSERT_TRUE(read(c.text, doc, error)) << c.label << ": " << error.text();
    std::string xml = nfe::writeNfeXml(doc);
    // The added BA02 reference changes the XML, so only the one NFref it adds is checked.
    if (std::string(c.label) == "BA02 without its BA line") {
      EXPECT_EQ(doc.infNFe.ide.NFref.size(), 1u);
      continue;
    }
    EXPECT_EQ(xml, expected) << c.label;
  }
}

TEST(TxtReader, EncodingsAndCarrierFieldOrder) {
  // These lines are swapped in the sample by the cases below: Z carries infCpl and X opens the
  // carrier group.
  const std::string z = "Z||DOCUMENTO DE EXEMPLO, SEM VALOR FISCAL|";
  const std::string x = "X|9|";
  const struct {
    const char* label;
    std::string text;
    std::string infCpl, carrierUF, carrierMun;
  } cases[] = {
      {"Windows-1252", replaced(sample(), z, "Z||Pe\xE7" "a n\xE3o devolvida|"), "Peça não devolvida", "", ""},
      {"UTF-8", replaced(sample(), z, "Z||Peça não devolvida|"), "Peça não devolvida", "", ""},
      {"carrier as the emitter writes it", replaced(sample(), x, "X|0|\nX03|TRANSP|ISENTO|RUA A|SP|Sao Paulo|"),
       "DOCUMENTO DE EXEMPLO, SEM VALOR FISCAL", "SP", "Sao Paulo"},
      {"carrier in XML order", replaced(sample(), x, "X|0|\nX03|TRANSP|ISENTO|RUA A|Sao Paulo|SP|"),
       "DOCUMENTO DE EXEMPLO, SEM VALOR FISCAL", "SP", "Sao Paulo"},
      {"carrier in XML order without the town", replaced(sample(), x, "X|0|\nX03|TRANSP|ISENTO|RUA A||SP|"),
       "DOCUMENTO DE EXEMPLO, SEM VALOR FISCAL", "SP", ""},
  };
  for (const auto& c : cases) {
    nfe::NfeDocument doc;
    TxtError error;
    ASSERT_TRUE(read(c.text, doc, error)) << c.label << ": " << error.text();
    EXPECT_EQ(doc.infNFe.infAdic.infCpl, c.infCpl) << c.label;
    // The encoding cases carry no expected UF, so their carrier is not checked.
    if (!c.carrierUF.empty()) {
      ASSERT_TRUE(doc.infNFe.transp.transporta.has_value()) << c.label;
      EXPECT_EQ(doc.infNFe.transp.transporta->UF, c.carrierUF) << c.label;
      EXPECT_EQ(doc.infNFe.transp.transporta->xMun, c.carrierMun) << c.label;
    }
  }
}

// 990 items are accepted; the 991-item case below is refused at the H line of the 991st item.
TEST(TxtReader, NineHundredNinetyItemsAreTheLimit) {
  nfe::NfeDocument doc;
  TxtError error;
  ASSERT_TRUE(read(withItems(990), doc, error)) << error.text();
  EXPECT_EQ(doc.infNFe.det.size(), 990u);
}

TEST(TxtReader, RefusalsNameTheLineRecordAndField) {
  const std::string key = "NFe35240112345678000195550010000001231123456781";
  // Cuts 20 bytes past the start of the W02 line, so the file ends inside that record and its
  // field count, 3, is refused.
  const std::size_t cut = sample().find("W02|") + 20;
  const struct {
    const char* label;
    std::string text;
    std::string error;  // the whole refusal text, or its start when it ends in "..."
  } cases[] = {
      {"empty file", "", "arquivo vazio"},
      {"blank lines only", "\r\n\r\n", "arquivo vazio"},
      {"binary file", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "Linha 2: o arquivo não é texto (byte de controle 26 na posição 7)"},
      {"not a TXT of NF-e", "<?xml version=\"1.0\"?><NFe/>", "Linha 1, registro <?xml version=\"1.0\"?><NFe/>: o arquivo não começa pelo registro NOTAFISCAL (não é um TXT de NF-e)"},
      {"truncated in the middle of a record", sample().substr(0, cut),
       "Linha 20, registro W02: quantidade de campos inválida: 3 (o leiaute 4.00 tem 20)"},
      {"truncated before the totals", sample().substr(0, sample().find("W|")), "Registro W: registro obrigatório ausente (arquivo incompleto?)"},
      {"unknown record", replaced(sample(), "\nM|", "\nI99|1|\nM|"), "Linha 12, registro I99: registro desconhecido no leiaute 4.00"},
      {"letters in a number", replaced(sample(), "|100.00||UN|", "|1OO.00||UN|"),
       "Linha 11, registro I, campo vProd: valor inválido '1OO.00' (esperado: número com ponto e até 4 decimais)"},
      {"decimal comma", replaced(sample(), "Q02|01|100.00|", "Q02|01|100,00|"),
       "Linha 16, registro Q02, campo vBC: valor inválido '100,00' (esperado: número com ponto e até 4 decimais)"},
      {"letters in a code", replaced(sample(), "C05|RUA EXEMPLO|100||CENTRO|3550308|", "C05|RUA EXEMPLO|100||CENTRO|355O308|"),
       "Linha 6, registro C05, campo cMun: valor inválido '355O308' (esperado: número inteiro)"},
      {"a code too long for a number", replaced(sample(), "|12345678|VENDA", "|1232024011510300003|VENDA"),
       "Linha 3, registro B, campo cNF: valor inválido '1232024011510300003' (esperado: número inteiro)"},
      {"bad date-time", replaced(sample(), "|2024-01-15T10:30:00-03:00|2024", "|15/01/2024|2024"),
       "Linha 3, registro B, campo dhEmi: valor inválido '15/01/2024' (esperado: data e hora AAAA-MM-DDThh:mm:ss-03:00)"},
      {"record out of its group", replaced(sample(), "\nX|9|", "\nX|9|\nN02|0|00|3|100.00|18.00|18.00|||"),
       "Linha 25, registro N02: registro fora do seu grupo (deve vir dentro do grupo do registro N)"},
      {"record before the document", replaced(sample(), "A|4.00|", "C02|1|\nA|4.00|"),
       "Linha 2, registro C02: registro antes do início da nota (registro A)"},
      {"extra field", replaced(sample(), "C02|12345678000195|", "C02|12345678000195|X|"),
       "Linha 5, registro C02: quantidade de campos inválida: 2 (o leiaute 4.00 tem 1)"},
      {"991 items", withItems(991), "Linha 8920, registro H: a nota tem mais de 990 itens"},
      {"line of 100 KiB", replaced(sample(), "Z||", "Z||" + std::string(100 * 1024, 'A')),
       "Linha 28: linha longa demais (102442 bytes; o máximo é 16384)"},
      {"a second medicine for one item", replaced(sample(), "\nM|", "\nK|12345678901|45.90|\nK|12345678901|45.90|\nM|"),
       "Linha 13, registro K, campo cProdANVISA: o valor não tem lugar no documento (elemento cProdANVISA não suportado pela conversão, ou registro repetido)"},
      {"a medicine that is also a fuel", replaced(sample(), "\nM|", "\nK|12345678901|45.90|\nLA|320102001|GASOLINA C COMUM|||||||SP|\nM|"),
       "Linha 10, registro H: o item 1 tem mais de um dos grupos exclusivos do produto: veículo (JA), medicamento (K), arma (L), "
       "combustível (LA) e RECOPI (LB)"},
      {"a wagon and a ferry", replaced(sample(), "\nX|9|", "\nX|9|\nX25a|VAGAO1|\nX25b|BALSA1|"),
       "Linha 24, registro X: o transporte tem mais de um dos grupos exclusivos: veículo e reboques (X18, X22), vagão (X25a) e balsa (X25b)"},
      {"repeated record", replaced(sample(), "C02|12345678000195|", "C02|12345678000195|\nC02|12345678000195|"),
       "Linha 6, registro C02, campo CNPJ: o valor não tem lugar no documento (elemento CNPJ não suportado pela conversão, ou registro repetido)"},
      {"item without ICMS", replaced(sample(), "N02|0|00|3|100.00|18.00|18.00|||\n", ""),
       "Linha 10, registro H: o item 1 não tem o grupo de ICMS (registros N e N02 a N10h)"},
      {"wrong check digit", replaced(sample(), key, key.substr(0, 46) + "2"),
       "Linha 2, registro A, campo Id: chave de acesso inválida '" + key.substr(0, 46) + "2'..."},
      {"key of another document", replaced(sample(), key, "NFe35240112345678000195550010000001241123456789"),
       "Linha 2, registro A, campo Id: a chave de acesso 35240112345678000195550010000001241123456789 não confere com os campos da nota (calculada: 35240112345678000195550010000001231123456781)"},
      {"cDV against the key", replaced(sample(), "|1|1|2|1|0|1|0|3|4.01|||", "|1|7|2|1|0|1|0|3|4.01|||"),
       "Linha 3, registro B, campo cDV: dígito verificador 7 não confere com a chave (1)"},
      {"unknown layout version", replaced(sample(), "A|4.00|", "A|5.00|"),
       "Linha 2, registro A, campo versao: versão de leiaute não suportada '5.00' (conhecidas: 1.10, 2.00, 3.10, 4.00)"},
      {"no payment", withLine(withLine(sample(), "YA01|", ""), "YA04|", ""),
       "Registro YA01: a nota não tem pagamento; o leiaute 4.00 exige o grupo de pagamento"},
      {"a local flavour's tax-reform record", replaced(sample(), "\nW|", "\nUB|1|\nW|"), "Linha 19, registro UB: registro desconhecido no leiaute 4.00"},
  };
  for (const auto& c : cases) {
    nfe::NfeDocument doc;
    TxtError error;
    EXPECT_FALSE(read(c.text, doc, error)) << c.label;
    const std::string text = error.text();
    // A text ending in "..." is compared only as a prefix, as with the check-digit case whose
    // message goes on past the key.
    if (c.error.size() > 3 && c.error.compare(c.error.size() - 3, 3, "...") == 0)
      EXPECT_EQ(text.substr(0, c.error.size() - 3), c.error.substr(0, c.error.size() - 3)) << c.label;
    else
      EXPECT_EQ(text, c.error) << c.label;
  }
}

void expectValidWhenSigned(const nfe::NfeDocument& doc) {
  std::string signedXml, why;
  // An ASSERT failing here leaves only this helper; the calling test goes on with its next case.
  ASSERT_TRUE(nfe::signXml(nfe::writeNfeXml(doc), "infNFe", net::testing::testCompanyCertificate(), signedXml, why)) << why;
  nfe::SchemaValidator validator(ORL_NFE_SCHEMAS);
  EXPECT_TRUE(validator.validate(signedXml, why)) << why;
}

// The groups of the layout beyond the plain sale: each lands in the model, and the document
// validates signed.
TEST(TxtReader, ItemAndDocumentGroupsLandInTheModel) {
  // Lines placed before the item's M record belong to item 1; carriage swaps the sample's X line
  // for lines that start with their own X record.
  auto item = [](const std::string& lines) { return replaced(sample(), "\nM|", "\n" + lines + "\nM|"); };
  auto carriage = [](const std::string& lines) { return replaced(sample(), "\nX|9|", "\n" + lines); };
  // Starts with the newline, so text appended after it lands on the lines that follow the Z
  // record.
  const std::string z = "\nZ||DOCUMENTO DE EXEMPLO, SEM VALOR FISCAL|";
  struct Case {
    const char* label;
    std::string text;
    std::function<void(const nfe::InfNFe&)> check;
  };
  const std::vector<Case> cases = {
      {"pharmacy: batches of a medicine",
       item("I80|L001|1.5|2024-01-02|2026-01-02|AG1|\nI80|L002|0.5|2024-02-03|2026-02-03||\nK|12345678901|45.90|"),
       [](const nfe::InfNFe& n) {
         const nfe::Prod& p = n.det.at(0).prod;
         ASSERT_EQ(p.rastro.size(), 2u);
         EXPECT_EQ(p.rastro[0].nLote, "L001");
         EXPECT_EQ(p.rastro[0].qLote.format(3), "1.500");
         EXPECT_EQ(p.rastro[0].dVal, (nfe::Date{2026, 1, 2}));
         EXPECT_EQ(p.rastro[0].cAgreg, "AG1");
         EXPECT_EQ(p.rastro[1].nLote, "L002");
         ASSERT_TRUE(p.med.has_value());
         EXPECT_EQ(p.med->cProdANVISA, "12345678901");
         EXPECT_EQ(p.med->vPMC.format(2), "45.90");
       }},
      {"gas station: fuel, CIDE and pump readings",
       item("LA|320102001|GASOLINA C COMUM||||||20.1234|SP|\nLA07|2.0000|0.1000|0.20|\nLA11|1|2|3|1000.000|1002.000|"),
       [](const nfe::InfNFe& n) {
         const auto& c = n.det.at(0).prod.comb;
         ASSERT_TRUE(c.has_value());
         EXPECT_EQ(c->cProdANP, 320102001);
         EXPECT_EQ(c->qTemp->format(4), "20.1234");
         // The empty pGLP field of the LA line stays an absent optional and is not read as zero.
         EXPECT_FALSE(c->pGLP.has_value());
         EXPECT_EQ(c->CIDE->vCIDE.format(2), "0.20");
         EXPECT_EQ(c->encerrante->nBomba, "2");
         EXPECT_EQ(c->encerrante->vEncFin.format(3), "1002.000");
       }},
      {"new vehicle",
       item("JA|1|9BWZZZ377VT004251|0001|PRATA|100|1600|1200|1300|123456789|16|MOTOR123|1500|2600|2024|2023|M|06|1|N|1|123456|10|5|0|"),
       [](const nfe::InfNFe& n) {
         const auto& v = n.det.at(0).prod.veicProd;
         ASSERT_TRUE(v.has_value());
         EXPECT_EQ(v->chassi, "9BWZZZ377VT004251");
         EXPECT_EQ(v->anoMod, "2024");
         EXPECT_EQ(v->tpRest, "0");
       }},
      {"weapons", item("L|0|SN001|CN001|PISTOLA|\nL|1|SN002|CN002|CARABINA|"),
       [](const nfe::InfNFe& n) {
         ASSERT_EQ(n.det.at(0).prod.arma.size(), 2u);
         EXPECT_EQ(n.det.at(0).prod.arma[1].descr, "CARABINA");
       }},
      {"RECOPI", item("LB|12345678901234567890|"),
       [](const nfe::InfNFe& n) { EXPECT_EQ(n.det.at(0).prod.nRECOPI, "12345678901234567890"); }},
      {"NVE and export details",
       item("I05a|AA0001|\nI05a|BB0002|\nI50|123|\nI52|123456789012|35240112345678000195550010000001231123456781|2.0000|\nI50||\nI52|1|35240112345678000195550010000001231123456781|1|"),
       [](const nfe::InfNFe& n) {
         const nfe::Prod& p = n.det.at(0).prod;
         EXPECT_EQ(p.NVE, (std::vector<std::string>{"AA0001", "BB0002"}));
         ASSERT_EQ(p.detExport.size(), 2u);
         EXPECT_EQ(p.detExport[0].nDraw, "123");
         EXPECT_EQ(p.detExport[0].exportInd->qExport.format(4), "2.0000");
         EXPECT_EQ(p.detExport[1].exportInd->nRE, "1");
       }},
      {"freight ICMS, trailers and seals",
       carriage("X|0|\nX11|100.00|100.00|12.00|12.00|5352|3550308|\nX18|ABC1D23|SP||\nX22|DEF4G56|SP||\nX22|GHI7J89|RJ|123|"
                "\nX26|1|CAIXA||1|10.000|11.000|\nX33|L1|\nX33|L2|"),
       [](const nfe::InfNFe& n) {
         const nfe::Transp& t = n.transp;
         EXPECT_EQ(t.retTransp->cMunFG, 3550308);
         EXPECT_EQ(t.veicTransp->placa, "ABC1D23");
         ASSERT_EQ(t.reboque.size(), 2u);
         EXPECT_EQ(t.reboque[1].RNTC, "123");
         EXPECT_EQ(t.vol.at(0).lacres, (std::vector<std::string>{"L1", "L2"}));
       }},
      {"wagon", carriage("X|9|\nX25a|VAGAO1|"), [](const nfe::InfNFe& n) { EXPECT_EQ(n.transp.vagao, "VAGAO1"); }},
      {"ferry", carriage("X|9|\nX25b|BALSA1|"), [](const nfe::InfNFe& n) { EXPECT_EQ(n.transp.balsa, "BALSA1"); }},
      {"tax office issuer, process and sugar cane",
       replaced(replaced(sample(), "\nE|", "\nD|12345678000195|SEFAZ SP|12345|AGENTE|1130000000|SP|DAR1|2024-01-15|10.00|POSTO FISCAL|2024-01-15|\nE|"),
                z, z + "\nZ10|PROC1|0|\nZC|2023/2024|01/2024|110.375|1000|1110.375|500.00|50.00|450.00|\nZC04|1|50.25|"
                       "\nZC04|2|60.125|\nZC10|TAXA|50.00|"),
       [](const nfe::InfNFe& n) {
         ASSERT_TRUE(n.avulsa.has_value());
         EXPECT_EQ(n.avulsa->xOrgao, "SEFAZ SP");
         EXPECT_EQ(n.avulsa->vDAR->format(2), "10.00");
         ASSERT_EQ(n.infAdic.procRef.size(), 1u);
         EXPECT_EQ(n.infAdic.procRef[0].nProc, "PROC1");
         ASSERT_TRUE(n.cana.has_value());
         ASSERT_EQ(n.cana->forDia.size(), 2u);
         EXPECT_EQ(n.cana->forDia[1].dia, "2");
         // qtde and qTotGer are compared as doubles; the other amounts are compared through their
         // fixed-decimal format.
         EXPECT_DOUBLE_EQ(n.cana->forDia[1].qtde, 60.125);
         EXPECT_DOUBLE_EQ(n.cana->qTotGer, 1110.375);
         EXPECT_EQ(n.cana->deduc.at(0).xDed, "TAXA");
       }},
  };
  for (const Case& c : cases) {
    // Each case must also validate signed, so the values of every group have to satisfy the
    // schema, not just land in the model.
    SCOPED_TRACE(c.label);
    nfe::NfeDocument doc;
    TxtError error;
    ASSERT_TRUE(read(c.text, doc, error)) << error.text();
    c.check(doc.infNFe);
    expectValidWhenSigned(doc);
  }
}

// A 3.10 NF-e (two items, ICMS 00 and 60, carrier, instalments, one payment) becomes a 4.00
// document that validates.
TEST(TxtReader, Layout310) {
  nfe::NfeDocument doc;
  TxtInfo info;
  TxtError error;
  ASSERT_TRUE(readNfeTxt(fixture("emitter-3.10-two-items.txt"), doc, info, error)) << error.text();
  EXPECT_EQ(info.layoutVersion, "3.10");
  const nfe::InfNFe& n = doc.infNFe;
  // A 3.10 file still yields a 4.00 document; only TxtInfo keeps the layout version.
  EXPECT_EQ(n.versao, "4.00");
  EXPECT_EQ(n.Id, "NFe35240112345678000195550010000004561876543212");
  ASSERT_EQ(n.det.size(), 2u);
  EXPECT_EQ(n.det[0].imposto.ICMS.CST, "00");
  EXPECT_EQ(n.det[1].imposto.ICMS.CST, "60");
  EXPECT_EQ(n.det[1].imposto.ICMS.vICMSSTRet.format(2), "9.00");
  EXPECT_EQ(n.det[1].infAdProd, "ST RETIDO ANTERIORMENTE");
  ASSERT_TRUE(n.transp.transporta.has_value());
  EXPECT_EQ(n.transp.transporta->UF, "SP");
  EXPECT_EQ(n.transp.transporta->xMun, "OSASCO");
  EXPECT_EQ(n.cobr.dup.size(), 2u);
  ASSERT_EQ(n.pag.detPag.size(), 1u);
  EXPECT_EQ(n.pag.detPag[0].indPag, "1");  // the form of payment of ide, 3.10
  EXPECT_EQ(n.pag.detPag[0].tPag, "05");
  expectValidWhenSigned(doc);

  const std::string v310 = fixture("emitter-3.10-two-items.txt");
  // Without its payment record the 3.10 file is refused, and the refusal names the YA record used
  // by that layout.
  EXPECT_FALSE(read(withLine(v310, "YA|", ""), doc, error));
  EXPECT_EQ(error.text(), "Registro YA: a nota não tem pagamento; o leiaute 4.00 exige o grupo de pagamento");
  // An N08 carrying the two extra fields is refused, so the expected field counts depend on the
  // layout version, 4 here.
  EXPECT_FALSE(read(replaced(v310, "N08|0|60|50.00|9.00|", "N08|0|60|50.00|9.00|0.00|0.00|"), doc, error));
  EXPECT_EQ(error.text(), "Linha 23, registro N08: quantidade de campos inválida: 6 (o leiaute 3.10 tem 4)");
}

// 2024-01-15 10:30 in São Paulo: the day of the 2.00 sample's dEmi.
constexpr long long kSampleDay200 = 1705325400;

// The defaults form a valid configuration for the 2.00 fixture. The arguments are, in order,
// indFinal, indPres, tPag and the conversion time, and the cases below override one at a time.
OlderLayoutValues values200(std::string indFinal = "0", std::string indPres = "1", std::string tPag = "15") {
  return {std::move(indFinal), std::move(indPres), std::move(tPag), kSampleDay200};
}

// The same NF-e in 2.00: what 4.00 ties to the rest of the document is derived, the time
// of issue is the conversion's, and what nothing in the file decides comes from the caller.
TEST(TxtReader, Layout200) {
  const std::string v200 = fixture("emitter-2.00-two-items.txt");
  nfe::NfeDocument doc;
  TxtInfo info;
  TxtError error;
  ASSERT_TRUE(readNfeTxt(v200, doc, info, error, values200())) << error.text();
  EXPECT_EQ(info.layoutVersion, "2.00");
  const nfe::InfNFe& n = doc.infNFe;
  EXPECT_EQ(n.Id, "NFe35240112345678000195550010000004561876543212");
  // 2.00 gives only the date of issue; the time comes from the configured conversion time, which
  // must fall on that same date (see "another day").
  EXPECT_EQ(nfe::formatTimestamp(n.ide.dhEmi, 0), "2024-01-15T10:30:00-03:00");
  EXPECT_EQ(nfe::formatTimestamp(n.ide.dhSaiEnt, 0), "2024-01-15T11:00:00-03:00");
  // idDest and indIEDest are derived from the recipient's address and IE; the cases below vary
  // them one by one.
  EXPECT_EQ(n.ide.idDest, "1");
  EXPECT_EQ(n.ide.indFinal, "0");
  EXPECT_EQ(n.ide.indPres, "1");
  EXPECT_EQ(n.dest.indIEDest, "1");
  EXPECT_EQ(n.dest.IE, "123456789013");
  ASSERT_EQ(n.det.size(), 2u);
  EXPECT_EQ(n.det[1].imposto.ICMS.CST, "60");
  EXPECT_EQ(n.cobr.dup.size(), 2u);
  ASSERT_EQ(n.pag.detPag.size(), 1u);
  EXPECT_EQ(n.pag.detPag[0].indPag, "1");
  // tPag comes from the configured values because 2.00 does not carry it.
  EXPECT_EQ(n.pag.detPag[0].tPag, "15");
  EXPECT_EQ(n.pag.detPag[0].vPag.format(2), "150.00");
  expectValidWhenSigned(doc);


  struct Derived {
    const char* label;
    std::string text;
    OlderLayoutValues values;
    std::function<void(const nfe::InfNFe&)> check;
  };
  // Each variant changes one input on which a derived 4.00 field depends. Interstate gives idDest
  // 2, "Isento" gives indIEDest 2 with IE emptied, and an empty IE gives 9. The return, with no
  // tPag configured, gets tPag 90 and vPag 0, whereas the unchanged file is refused for lacking
  // tPag. N06 carries the amount into vICMSDeson and its total.
  const std::vector<Derived> derived = {
      {"a recipient in another state", replaced(v200, "|3550308|SAO PAULO|SP|01310000|", "|3304557|RIO DE JANEIRO|RJ|20000000|"),
       values200(), [](const nfe::InfNFe& d) { EXPECT_EQ(d.ide.idDest, "2"); }},
      {"an exempt recipient", replaced(v200, "|123456789013||cliente", "|Isento||cliente"), values200(),
       [](const nfe::InfNFe& d) {
         EXPECT_EQ(d.dest.indIEDest, "2");
         EXPECT_EQ(d.dest.IE, "");
       }},
      {"a recipient without IE", replaced(v200, "|123456789013||cliente", "|||cliente"), values200(),
       [](const nfe::InfNFe& d) { EXPECT_EQ(d.dest.indIEDest, "9"); }},
      {"a return pays nothing", replaced(v200, "|2|2|1|0|2.0.6|", "|2|2|4|0|2.0.6|"), values200("0", "1", ""),
       [](const nfe::InfNFe& d) {
         ASSERT_EQ(d.pag.detPag.size(), 1u);
         EXPECT_EQ(d.pag.detPag[0].tPag, "90");
         EXPECT_EQ(d.pag.detPag[0].vPag.format(2), "0.00");
       }},
      {"exempted ICMS", replaced(v200, "N08|0|60|50.00|9.00|", "N06|0|40|9.00|9|"), values200(),
       [](const nfe::InfNFe& d) {
         EXPECT_EQ(d.det[1].imposto.ICMS.vICMSDeson.format(2), "9.00");
         EXPECT_EQ(d.total.ICMSTot.vICMSDeson.format(2), "9.00");
       }},
  };
  for (const Derived& c : derived) {
    nfe::NfeDocument d;
    // info and error are reused across cases; each call replaces what they hold.
    ASSERT_TRUE(readNfeTxt(c.text, d, info, error, c.values)) << c.label << ": " << error.text();
    c.check(d.infNFe);
    expectValidWhenSigned(d);
  }

  const std::string at = "Linha 3, registro B, campo ";
  const struct {
    const char* label;
    std::string text;
    OlderLayoutValues values;
    std::string error;
  } refusals[] = {
      {"no indFinal given", v200, values200(""),
       at + "indFinal: o leiaute 2.00 não tem indFinal (operação com consumidor final), que o XML 4.00 exige; informe-o na configuração da conversão"},
      {"a wrong indPres", v200, values200("0", "7"), at + "indPres: valor configurado inválido para indPres (presença do comprador): '7'"},
      {"no means of payment", v200, values200("0", "1", ""),
       at + "indPag: o leiaute 2.00 não tem o meio de pagamento (tPag), que o XML 4.00 exige; informe-o na configuração da conversão"},
      {"means 99", v200, values200("0", "1", "99"), at + "indPag: meio de pagamento configurado inválido: '99' (dois dígitos, exceto 99)"},
      {"another day", replaced(v200, "|456|2024-01-15|", "|456|2024-01-14|"), values200(),
       at + "dEmi: o leiaute 2.00 não tem a hora de emissão, que o XML 4.00 exige: só uma nota com a data de hoje (2024-01-15) recebe a hora da conversão, e a data é '2024-01-14'"},
      {"an exit date without time", replaced(v200, "|2024-01-15|11:00:00|", "|2024-01-15||"), values200(),
       at + "dSaiEnt: data de saída sem a hora de saída (hSaiEnt): o XML 4.00 exige data e hora"},
      {"a 3.10 record", replaced(v200, "\r\nE02|", "\r\nE03a|X|\r\nE02|"), values200(),
       "Linha 8, registro E03a: registro desconhecido no leiaute 2.00"},
  };
  for (const auto& c : refusals) {
    // doc is reused after the passing read above; only the result and the refusal text are
    // checked.
    EXPECT_FALSE(readNfeTxt(c.text, doc, info, error, c.values)) << c.label;
    EXPECT_EQ(error.text(), c.error) << c.label;
  }
}

// 1.10 is known by its A and B records; the rest is read with the 2.00 records, and a record
// of another shape is refused by its field count.
TEST(TxtReader, Layout110) {
  // Built from the 2.00 fixture: version 1.10 and a B line of 18 fields with a 9-digit cNF and no
  // exit time.
  const std::string v110 =
      replaced(replaced(fixture("emitter-2.00-two-items.txt"), "A|2.00|", "A|1.10|"),
               "B|35|87654321|VENDA DE MERCADORIA|1|55|1|456|2024-01-15|2024-01-15|11:00:00|1|3550308|1|1|2|2|1|0|2.0.6|||",
               "B|35|187654321|VENDA DE MERCADORIA|1|55|1|456|2024-01-15||1|3550308|1|1|2|2|1|0|1.1.1|");
  nfe::NfeDocument doc;
  TxtInfo info;
  TxtError error;
  ASSERT_TRUE(readNfeTxt(v110, doc, info, error, values200())) << error.text();
  EXPECT_EQ(info.layoutVersion, "1.10");
  EXPECT_EQ(doc.infNFe.Id, "NFe35240112345678000195550010000004561876543212");  // the 1.10 key, unchanged
  // The 9-digit 187654321 keeps its last 8 digits. The refusal below shows that this is allowed
  // only when the leading digit matches tpEmis, so the key stays the same.
  EXPECT_EQ(doc.infNFe.ide.cNF, 87654321);
  // The 1.10 B line's exit date is left empty, so no exit date-time is set.
  EXPECT_FALSE(doc.infNFe.ide.dhSaiEnt.isSet());
  expectValidWhenSigned(doc);

  const struct {
    const char* label;
    std::string text;
    std::string error;
  } refusals[] = {
      {"a code that would change the key", replaced(v110, "|187654321|", "|287654321|"),
       "Linha 3, registro B, campo cNF: o código numérico de 9 dígitos do leiaute 1.10 só cabe nos 8 do XML 4.00 quando "
       "começa pelo tpEmis (a chave de acesso não muda): '287654321'"},
      {"the 2.00 identification", fixture("emitter-2.00-two-items.txt").replace(2 + std::string("NOTAFISCAL|1").size(), 6, "A|1.10"),
       "Linha 3, registro B: quantidade de campos inválida: 21 (o leiaute 1.10 tem 18)"},
      {"a 1.10 item with genero",
       replaced(v110, "I|1001||PRODUTO TRIBUTADO|84715010||5102|", "I|1001||PRODUTO TRIBUTADO|84715010||84|5102|"),
       "Linha 11, registro I: quantidade de campos inválida: 22 (o leiaute 1.10 tem 21)"},
  };
  for (const auto& c : refusals) {
    EXPECT_FALSE(readNfeTxt(c.text, doc, info, error, values200())) << c.label;
    EXPECT_EQ(error.text(), c.error) << c.label;
  }
}

// Not found, the refusal has no line, so its text is the message with the path alone.
TEST(TxtReader, MissingFileIsNamed) {
  nfe::NfeDocument doc;
  TxtInfo info;
  TxtError error;
  EXPECT_FALSE(readNfeTxtFile("/nonexistent/nota.txt", doc, info, error));
  EXPECT_EQ(error.text(), "arquivo não encontrado ou ilegível: /nonexistent/nota.txt");
}

}  // namespace
}  // namespace fiscal::txt
