// The emulated unit: answers' shapes, what it computes, numbering and keys, signature,
// rejections, cancellation rules, blocks and faults.
#include <gtest/gtest.h>

#include <fstream>

#include "fiscal/cfe/cfe_reader.h"
#include "fiscal/cfe/cfe_xml.h"
#include "fiscal/cfe/sample.h"
#include "fiscal/net/test_certificates.h"
#include "shared/text.h"
#include "sim/sat/sat_unit.h"

namespace {

using fiscal::cfe::Amount;
using fiscal::cfe::CfeDocument;
using fiscal::cfe::CfeItem;

// Splits an answer at every "|" and keeps empty fields, so "a||b" gives {"a", "", "b"} and an
// empty answer gives one empty field. When no bar is left, npos minus start makes substr take the
// rest of the text.
std::vector<std::string> fields(const std::string& answer) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t bar = answer.find('|', start);
    out.push_back(answer.substr(start, bar - start));
    if (bar == std::string::npos) return out;
    start = bar + 1;
  }
}

// Fails the running test, without stopping it, when the text does not parse, and then returns
// whatever Amount the parse left.
Amount money(const char* text) {
  Amount a;
  EXPECT_TRUE(Amount::parse(text, a)) << text;
  return a;
}

CfeItem item(int n, const char* qty, const char* price, const char* discount = "0") {
  CfeItem it;
  it.nItem = n;
  it.cProd = "P" + std::to_string(n);
  it.xProd = "PRODUTO " + std::to_string(n);
  it.CFOP = "5102";
  it.uCom = "UN";
  it.qCom = money(qty);
  it.vUnCom = money(price);
  it.vDesc = money(discount);
  it.cst = "00";
  it.pICMS = money("18.00");
  return it;
}

// Three items, a 0.48 discount on the subtotal and 50.00 paid in two payments, which the test
// below checks figure by figure.
CfeDocument sale() {
  CfeDocument d = fiscal::cfe::sampleSaleOpening("0.07");
  d.items = {item(1, "2.5", "3.99", "0.50"), item(2, "1", "10.00"), item(3, "3", "1.10")};
  d.vDescSubtot = money("0.48");
  d.payments = {{"01", money("20.00"), ""}, {"03", money("30.00"), ""}};
  return d;
}

// Field 6 of a successful answer holds the CF-e in base64.
std::string decodeCfe(const std::string& answer) {
  std::string xml;
  EXPECT_TRUE(sim::sat::base64Decode(fields(answer).at(6), xml));
  return xml;
}

// The fixed clock makes the answer's timestamp and the key's year and month predictable.
sim::sat::UnitSettings fixedClock() {
  return sim::sat::parseSettings("clock=20260110143000");
}

