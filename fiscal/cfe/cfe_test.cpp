// The CF-e model's pieces: money texts and the unit's rounding, the access key, the input
// writer against our schema (libxml2 in process and xmllint), the reader, and the
// rejection table.
#include <gtest/gtest.h>

#include <fstream>

#include "fiscal/cfe/cfe_reader.h"
#include "fiscal/cfe/cfe_xml.h"
#include "fiscal/cfe/input_schema.h"
#include "fiscal/cfe/money.h"
#include "fiscal/cfe/rejections.h"
#include "fiscal/cfe/sample.h"
#include "fiscal/cfe/sat_driver.h"
#include "fiscal/net/test_certificates.h"

namespace {

using namespace fiscal::cfe;

// Four decimal places: 10000 units are 1, so 39900 is 3.99 and 25000 is 2.5.
Amount units(long long u) { return Amount::fromUnits(u); }

// Rounding to four decimals uses ties to even. "0,00005" is half a unit and gives 0, "0,00015"
// gives 2, "0,000250" gives 2 and "0,000251" gives 3. The wrong separator, thousands separators,
// empty text and overflow are refused. Surrounding spaces and a sign are accepted.
TEST(CfeMoney, TextsReadExactlyWithTiesToEven) {
  struct Case {
    const char* text;
    char separator;
    bool ok;
    long long units;
  } cases[] = {
      {"3,99", ',', true, 39900},       {"2,5", ',', true, 25000},      {"2.5", ',', false, 0},
      {" 10 ", ',', true, 100000},      {"-1,5", ',', true, -15000},    {"0,00005", ',', true, 0},
      {"0,00015", ',', true, 2},        {"0,000250", ',', true, 2},     {"0,000251", ',', true, 3},
      {"1.234,5", ',', false, 0},       {"", ',', false, 0},            {"abc", ',', false, 0},
      {"12.34", '.', true, 123400},     {"1,2,3", ',', false, 0},       {"99999999999999999999", ',', false, 0},
  };
  for (const auto& c : cases) {
    // Starts from a value no case expects, so a success that left the amount unwritten would show
    // up.
    Amount a = units(-77);
    EXPECT_EQ(parseMoney(c.text, c.separator, a), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(a.units(), c.units) << c.text;
    }
    // On failure moneyOrZero gives zero, whatever parseMoney left behind.
    EXPECT_EQ(moneyOrZero(c.text, c.separator).units(), c.ok ? c.units : 0) << c.text;
  }
}

// Checks the unit's rounding rules on products and on quotients.
TEST(CfeMoney, UnitRoundingIsTiesToEvenOrTruncation) {
  // 2.5 x 3.99 = 9.975: rounding gives 9.98 (7 is odd), truncation 9.97; 9.985 -> 9.98.
  EXPECT_EQ(multiply(units(25000), units(39900), 2).format(2), "9.98");
  EXPECT_EQ(multiply(units(25000), units(39900), 2, true).format(2), "9.97");
  EXPECT_EQ(roundDecimals(units(99850), 2).format(2), "9.98");
  EXPECT_EQ(roundDecimals(units(99750), 2).format(2), "9.98");
  EXPECT_EQ(roundDecimals(units(99851), 2).format(2), "9.99");
  // 0.48 x 9.48 / 22.78 = 0.19975..., rounded to two decimals gives 0.20.
  EXPECT_EQ(mulDiv(units(4800), units(94800), units(227800), 2).format(2), "0.20");
  // A zero divisor gives zero.
  EXPECT_EQ(mulDiv(units(1), units(1), Amount(), 2).units(), 0);
}

// The expected digits are fixed vectors. The composed key is 35 | 1507 (year and month taken from
// dEmi) | CNPJ | 59 | serial | 000021 | 513340 | 8.
TEST(CfeKey, CheckDigitVectors) {
  struct Case {
    const char* first43;
    int digit;
  } cases[] = {{"5206043300991100250655012000000780026730161", 5},
               {"3515070872321800018659900004019000021513340", 8},
               {"3515090872321800018659900004019000037858547", 0},
               {"3524011122233300018159900000001000123123456", 8}};
  for (const auto& c : cases) EXPECT_EQ(cfeKeyCheckDigit(c.first43), c.digit) << c.first43;
  EXPECT_EQ(composeCfeKey(35, "20150718", "08723218000186", "900004019", 21, 513340),
            "35150708723218000186599000040190000215133408");
  std::string error;
  // The "CFe" prefix is accepted.
  EXPECT_TRUE(checkCfeKey("CFe35150708723218000186599000040190000215133408", error)) << error;
  // Right digits with a wrong check digit (9 instead of 8).
  EXPECT_FALSE(checkCfeKey("35150708723218000186599000040190000215133409", error));
  // Only 43 digits.
  EXPECT_FALSE(checkCfeKey("3515070872321800018655900004019000021513340", error));
  EXPECT_FALSE(checkCfeKey("35150708723218000186559000040190000215133408", error));  // model 55
}

// The consumer name holds &, < and > to exercise escaping, and the product text holds UTF-8.
// Buying 2.5 kg at 3.99 with a 0.50 item discount, a 0.48 subtotal discount and a 10.00 cash
// payment gives the totals that returnedSale fills in.
CfeDocument sampleSale(const char* layout) {
  CfeDocument d = sampleSaleOpening(layout);
  d.destXNome = "Jo\xC3\xA3o & Filhos <Ltda>";
  CfeItem it;
  it.nItem = 1;
  it.cProd = "0001";
  it.xProd = "P\xC3\x83O FRANC\xC3\x8AS";
  it.CFOP = "5102";
  it.uCom = "KG";
  it.qCom = units(25000);
  it.vUnCom = units(39900);
  it.vDesc = units(5000);
  it.vItem12741 = units(12000);
  it.simplesNacional = true;
  it.csosn = "102";
  it.obsFiscoDet = {{"Cod. CEST", "0300100"}};
  d.items = {it};
  d.vDescSubtot = units(4800);
  d.vCFeLei12741 = units(12000);
  d.payments = {{"01", units(100000), ""}};
  d.infCpl = "Obrigado";
  return d;
}

// Every layout, both compact and indented, must pass the in-process validator and xmllint against
// the schema from the source tree.
TEST(CfeInput, EveryLayoutPassesOurSchemaInProcessAndInXmllint) {
  for (const char* layout : {kLayout006, kLayout007, kLayout008}) {
    for (int indent : {0, 3}) {
      const std::string xml = writeSaleInput(sampleSale(layout), indent);
      std::string errors;
      EXPECT_TRUE(validateInput(xml, errors)) << layout << "\n" << errors << "\n" << xml;
      const std::string path = testing::TempDir() + "cfe_input.xml";
      // The unnamed stream is closed at the end of the statement, so the file is complete before
      // xmllint reads it.
      std::ofstream(path) << xml;
      std::string output;
      EXPECT_EQ(fiscal::net::testing::runCommand(
                    "xmllint --noout --schema '" ORL_SOURCE_ROOT "/schemas/cfe/CFeEntrada.xsd' '" + path + "'",
                    output),
                0)
          << output;
    }
  }
  // The compact text is checked byte by byte: two-decimal adjustments, the quantity with four
  // decimals, indRegra A though sampleSale never sets it, and the escaped name.
  const std::string compact = writeSaleInput(sampleSale(kLayout007));
  EXPECT_NE(compact.find("<total><DescAcrEntr><vDescSubtot>0.48</vDescSubtot></DescAcrEntr>"
                         "<vCFeLei12741>1.20</vCFeLei12741></total>"),
            std::string::npos);
  EXPECT_NE(compact.find("<qCom>2.5000</qCom><vUnCom>3.99</vUnCom><indRegra>A</indRegra><vDesc>0.50</vDesc>"),
            std::string::npos);
  EXPECT_NE(compact.find("<xNome>Jo\xC3\xA3o &amp; Filhos &lt;Ltda&gt;</xNome>"), std::string::npos);
}

// Each case breaks one schema rule. Validation must fail and must say why.
TEST(CfeInput, SchemaRefusesWhatTheLayoutForbids) {
  struct Case {
    const char* name;
    void (*change)(CfeDocument&);
  } cases[] = {
      {"pipe in a text", [](CfeDocument& d) { d.items[0].xProd = "A|B"; }},
      {"short CNPJ", [](CfeDocument& d) { d.emitCnpj = "123"; }},
      {"no payment", [](CfeDocument& d) { d.payments.clear(); }},
      {"no item", [](CfeDocument& d) { d.items.clear(); }},
      {"unknown layout", [](CfeDocument& d) { d.versaoDadosEnt = "0.05"; }},
      {"empty signAC", [](CfeDocument& d) { d.signAC.clear(); }},
  };
  for (const auto& c : cases) {
    CfeDocument d = sampleSale(kLayout007);
    c.change(d);
    std::string errors;
    EXPECT_FALSE(validateInput(writeSaleInput(d), errors)) << c.name;
    EXPECT_FALSE(errors.empty()) << c.name;
  }
}

// The 11-digit id is sent as a CPF under 006 and 007, and with 008 it is left out. chCanc gets its
// prefix, and the cancellation never carries versaoDadosEnt.
TEST(CfeInput, CancellationSendsTheConsumerOnlyBefore008) {
  CfeDocument c;
  c.cancellation = true;
  c.chCanc = "35150708723218000186599000040190000215133408";
  c.softwareHouseCnpj = "11222333000181";
  c.signAC = "SGR";
  c.numeroCaixa = 2;
  c.destCnpjCpf = "11144477735";
  for (const char* layout : {kLayout006, kLayout007, kLayout008}) {
    c.versaoDadosEnt = layout;
    const std::string xml = writeCancellationInput(c);
    std::string errors;
    EXPECT_TRUE(validateInput(xml, errors)) << errors;
    EXPECT_EQ(xml.find("<CPF>11144477735</CPF>") != std::string::npos, std::string(layout) != kLayout008) << layout;
    EXPECT_NE(xml.find("chCanc=\"CFe35150708723218000186599000040190000215133408\""), std::string::npos);
    EXPECT_EQ(xml.find("versaoDadosEnt"), std::string::npos);
  }
}

// Adds the values the unit would return. vItem and vCFe 9.00 = 9.98 - 0.50 - 0.48, and change is
// 10.00 - 9.00 = 1.00.
CfeDocument returnedSale() {
  CfeDocument d = sampleSale(kLayout007);
  d.versao = "0.08";
  d.versaoSB = "010000";
  d.cUF = 35;
  d.cNF = 513340;
  d.nserieSAT = "900004019";
  d.nCFe = 21;
  d.dEmi = "20150718";
  d.hEmi = "154423";
  d.emitXNome = "EMPRESA";
  d.emitAddress = {"RUA", "1", "", "CENTRO", "SAO PAULO", "01001000", ""};
  d.key = composeCfeKey(d.cUF, d.dEmi, d.emitCnpj, d.nserieSAT, d.nCFe, d.cNF);
  // The check digit is the last character of the composed key, turned into its number.
  d.cDV = d.key.back() - '0';
  d.items[0].vProd = units(99800);
  d.items[0].vItem = units(90000);
  d.items[0].vRatDesc = units(4800);
  d.vProd = units(99800);
  d.vDesc = units(5000);
  d.vCFe = units(90000);
  d.vTroco = units(10000);
  d.assinaturaQRCODE = std::string(344, 'Q');
  d.obsFisco = {{"xCampo1", "xTexto1"}};
  return d;
}

// Reading back must give the same fields, and writing what was read must reproduce the exact same
// text.
TEST(CfeReader, ReadsBackWhatTheUnitWrites) {
  const CfeDocument d = returnedSale();
  CfeDocument r;
  std::string error;
  ASSERT_TRUE(readCfe(writeCfe(d), r, error)) << error;
  EXPECT_EQ(r.key, "35150708723218000186599000040190000215133408");
  EXPECT_EQ(r.id(), "CFe35150708723218000186599000040190000215133408");
  EXPECT_EQ(r.nCFe, 21);
  EXPECT_EQ(r.cNF, 513340);
  EXPECT_EQ(r.dEmi, "20150718");
  EXPECT_EQ(r.destCnpjCpf, "11144477735");
  EXPECT_EQ(r.destXNome, d.destXNome);
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_EQ(r.items[0].xProd, d.items[0].xProd);
  EXPECT_EQ(r.items[0].vItem, units(90000));
  EXPECT_EQ(r.items[0].obsFiscoDet.size(), 1u);
  EXPECT_TRUE(r.items[0].simplesNacional);
  EXPECT_EQ(r.vCFe, units(90000));
  EXPECT_EQ(r.vDescSubtot, units(4800));
  EXPECT_EQ(r.vTroco, units(10000));
  EXPECT_EQ(r.payments.size(), 1u);
  EXPECT_EQ(r.assinaturaQRCODE.size(), 344u);
  EXPECT_EQ(r.obsFisco.size(), 1u);
  EXPECT_EQ(writeCfe(r), writeCfe(d));

  CfeDocument c = returnedSale();
  c.cancellation = true;
  c.chCanc = d.key;
  c.saleDEmi = d.dEmi;
  c.saleHEmi = d.hEmi;
  c.nCFe = 22;
  // The cancellation has its own number 22, so its key is composed again. Otherwise the reader
  // would find the key and ide disagree.
  c.key = composeCfeKey(c.cUF, c.dEmi, c.emitCnpj, c.nserieSAT, c.nCFe, c.cNF);
  c.cDV = c.key.back() - '0';
  ASSERT_TRUE(readCfe(writeCfe(c), r, error)) << error;
  EXPECT_TRUE(r.cancellation);
  EXPECT_EQ(r.chCanc, d.key);
  EXPECT_EQ(r.saleHEmi, "154423");
  EXPECT_EQ(r.vCFe, units(90000));
}

// Each case must be refused with a non-empty reason.
TEST(CfeReader, RefusesBrokenDocumentsWithAReason) {
  const std::string good = writeCfe(returnedSale());
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"not xml", "<CFe><infCFe"},
      {"other root", "<NFe/>"},
      {"no infCFe", "<CFe/>"},
      {"check digit", [&] {
         std::string t = good;
         // Skips `Id="CFe` (7 characters) and the 43 leading key digits to reach the check digit,
         // then swaps in a different digit.
         const size_t digit = t.find("Id=\"CFe") + 7 + 43;
         t[digit] = t[digit] == '7' ? '6' : '7';
         return t;
       }()},
      {"key and ide disagree", [&] {
         std::string t = good;
         // The key still says 21 while ide says 22.
         t.replace(t.find("<nCFe>000021</nCFe>"), 19, "<nCFe>000022</nCFe>");
         return t;
       }()},
      {"model", [&] {
         std::string t = good;
         t.replace(t.find("<mod>59</mod>"), 13, "<mod>65</mod>");
         return t;
       }()},
      {"bad amount", [&] {
         std::string t = good;
         // A decimal comma, where the written amounts use a point.
         t.replace(t.find("<vCFe>9.00</vCFe>"), 17, "<vCFe>9,00</vCFe>");
         return t;
       }()},
  };
  for (const auto& c : cases) {
    CfeDocument r;
    std::string error;
    EXPECT_FALSE(readCfe(c.text, r, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

// 98 entries, with code 1471 at both index 37 and index 40. A second argument puts the item number
// into the message, and an unknown code gives an empty string. The messages are compared verbatim.
TEST(CfeRejections, TheTableInItsOrder) {
  const auto table = rejectionTable();
  ASSERT_EQ(table.size(), 98u);
  EXPECT_EQ(table.front().code, 1001);
  EXPECT_EQ(table.back().code, 1999);
  EXPECT_EQ(table[37].code, 1471);
  EXPECT_EQ(table[40].code, 1471);
  EXPECT_STREQ(table[4].kind, "Alerta");
  EXPECT_EQ(rejectionMessage(1999), "Rejeição: Erro não identificado");
  EXPECT_EQ(rejectionMessage(1001), "Ssem conexão com a Internet ou sítio da SEFAZ fora do Ar.");
  EXPECT_EQ(rejectionMessage(1221), "Aplicativo Comercial não vinculado ao SAT");
  EXPECT_EQ(rejectionMessage(1471, 3),
            "Rejeição:Origem da mercadoria do Item 3 inválido (diferente de 0, 1 , 2, 3, 4, 5, 6, 7)");
  EXPECT_EQ(rejectionMessage(4242), "");
}

// Over 2000 draws, every number is between 1 and 999999 and differs from each of the previous 100.
TEST(SatDriver, SessionNumbersAreSixDigitsAndNotRepeatedWithinAHundred) {
  SatDriver driver;
  std::vector<int> drawn;
  for (int i = 0; i < 2000; ++i) {
    const int n = driver.nextSession();
    ASSERT_GE(n, 1);
    ASSERT_LE(n, 999999);
    for (size_t back = 1; back <= 100 && back <= drawn.size(); ++back) ASSERT_NE(drawn[drawn.size() - back], n);
    drawn.push_back(n);
  }
}

// Fields split on '|', empty trailing fields included, and empty text gives none. The code is read
// from the second field: a five-digit value counts even with surrounding spaces, a four-digit
// "6000" gives 0. field() beyond the end gives an empty string.
TEST(SatDriver, AnswersSplitIntoFields) {
  struct Case {
    const char* text;
    size_t fields;
    int code;
  } cases[] = {{"123456|08000|SAT em Opera\xC3\xA7\xC3\xA3o||", 5, 8000},
               {"1|06010|1471|Rejei\xC3\xA7\xC3\xA3o||", 6, 6010},
               {"", 0, 0},
               {"garbled", 1, 0},
               {"1|6000|x", 3, 0},
               {"1| 07000 |0000", 3, 7000}};
  for (const auto& c : cases) {
    const SatAnswer a = splitAnswer(c.text);
    EXPECT_EQ(a.fields.size(), c.fields) << c.text;
    EXPECT_EQ(a.code, c.code) << c.text;
  }
  EXPECT_EQ(splitAnswer("1|08000|ok||").field(4), "");
  EXPECT_EQ(splitAnswer("1|08000").field(9), "");
}

// Before initialize, sendSale and querySat throw SatError. A missing library fails with its path
// in the message, and an empty library name fails too.
TEST(SatDriver, CallsBeforeInitialisationAndMissingLibrariesFailClearly) {
  SatDriver driver;
  CfeDocument sale, returned;
  std::string xml;
  EXPECT_THROW(driver.sendSale(sale, returned, xml), SatError);
  EXPECT_THROW(driver.querySat(), SatError);
  driver.config.libraryFile = "/nonexistent/libsat.so";
  try {
    driver.initialize();
    ADD_FAILURE() << "loaded a missing library";
  } catch (const SatError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/libsat.so"), std::string::npos) << e.what();
  }
  driver.config.libraryFile.clear();
  EXPECT_THROW(driver.initialize(), SatError);
}

}  // namespace
