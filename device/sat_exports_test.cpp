// The SAT exports in their C++ form, against the emulated unit's library loaded by file
// name: the parameter lists, the accumulators, the replies and their edge cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "device/sat_exports.h"
#include "shared/encoding.h"
#include "shared/fiscal_text.h"

namespace {

using fiscal::cfe::Amount;

class SatExports : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps the folders of runs that happen at the same time apart.
    folder_ = testing::TempDir() + "sat_exports_" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(folder_);
    // Code 2 points at the emulated library, 3 sets till 7, 12 "S" turns UTF-8 on, 13 selects
    // layout 0.07 and 15 the folder where the AD files are saved.
    const std::pair<int, std::string> settings[] = {
        {1, folder_ + "sat.log"}, {2, SAT_SIM_LIBRARY}, {3, "7"}, {5, "11222333000181"},
        {6, "SGR-SAT SISTEMA DE GESTAO E RETAGUARDA DO SAT"}, {7, "08723218000186"}, {8, "111111111111"},
        {12, "S"}, {13, "0,07"}, {14, "12345678"}, {15, folder_ + "vendas"}, {27, ""}};
    // A failed ASSERT here ends SetUp, so the test body does not run with a half-configured
    // driver.
    for (const auto& [code, value] : settings) ASSERT_EQ(device::satConfigure(folder_, code, value), 0);
    // On failure the reply file shows why the driver did not start.
    ASSERT_EQ(device::satInitialize(folder_), 0) << reply();
    // Each test starts with an open sale, so item numbers begin at 1.
    ASSERT_EQ(device::satOpenSale(folder_), 0);
  }
  void TearDown() override {
    // The driver is freed before its folder is deleted.
    device::satFinalize(folder_);
    std::filesystem::remove_all(folder_);
  }
  std::string reply() const {
    // The reply is read as raw CP-1252 bytes and converted, so expectations can be written in
    // UTF-8.
    std::ifstream in(folder_ + shared::kReplyFile, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return shared::cp1252ToUtf8(ss.str());
  }
  device::SatState& state() { return device::satState(); }

  std::string folder_;
};

TEST_F(SatExports, ItemKeysAndNumbers) {
  // The list uses comma decimals, and CST "000" is split into origin 0 and CST "00".
  ASSERT_EQ(device::satSellItem(folder_, "PRO:1|DES:Pão|QTD:2,5|PRC:3,99|CST:000"), 0);
  EXPECT_EQ(reply(), "OK:");
  const auto& a = state().sale.items.at(0);
  EXPECT_EQ(a.nItem, 1);
  EXPECT_EQ(a.orig, 0);
  EXPECT_EQ(a.cst, "00");
  EXPECT_EQ(a.qCom.format(4), "2.5000");
  EXPECT_EQ(a.vUnCom.format(2), "3.99");
  EXPECT_EQ(a.xProd, "Pão");
  EXPECT_EQ(a.indRegra, 'A');

  struct Case {
    const char* parameters;
    bool (*check)(const fiscal::cfe::CfeItem&);
  } cases[] = {
      {"QTD:2.5", [](const auto& it) { return it.qCom.isZero(); }},  // '.' is not the separator
      {"PRO:1|semdoispontos|DES:X", [](const auto& it) { return it.cProd == "1" && it.xProd == "X"; }},
      {" PRO:1|DES: X ", [](const auto& it) { return it.cProd.empty() && it.xProd == "X"; }},
      {"PRO:1|PRO:2", [](const auto& it) { return it.cProd == "2"; }},
      {"CST:741", [](const auto& it) { return it.orig == 7 && it.cst == "41"; }},
      {"CST:9XX", [](const auto& it) { return it.orig == 0 && it.cst == "00"; }},  // unknown: defaults
      {"CSO:2500", [](const auto& it) { return it.orig == 2 && it.csosn == "500"; }},
      {"DCP:3", [](const auto& it) { return it.fuel; }},
      {"DCP:x", [](const auto& it) { return !it.fuel; }},
      {"ANP:210203001|CES:", [](const auto& it) {
         // An empty CES adds nothing, so only the ANP observation remains.
         return it.obsFiscoDet.size() == 1 && it.obsFiscoDet[0].field == "Cod. Produto ANP";
       }},
      {"CES:0300100|CES:0300200", [](const auto& it) { return it.obsFiscoDet.size() == 2; }},
      {"CPI:01|BPI:10,00|API:0,0165|CCO:99|ACO:0,076", [](const auto& it) {
         // The rates are kept as fractions, so ACO 0,076 formats as 0.0760.
         return it.pisCst == "01" && it.pisVBC.format(2) == "10.00" && it.pisP.format(4) == "0.0165" &&
                it.cofinsCst == "99" && it.cofinsP.format(4) == "0.0760";
       }},
      {"ICM:18,5|IMP:1,25|CPL:obs", [](const auto& it) {
         return it.pICMS.format(2) == "18.50" && it.vItem12741.format(2) == "1.25" && it.infAdProd == "obs";
       }},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(device::satSellItem(folder_, c.parameters), 0) << c.parameters;
    EXPECT_TRUE(c.check(state().sale.items.back())) << c.parameters;
  }
  // Eleven more lists follow the first item, so the last item is number 12.
  EXPECT_EQ(state().sale.items.back().nItem, 1 + static_cast<int>(std::size(cases)));
}