TEST(SatUnit, SaleComputesNumbersKeysAndSigns) {
  sim::sat::SatUnit unit(fixedClock());
  const std::string answer = unit.enviarDadosVenda(4711, "12345678", fiscal::cfe::writeSaleInput(sale(), 3));
  const auto f = fields(answer);
  ASSERT_EQ(f.size(), 12u) << answer;
  EXPECT_EQ(f[0], "4711");
  // 06000 is the success status of the sale and 0000 its rejection code.
  EXPECT_EQ(f[1], "06000");
  EXPECT_EQ(f[2], "0000");
  EXPECT_EQ(f[7], "20260110143000");
  CfeDocument cfe;
  std::string error;
  ASSERT_TRUE(fiscal::cfe::readCfe(decodeCfe(answer), cfe, error)) << error;
  EXPECT_EQ(f[8], cfe.id());
  EXPECT_EQ(cfe.nserieSAT, "900004019");
  EXPECT_EQ(cfe.mod, 59);
  EXPECT_EQ(cfe.numeroCaixa, 1);
  EXPECT_EQ(cfe.nCFe, 1);
  // 35 is the default cUF, and 2601 is the year and month of the fixed clock 20260110143000.
  EXPECT_EQ(cfe.key.substr(0, 6), "352601");
  // 2.5 x 3.99 = 9.975 -> 9.98; nets 9.48, 10.00, 3.30 share the 0.48 discount.
  ASSERT_EQ(cfe.items.size(), 3u);
  EXPECT_EQ(cfe.items[0].vProd.format(2), "9.98");
  Amount shares, items;
  for (const auto& it : cfe.items) {
    shares += it.vRatDesc;
    items += it.vItem;
    EXPECT_EQ(it.vItem, it.vProd - it.vDesc - it.vRatDesc);
  }
  EXPECT_EQ(shares.format(2), "0.48");
  EXPECT_EQ(cfe.vCFe, items);
  // 9.48 + 10.00 + 3.30 = 22.78, less the 0.48 subtotal discount gives 22.30, and 50.00 paid minus
  // 22.30 leaves 27.70 change.
  EXPECT_EQ(cfe.vCFe.format(2), "22.30");
  EXPECT_EQ(f[9], "22.30");
  EXPECT_EQ(cfe.vTroco.format(2), "27.70");
  EXPECT_EQ(f[10], "11144477735");
  // A 2048-bit RSA signature is 256 bytes, and base64 of 256 bytes is 4 × 86 = 344 characters.
  EXPECT_EQ(f[11].size(), 344u);
  EXPECT_EQ(cfe.assinaturaQRCODE, f[11]);
  EXPECT_FALSE(cfe.signatureValue.empty());
}

TEST(SatUnit, SignatureVerifiesWithXmlsec) {
  sim::sat::SatUnit unit(fixedClock());
  const std::string xml = decodeCfe(unit.enviarDadosVenda(1, "12345678", fiscal::cfe::writeSaleInput(sale())));
  const std::string path = testing::TempDir() + "sat_cfe_signed.xml";
  std::ofstream(path) << xml;
  std::string output;
  // --id-attr:Id infCFe lets the Reference URI "#<id>" find infCFe, and --insecure skips the trust
  // check that the self-signed certificate would fail.
  const int rc = fiscal::net::testing::runCommand(
      "xmlsec1 --verify --insecure --id-attr:Id infCFe '" + path + "'", output);
  EXPECT_EQ(rc, 0) << output;
}

struct RejectionCase {
  const char* name;
  void (*change)(CfeDocument&);
  const char* code;
};

TEST(SatUnit, RejectionsCarryTheTableCodeAndText) {
  const RejectionCase cases[] = {
      {"origin", [](CfeDocument& d) { d.items[1].orig = 9; }, "1471"},
      {"software house", [](CfeDocument& d) { d.softwareHouseCnpj = "11222333000100"; }, "1224"},
      {"issuer", [](CfeDocument& d) { d.emitCnpj = "00000000000000"; }, "1207"},
      {"cpf", [](CfeDocument& d) { d.destCnpjCpf = "11144477700"; }, "1237"},
      {"cfop", [](CfeDocument& d) { d.items[0].CFOP = "1102"; }, "1462"},
      {"icms cst", [](CfeDocument& d) { d.items[0].cst = "50"; }, "1475"},
      {"payment code", [](CfeDocument& d) { d.payments[0].cMP = "14"; }, "1527"},
      {"payments short", [](CfeDocument& d) { d.payments = {{"01", Amount::fromUnits(10000), ""}}; }, "1408"},
      {"layout", [](CfeDocument& d) { d.versaoDadosEnt = "0.05"; }, "1004"},
  };
  // Each case gets a new unit, so the last sale, the numbering and the wrong-code count of one
  // case never reach the next. A rejection answers 06010 with the table code in field 2 and its
  // text in field 3.
  for (const auto& c : cases) {
    sim::sat::SatUnit unit(fixedClock());
    CfeDocument d = sale();
    c.change(d);
    const auto f = fields(unit.enviarDadosVenda(7, "12345678", fiscal::cfe::writeSaleInput(d)));
    ASSERT_GE(f.size(), 6u) << c.name;
    EXPECT_EQ(f[1], "06010") << c.name;
    EXPECT_EQ(f[2], c.code) << c.name;
    EXPECT_FALSE(f[3].empty()) << c.name;
  }
  // One case is also checked word for word, with the item number filled into the text.
  sim::sat::SatUnit unit(fixedClock());
  CfeDocument d = sale();
  d.items[1].orig = 9;
  EXPECT_EQ(fields(unit.enviarDadosVenda(7, "12345678", fiscal::cfe::writeSaleInput(d)))[3],
            "Rejeição:Origem da mercadoria do Item 2 inválido (diferente de 0, 1 , 2, 3, 4, 5, 6, 7)");
}