TEST_F(SatExports, SubtotalNetsTheItemsAdjustments) {
  struct Case {
    const char* value;
    const char* discount;
    const char* surcharge;
  } cases[] = {{"0", "1.50", "0.00"}, {"2", "0.00", "0.50"}, {"-1,00", "2.50", "0.00"}, {"1,50", "0.00", "0.00"}};
  for (const auto& c : cases) {
    // Reopening the sale resets the items and accumulators, so each case starts from the same two
    // items.
    ASSERT_EQ(device::satOpenSale(folder_), 0);
    device::satSellItem(folder_, "PRO:1|DSC:1,00|IMP:0,40");
    device::satSellItem(folder_, "PRO:2|DSC:0,50|IMP:0,60");
    ASSERT_EQ(device::satSubtotal(folder_, c.value), 0);
    EXPECT_EQ(state().sale.vDescSubtot.format(2), c.discount) << c.value;
    EXPECT_EQ(state().sale.vAcresSubtot.format(2), c.surcharge) << c.value;
    // The transparency total is 0.40 + 0.60 and does not grow across cases.
    EXPECT_EQ(state().sale.vCFeLei12741.format(2), "1.00");
  }
}

TEST_F(SatExports, PaymentsAndChange) {
  struct Case {
    const char* parameters;
    const char* cMP;
  } cases[] = {{"FPG:1|VAL:10,00", "01"}, {"FPG:2|VAL:1", "02"}, {"FPG:3|VAL:1", "03"}, {"FPG:4|VAL:1", "04"},
               {"FPG:6|VAL:1", "05"},     {"FPG:5|VAL:1", "99"}, {"VAL:1", "99"}};
  for (const auto& c : cases) {
    ASSERT_EQ(device::satPayment(folder_, c.parameters), 0);
    EXPECT_EQ(state().sale.payments.back().cMP, c.cMP) << c.parameters;
  }
  EXPECT_EQ(state().sale.payments.front().vMP.format(2), "10.00");
  // FPG 8 records change in vTroco instead of adding a payment.
  ASSERT_EQ(device::satPayment(folder_, "FPG:8|VAL:3,25"), 0);
  EXPECT_EQ(state().sale.payments.size(), std::size(cases));
  EXPECT_EQ(state().sale.vTroco.format(2), "3.25");
}

TEST_F(SatExports, ConsumerDeliveryAndClosing) {
  // The unknown XYZ key is ignored.
  ASSERT_EQ(device::satConsumer(folder_, "NOM:Maria|CNP:11144477735|XYZ:1"), 0);
  ASSERT_EQ(device::satDelivery(folder_, "END:Rua A|NUM:10|CPL:ap 1|BAI:Centro|CID:Santos|EST:SP"), 0);
  ASSERT_EQ(device::satCloseSale(folder_, "Volte sempre"), 0);
  const auto& s = state().sale;
  EXPECT_EQ(s.destXNome, "Maria");
  EXPECT_EQ(s.destCnpjCpf, "11144477735");
  EXPECT_TRUE(s.hasDelivery);
  EXPECT_EQ(s.delivery.xMun, "Santos");
  EXPECT_EQ(s.delivery.UF, "SP");
  EXPECT_EQ(s.infCpl, "Volte sempre");
  // The till number comes from setting 3 in SetUp.
  EXPECT_EQ(s.numeroCaixa, 7);
}

TEST_F(SatExports, SaleRejectedByTheUnitAnswersItsMessageAndTheTable) {
  // CST 800 gives origin 8, which the unit rejects.
  device::satSellItem(folder_, "PRO:1|DES:X|NOP:5102|EMB:UN|QTD:1|PRC:1,00|CST:800|CPI:49|CCO:49");
  device::satSubtotal(folder_, "0");
  device::satPayment(folder_, "FPG:1|VAL:1,00");
  EXPECT_EQ(device::satSendSale(folder_), -1);
  // The unit's message is followed directly by the table's text for the same rejection code.
  EXPECT_EQ(reply(),
            "ERRO: Rejeicao:Origem da mercadoria do Item 1 invalido (diferente de 0, 1 , 2, 3, 4, 5, 6, 7)"
            "Rejeicao:Origem da mercadoria do Item (N) invalido (diferente de 0, 1 , 2, 3, 4, 5, 6, 7)");
  // The sale in progress stays as it was.
  EXPECT_EQ(state().sale.items.size(), 1u);
}

TEST_F(SatExports, SaleAndCancellationReplies) {
  device::satSellItem(folder_, "PRO:1|DES:Pão|NOP:5102|EMB:KG|QTD:2,5|PRC:3,99|CST:000|ICM:18|DSC:0,50|CPI:49|CCO:49");
  device::satSubtotal(folder_, "0");
  device::satPayment(folder_, "FPG:1|VAL:10,00");
  ASSERT_EQ(device::satSendSale(folder_), 0) << reply();
  const std::string sale = reply();
  // The reply starts with "OK:" and its fields are separated by '|'.
  ASSERT_EQ(sale.rfind("OK:", 0), 0u);
  EXPECT_NE(sale.find("|900004019|7|"), std::string::npos) << sale;
  // 2.5 × 3.99 = 9.975 rounds to 9.98, and the item discount of 0.50 leaves 9.48.
  EXPECT_NE(sale.find("|9,48|CFe35"), std::string::npos) << sale;  // 9.98 - 0.50
  const std::string xml = sale.substr(sale.find("|<CFe>") + 1);
  // The XML in the reply has no double quotes.
  EXPECT_EQ(xml.find('"'), std::string::npos);  // stored form
  EXPECT_TRUE(std::filesystem::exists(folder_ + "vendas/AD" + state().sale.key + ".xml"));
  ASSERT_EQ(device::satCancelSale(folder_, xml), 0) << reply();
  EXPECT_NE(reply().find("<CFeCanc>"), std::string::npos);
  EXPECT_NE(state().cancellationRequest.find("<CFeCanc>"), std::string::npos);
  // The same sale again: it is no longer the last CF-e.
  EXPECT_EQ(device::satCancelSale(folder_, xml), -1);
  EXPECT_EQ(reply().rfind("ERRO: Rejeicao: CFe de cancelamento nao corresponde", 0), 0u) << reply();
  // A CF-e without content fails with an error reply.
  EXPECT_EQ(device::satCancelSale(folder_, "<CFe/>"), -1);
  EXPECT_EQ(reply().rfind("ERRO: ", 0), 0u);
}

TEST_F(SatExports, AnsiTextsReachTheUnit) {
  // Code 12 "N" turns UTF-8 off, and the accented description must still come back intact.
  ASSERT_EQ(device::satConfigure(folder_, 12, "N"), 0);
  device::satSellItem(folder_, "PRO:1|DES:Pão de açúcar|NOP:5102|EMB:UN|QTD:1|PRC:2,00|CST:000|CPI:49|CCO:49");
  device::satPayment(folder_, "FPG:1|VAL:2,00");
  ASSERT_EQ(device::satSendSale(folder_), 0) << reply();
  EXPECT_NE(reply().find("<xProd>Pão de açúcar</xProd>"), std::string::npos);
}

TEST(SatErrorReply, AnswerShapes) {
  struct Case {
    const char* answer;
    const char* reply;
  } cases[] = {
      {"1|06010|1999|Rejeição: Erro não identificado||",
       "ERRO: Rejeicao: Erro nao identificadoRejeicao: Erro nao identificado"},
      {"1|06010|1221|Não vinculado||", "ERRO: Nao vinculadoAplicativo Comercial nao vinculado ao SAT"},
      {"1|06001|0000|Código de ativação inválido||", "ERRO: Codigo de ativacao invalido"},
      {"1|06010| 1234 |Alerta||", "ERRO: AlertaAlerta: Razao Social/Nome do destinatario em branco"},
      {"1|06099|0000", "ERRO: Problemas de comunicacao com o equipamento SAT."},
      {"", "ERRO: Problemas de comunicacao com o equipamento SAT."},
      {"lixo sem campos", "ERRO: Problemas de comunicacao com o equipamento SAT."},
  };
  for (const auto& c : cases) EXPECT_EQ(device::satErrorReply(c.answer), c.reply) << c.answer;
}