CfeDocument cancellationOf(const std::string& key) {
  CfeDocument c;
  c.cancellation = true;
  c.chCanc = key;
  c.softwareHouseCnpj = "11222333000181";
  c.signAC = "SGR-SAT SISTEMA DE GESTAO E RETAGUARDA DO SAT";
  c.numeroCaixa = 1;
  c.versaoDadosEnt = "0.07";
  return c;
}

TEST(SatUnit, CancelsOnlyTheLastSaleWithinThirtyMinutes) {
  sim::sat::SatUnit unit(fixedClock());
  const auto first = fields(unit.enviarDadosVenda(1, "12345678", fiscal::cfe::writeSaleInput(sale())));
  const auto second = fields(unit.enviarDadosVenda(2, "12345678", fiscal::cfe::writeSaleInput(sale())));
  // The CF-e id is "CFe" and the 44-digit key, so substr(3) leaves the key.
  const std::string firstKey = first[8].substr(3), secondKey = second[8].substr(3);
  auto cancel = [&](int session, const std::string& key) {
    return fields(unit.cancelarUltimaVenda(session, "12345678", "CFe" + key,
                                           fiscal::cfe::writeCancellationInput(cancellationOf(key))));
  };
  // The first sale is no longer the last one, so it cannot be cancelled.
  EXPECT_EQ(cancel(3, firstKey)[1], "07007");
  // 29 minutes keeps the cancellation inside the 30-minute limit, and the late unit below goes
  // past it with 31.
  unit.advanceClockSeconds(29 * 60);
  const auto ok = cancel(4, secondKey);
  ASSERT_EQ(ok.size(), 12u);
  EXPECT_EQ(ok[1], "07000");
  CfeDocument canc;
  std::string error, xml;
  ASSERT_TRUE(sim::sat::base64Decode(ok[6], xml));
  ASSERT_TRUE(fiscal::cfe::readCfe(xml, canc, error)) << error;
  EXPECT_TRUE(canc.cancellation);
  EXPECT_EQ(canc.chCanc, secondKey);
  // The two sales took numbers 1 and 2, so the cancellation CF-e shares the same sequence and gets
  // 3.
  EXPECT_EQ(canc.nCFe, 3);
  EXPECT_EQ(canc.vCFe.format(2), second[9]);
  EXPECT_EQ(cancel(5, secondKey)[2], "1412");  // no longer the last CF-e

  sim::sat::SatUnit late(fixedClock());
  const auto sold = fields(late.enviarDadosVenda(1, "12345678", fiscal::cfe::writeSaleInput(sale())));
  late.advanceClockSeconds(31 * 60);
  const std::string key = sold[8].substr(3);
  EXPECT_EQ(fields(late.cancelarUltimaVenda(2, "12345678", "CFe" + key,
                                            fiscal::cfe::writeCancellationInput(cancellationOf(key))))[2],
            "1210");
}