TEST_F(SatExports, AdministrationAnswersItsLogList) {
  struct Case {
    const char* name;
    int32_t (*call)(const std::string&);
    const char* expected;
  } cases[] = {
      {"ConsultarSAT", [](const std::string& f) { return device::satQuerySat(f); }, "|08000|SAT em operacao||"},
      {"AtivarSAT", [](const std::string& f) { return device::satActivate(f, "08723218000186", "35"); },
       "|04003|SAT ja ativado||"},
      {"AssociarAssinatura",
       [](const std::string& f) {
         return device::satAssociate(f, "1122233300018108723218000186", "SGR-SAT SISTEMA DE GESTAO E RETAGUARDA DO SAT");
       },
       "|13000|0000|Assinatura do AC Registrada||"},
      {"ConfigurarInterfaceDeRede", [](const std::string& f) { return device::satConfigureNetwork(f); },
       "|12000|Rede Configurada com Sucesso||"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.call(folder_), 0) << c.name;
    const std::string r = reply();
    // Each reply begins with the export's name and an opening parenthesis, followed by its log
    // lines.
    EXPECT_EQ(r.rfind(std::string("OK:") + c.name + "(", 0), 0u) << r;
    EXPECT_NE(r.find(c.expected), std::string::npos) << r;
    // The value given under code 14 must not appear in any log line.
    EXPECT_EQ(r.find("12345678"), std::string::npos) << "activation code in the log: " << r;
    // Each call must leave the UTF-8 setting on, as SetUp configured it.
    EXPECT_FALSE(state().driver->config.utf8 == false) << "UTF-8 restored to its setting";
  }
}

TEST_F(SatExports, StatusFieldsInOrder) {
  ASSERT_EQ(device::satQueryStatus(folder_), 0) << reply();
  const std::string r = reply();
  const char* keys[] = {"OK:NSERIE=900004019", "|LAN_MAC=", "|STATUS_LAN=CONECTADO", "|NIVEL_BATERIA=ALTO",
                        "|MT_TOTAL=", "|MT_USADA=", "|DH_ATUAL=", "|VER_SB=", "|VER_LAYOUT=", "|ULTIMO_CFE=",
                        "|LISTA_INICIAL=", "|LISTA_FINAL=", "|DH_ULTIMA=", "|CERT_EMISSAO=01/01/2024",
                        "|CERT_VENCIMENTO=01/01/2029", "|ESTADO_OPERACAO=DESBLOQUEADO"};
  size_t at = 0;
  // Each search starts at the previous match, so the keys must appear in this order.
  for (const char* k : keys) {
    const size_t found = r.find(k, at);
    ASSERT_NE(found, std::string::npos) << k << " in " << r;
    at = found;
  }
  // The reply ends with the operation state's value.
  EXPECT_EQ(r.back(), 'O');
}

TEST(SatLifecycle, NoDriverMissingLibraryAndSettings) {
  const std::string folder = testing::TempDir() + "sat_life_" + std::to_string(::getpid()) + "/";
  std::filesystem::create_directories(folder);
  auto reply = [&] {
    std::ifstream in(folder + shared::kReplyFile, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return shared::cp1252ToUtf8(ss.str());
  };
  // Finalizing with no driver writes an empty reply.
  device::satFinalize(folder);
  EXPECT_EQ(reply(), "");
  EXPECT_EQ(device::satOpenSale(folder), -1);
  EXPECT_EQ(reply(), "ERRO: SAT não configurado (satDllConfigura)");
  // The value is trimmed, and text that is not a number gives till 0.
  EXPECT_EQ(device::satConfigure(folder, 3, " 12 "), 0);
  EXPECT_EQ(device::satState().tillNumber, 12);
  EXPECT_EQ(device::satConfigure(folder, 3, "x"), 0);
  EXPECT_EQ(device::satState().tillNumber, 0);
  EXPECT_EQ(device::satConfigure(folder, 13, " 0.08 "), 0);
  EXPECT_EQ(device::satState().driver->config.layoutVersion, "0.08");
  EXPECT_EQ(device::satConfigure(folder, 1, "/var/log/sat/sat.log"), 0);
  // Code 1 keeps only the folder part of the log path.
  EXPECT_EQ(device::satState().driver->config.requestFolder, "/var/log/sat/");
  EXPECT_EQ(device::satConfigure(folder, 19, "3"), 0);
  // After 3 and then 9, the LAN type is IPFIX.
  EXPECT_EQ(device::satConfigure(folder, 19, "9"), 0);
  EXPECT_EQ(device::satState().driver->config.network.tipoLan, "IPFIX");
  // An unknown code is still answered "OK:".
  EXPECT_EQ(device::satConfigure(folder, 555, "?"), 0);
  EXPECT_EQ(reply(), "OK:");
  EXPECT_EQ(device::satConfigure(folder, 2, "/nonexistent/libsat.so"), 0);
  // A library that cannot be loaded fails initialization, and later exports report the driver as
  // not initialized.
  EXPECT_EQ(device::satInitialize(folder), -1);
  EXPECT_EQ(reply().rfind("ERRO: Erro ao carregar a biblioteca do SAT /nonexistent/libsat.so", 0), 0u) << reply();
  EXPECT_EQ(device::satSendSale(folder), -1);
  EXPECT_EQ(reply(), "ERRO: SAT não inicializado");
  EXPECT_EQ(device::satFinalize(folder), 0);
  std::filesystem::remove_all(folder);
}

}  // namespace