TEST(SatUnit, SessionsCodesBlocksAndFaults) {
  sim::sat::SatUnit unit(fixedClock());
  const std::string input = fiscal::cfe::writeSaleInput(sale());
  const std::string once = unit.enviarDadosVenda(10, "12345678", input);
  // A session number the unit has already answered returns the stored answer and does not issue a
  // second CF-e.
  EXPECT_EQ(unit.enviarDadosVenda(10, "12345678", input), once);  // a repeated session: same CF-e
  EXPECT_EQ(fields(unit.enviarDadosVenda(0, "12345678", input))[1], "06099");
  // The first two wrong codes answer 06001, and the third locks the code, so even the right code
  // gets 06009 until the lock ends.
  EXPECT_EQ(fields(unit.enviarDadosVenda(11, "wrong", input))[1], "06001");
  EXPECT_EQ(fields(unit.enviarDadosVenda(12, "wrong", input))[1], "06001");
  EXPECT_EQ(fields(unit.enviarDadosVenda(13, "wrong", input))[1], "06009");
  EXPECT_EQ(fields(unit.enviarDadosVenda(14, "12345678", input))[1], "06009");  // locked
  // Three minutes on the unit's clock are enough to pass the lock.
  unit.advanceClockSeconds(3 * 60);
  EXPECT_EQ(fields(unit.enviarDadosVenda(15, "12345678", input))[1], "06000");
  // After bloquearSAT a sale answers 06006, and desbloquearSAT restores it.
  EXPECT_EQ(fields(unit.bloquearSAT(16, "12345678"))[1], "16000");
  EXPECT_EQ(fields(unit.enviarDadosVenda(17, "12345678", input))[1], "06006");
  EXPECT_EQ(fields(unit.desbloquearSAT(18, "12345678"))[1], "17000");
  // consultarSAT needs no activation code and answers five fields, the last two empty.
  EXPECT_EQ(fields(unit.consultarSAT(19)), (std::vector<std::string>{"19", "08000", "SAT em operação", "", ""}));
  const auto status = fields(unit.consultarStatusOperacional(20, "12345678"));
  ASSERT_EQ(status.size(), 28u);
  EXPECT_EQ(status[5], "900004019");
  EXPECT_EQ(status[27], "0");
  // A unit that is already activated answers 04003 to a new activation.
  EXPECT_EQ(fields(unit.ativarSAT(21, 1, "12345678", "08723218000186", 35))[1], "04003");
  EXPECT_EQ(fields(unit.associarAssinatura(22, "12345678", "1122233300018108723218000186", "SIG"))[1], "13000");
  // The sale input still carries the signature from sample.h, which now differs from the
  // associated "SIG".
  EXPECT_EQ(fields(unit.enviarDadosVenda(23, "12345678", input))[2], "1222");  // not the associated signature

  // These units use the default settings apart from their fault, so only the fault changes what
  // they answer.
  sim::sat::SatUnit silent(sim::sat::parseSettings("fault=noanswer"));
  EXPECT_EQ(silent.consultarSAT(1), "");
  sim::sat::SatUnit garbled(sim::sat::parseSettings("fault=garbled"));
  EXPECT_EQ(garbled.consultarSAT(1).find('|'), std::string::npos);
}

TEST(SatUnit, SettingsFromText) {
  // Blanks around keys and values are dropped, ";" and line breaks both separate items, and "S"
  // turns blocked on.
  const auto s = sim::sat::parseSettings("serial = 123456789; activation=abcdefgh\ncnpj=08723218000186\nblocked=S");
  EXPECT_EQ(s.serial, "123456789");
  EXPECT_EQ(s.activationCode, "abcdefgh");
  EXPECT_EQ(s.issuerCnpj, "08723218000186");
  EXPECT_TRUE(s.blocked);
  // Empty text gives exactly the UnitSettings defaults, with no issuer CNPJ.
  const auto d = sim::sat::parseSettings("");
  EXPECT_EQ(d.serial, "900004019");
  EXPECT_EQ(d.activationCode, "12345678");
  EXPECT_TRUE(d.issuerCnpj.empty());
}

}  // namespace
