// A day at the till, driven only through ecfDllDefineIMP / ecfDllDefineGAV / ecfDllComando
// of libkestrun.so, against the emulated fiscal printer and serial drawer on
// pseudo-terminals. After each step the emulator's own state is compared with what the
// library reported.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "kestrun.h"
#include "shared/datetime.h"
#include "shared/encoding.h"
#include "sim/ecf/ecf_emulator.h"
#include "sim/ecf/pty_server.h"

namespace fs = std::filesystem;

namespace {

// Combines one library command folder, one emulated printer and the pseudo-terminal that printer
// listens on. Commands go through the library, while tests read the emulator's state directly
// through printer.
class Till {
public:
  explicit Till(sim::ecf::EmulatorOptions options = {}) : printer(options) {
    std::string error;
    // Every chunk of bytes the library writes, with its baud rate, goes to the emulator. The
    // emulator's return value is what comes back over the line.
    EXPECT_TRUE(pty.start([this](std::string_view b, int baud) { return printer.receive(b, baud); },
                          error))
        << error;
    // The folder name comes from the process id, so every Till in one process uses the same path,
    // and each destructor removes it. It ends with a slash because reply file names are appended
    // directly.
    folder = (fs::temp_directory_path() / ("ecf_scenario_" + std::to_string(::getpid()))).string() + "/";
    fs::create_directories(folder);
  }
  ~Till() {
    // Deactivates before pty.stop, so the library releases the port while the other end still
    // exists.
    ecfDllComando(folder.c_str(), "ECF.Desativar");
    pty.stop();
    fs::remove_all(folder);
  }

  int32_t define() {
    // Defines model "Bematech" on the pty's slave side. The numeric arguments are passed as they
    // stand.
    return ecfDllDefineIMP("Bematech", pty.slavePath().c_str(), 3, 3, 2, 0, 0);
  }

  // The reply of one command (UTF-8), checking its result code.
  std::string run(const std::string& command, int32_t expected = 0) {
    // Tests are written in UTF-8 but the library takes CP1252, so text such as "Feijão" is
    // converted in both directions.
    const std::string ansi = shared::utf8ToCp1252(command);
    const int32_t rc = ecfDllComando(folder.c_str(), ansi.c_str());
    std::ifstream in(folder + "FISCMD.RET", std::ios::binary);
    std::string reply((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rc, expected) << command << " -> " << shared::cp1252ToUtf8(reply);
    // No command may leave a FISCMD.TRE file in the folder.
    EXPECT_FALSE(fs::exists(folder + "FISCMD.TRE"));
    return shared::cp1252ToUtf8(reply);
  }
  // The data of a successful reply, without "OK: ".
  std::string data(const std::string& command) {
    const std::string reply = run(command);
    // rfind at position 0 can only match at the start, so this is a prefix check. A shorter reply
    // is returned whole so the failure message still shows it.
    EXPECT_EQ(reply.rfind("OK: ", 0), 0u) << command << " -> " << reply;
    return reply.size() >= 4 ? reply.substr(4) : reply;
  }
  std::string error(const std::string& command) {
    const std::string reply = run(command, -1);
    EXPECT_EQ(reply.rfind("ERRO: ", 0), 0u) << command << " -> " << reply;
    return reply.size() >= 6 ? reply.substr(6) : reply;
  }
  // Substring search over every printed line, so a test can match part of a line such as "Obrigado
  // pela prefer".
  bool printed(const std::string& line) const {
    for (const std::string& l : printer.paper())
      if (l.find(line) != std::string::npos) return true;
    return false;
  }

  sim::ecf::EcfEmulator printer;
  sim::ecf::PtyServer pty;
  std::string folder;
};

// Right-aligns text in width columns. text must not be longer than width, or the unsigned
// difference wraps.
std::string pad(const std::string& text, size_t width) {
  return std::string(width - text.size(), ' ') + text;
}

std::string today(const char* format) {
  return shared::formatDateTime(format, shared::nowLocal());
}

TEST(EcfScenario, DayAtTheTill) {
  Till t;
  ASSERT_EQ(t.define(), 0);
  // Command names match regardless of case: "ECF.ativo" answers like "ECF.Ativo".
  EXPECT_EQ(t.data("ECF.Ativo"), "True");
  EXPECT_EQ(t.data("ECF.ativo"), "True");
  EXPECT_EQ(t.data("ECF.Modelo"), "ecfBematech");
  EXPECT_EQ(t.data("ECF.ModeloStr"), "Bematech");
  EXPECT_EQ(t.data("ECF.TimeOut"), "10");
  EXPECT_EQ(t.data("ECF.Porta"), t.pty.slavePath());

  // Tables
  EXPECT_EQ(t.data("ECF.Aliquotas"), "  01T18,00|  02S5,00");
  EXPECT_EQ(t.data("ECF.ProgramaAliquota(12,T)"), "");
  // The rate programmed one line earlier shows as the third entry, 03T12,00.
  EXPECT_EQ(t.data("ECF.CarregaAliquotas"), "  01T18,00|  02S5,00|  03T12,00");
  ASSERT_EQ(t.printer.state().rates.size(), 3u);
  // A rate given without a type is found by value alone. With T, both value and type must match,
  // and there is no 7% T rate.
  EXPECT_EQ(t.data("ECF.AchaICMSAliquota(5)"), "  02S5,00");
  EXPECT_EQ(t.error("ECF.AchaICMSAliquota(7,T)"), "Aliquota: 7 T não encontrada");
  EXPECT_EQ(t.data("ECF.FormasPagamento"),
            "  01 " + pad("Dinheiro", 30) + "|  02V" + pad("Cartao", 30));
  EXPECT_EQ(t.data("ECF.ProgramaFormaPagamento(\"Cheque\",false)"), "03");
  // "cheq" finds "Cheque", so the search matches a leading part regardless of case.
  EXPECT_EQ(t.data("ECF.AchaFPGDescricao(cheq)"), "  03 " + pad("Cheque", 30));
  EXPECT_EQ(t.error("ECF.AchaFPGDescricao(\"Vale\")"), "Forma de Pagamento: Vale não encontrada");
  EXPECT_EQ(t.data("ECF.ComprovantesNaoFiscais"), "  01 " + pad("Recebimento", 30) + "    ");
  EXPECT_EQ(t.error("ECF.AchaCNFDescricao(Vale)"), "Comprovante Não Fiscal: Vale não encontrado");
  EXPECT_EQ(t.data("ECF.Estado"), "estLivre");

  // A coupon with a CPF: items with discount and surcharge, one cancelled.
  EXPECT_EQ(t.data("ECF.AbreCupom(\"123.456.789-09\",\"Maria\")"), "");
  auto st = t.printer.state();
  EXPECT_EQ(st.doc, sim::ecf::DocState::Coupon);
  EXPECT_EQ(st.consumerId, "123.456.789-09");
  EXPECT_EQ(st.consumerName, "Maria");
  EXPECT_EQ(t.data("ECF.NumCupom"), "000001");
  EXPECT_EQ(t.data("ECF.NumCCF"), "000001");
  EXPECT_EQ(t.data("ECF.Estado"), "estVenda");
  // Traced amounts. Item 1 is 2 × 1,5 = 3,00 at rate 01. Item 2 is 10 less 10% = 9,00, at rate 01
  // found by "18,00". Item 3 is 5 plus an absolute 0,50 = 5,50 at FF.
  t.data(R"(ECF.VendeItem("1","X","T18","2","1,5"))");
  t.data(R"(ECF.VendeItem("789","Arroz","18,00","1","10","10","UN","%","D"))");
  t.data(R"(ECF.VendeItem("3","Feijão","FF","1.000","5","0,5","KG","$","A"))");
  st = t.printer.state();
  ASSERT_EQ(st.items.size(), 3u);
  EXPECT_DOUBLE_EQ(st.items[0].quantity, 2);
  EXPECT_DOUBLE_EQ(st.items[0].price, 1.5);
  EXPECT_DOUBLE_EQ(st.items[0].discount, 0);
  EXPECT_EQ(st.items[0].tax, "01");
  EXPECT_DOUBLE_EQ(st.items[1].discount, 1.0);
  EXPECT_EQ(st.items[1].unit, "UN");
  EXPECT_DOUBLE_EQ(st.items[2].surcharge, 0.5);
  EXPECT_EQ(st.items[2].tax, "FF");
  // Cancelling item 1 (3,00) leaves 9,00 + 5,50 = 14,5. Cancelling it a second time must fail.
  EXPECT_EQ(t.data("ECF.CancelaItemVendido(1)"), "");
  EXPECT_TRUE(t.printer.state().items[0].cancelled);
  EXPECT_EQ(t.error("ECF.CancelaItemVendido(1)"), "Item inexistente ou já cancelado");
  EXPECT_EQ(t.data("ECF.NumUltItem"), "3");
  EXPECT_EQ(t.data("ECF.SubTotal"), "14,5");
  EXPECT_DOUBLE_EQ(t.printer.state().couponTotal(), 14.5);
  // The negative value is a subtotal discount, so 14,5 becomes 14 and the coupon moves to the
  // payment state.
  EXPECT_EQ(t.data("ECF.SubtotalizaCupom(-0.5)"), "");
  EXPECT_EQ(t.data("ECF.Estado"), "estPagamento");
  EXPECT_EQ(t.data("ECF.SubTotal"), "14");
  t.data("ECF.EfetuaPagamento(01,10)");
  t.data("ECF.EfetuaPagamento(\"02\",\"5,00\",\"Visa\",True)");
  // 10 + 5 = 15 is paid against 14, so change of 1,00 is printed when the coupon closes.
  EXPECT_EQ(t.data("ECF.TotalPago"), "15");
  t.data("ECF.FechaCupom(\"Obrigado pela preferência\")");
  EXPECT_TRUE(t.printed("Obrigado pela prefer"));
  EXPECT_TRUE(t.printed("TROCO 1.00"));
  st = t.printer.state();
  EXPECT_EQ(st.doc, sim::ecf::DocState::Free);
  EXPECT_DOUBLE_EQ(st.grandTotal, 14);
  EXPECT_EQ(t.data("ECF.Estado"), "estLivre");
  EXPECT_EQ(t.data("ECF.GrandeTotal"), "14");
  // Discounts are 1,00 on item 2 plus 0,50 on the subtotal. Cancellations are the 3,00 item.
  // Substitution is item 3's 5,50 at FF.
  EXPECT_EQ(t.data("ECF.TotalDescontos"), "1,5");
  EXPECT_EQ(t.data("ECF.TotalAcrescimos"), "0,5");
  EXPECT_EQ(t.data("ECF.TotalCancelamentos"), "3");
  EXPECT_EQ(t.data("ECF.TotalSubstituicaoTributaria"), "5,5");
  EXPECT_EQ(t.data("ECF.TotalIsencao"), "0");
  EXPECT_EQ(t.data("ECF.TotalNaoTributado"), "0");
  // Rate 01 holds 9,00, which leaves out both the cancelled item and the subtotal discount.
  EXPECT_EQ(t.data("ECF.LerTotaisAliquota"), "  019,00|  020,00|  030,00");
  // Payment totals are as paid, 10 and 5, without taking off the 1,00 change.
  EXPECT_EQ(t.data("ECF.LerTotaisFormaPagamento"), "  0110,00|  025,00|  030,00");

  // Cancelling the coupon just closed.
  EXPECT_EQ(t.data("ECF.CancelaCupom"), "");
  // Cancelling the closed 14,00 coupon adds to the 3,00 already counted, giving 17. A second
  // cancellation is refused.
  st = t.printer.state();
  EXPECT_EQ(st.cancelledCoupons, 1);
  EXPECT_DOUBLE_EQ(st.cancellations, 17);
  EXPECT_EQ(t.data("ECF.TotalCancelamentos"), "17");
  EXPECT_EQ(t.error("ECF.CancelaCupom"), "Cancelamento já efetuado");

  // A non-fiscal receipt, then cash out and in.
  t.data("ECF.AbreNaoFiscal");
  EXPECT_EQ(t.data("ECF.Estado"), "estNaoFiscal");
  t.data("ECF.RegistraItemNaoFiscal(01,20)");
  t.data("ECF.SubtotalizaNaoFiscal");
  t.data("ECF.EfetuaPagamentoNaoFiscal(01,20)");
  t.data("ECF.FechaNaoFiscal");
  st = t.printer.state();
  EXPECT_DOUBLE_EQ(st.nonFiscal[0].total, 20);
  EXPECT_EQ(st.nonFiscal[0].count, 1);
  EXPECT_EQ(t.data("ECF.LerTotaisComprovanteNaoFiscal"), "  0120,00");
  t.data("ECF.Sangria(5,\"troco\",\"\",\"Dinheiro\")");
  t.data("ECF.Suprimento(50)");
  st = t.printer.state();
  EXPECT_DOUBLE_EQ(st.cashOut, 5);
  EXPECT_DOUBLE_EQ(st.cashIn, 50);
  // Three GNF documents so far: the non-fiscal receipt, the cash-out and the cash-in.
  EXPECT_EQ(st.gnf, 3);
  EXPECT_EQ(t.data("ECF.NumGNF"), "000003");

  // Management reports: whole and line by line.
  t.data("ECF.RelatorioGerencial(\"Linha 1|Linha 2\")");
  EXPECT_TRUE(t.printed("Linha 1"));
  EXPECT_TRUE(t.printed("Linha 2"));
  t.data("ECF.AbreRelatorioGerencial");
  EXPECT_EQ(t.data("ECF.Estado"), "estRelatorio");
  t.data("ECF.LinhaRelatorioGerencial(\"abc|def\")");
  t.data("ECF.FechaRelatorio");
  EXPECT_TRUE(t.printed("def"));
  st = t.printer.state();
  // One report printed whole plus one opened and written line by line.
  EXPECT_EQ(st.grg, 2);
  EXPECT_EQ(st.doc, sim::ecf::DocState::Free);

  // A card sale and its linked coupon.
  t.data("ECF.AbreCupom");
  t.data(R"(ECF.VendeItem("9","Cafe","T12","1","8"))");
  t.data("ECF.SubtotalizaCupom");
  t.data("ECF.EfetuaPagamento(02,8,,1)");
  t.data("ECF.FechaCupom");
  // The card sale's coupon number links the next two documents. NumCupom pads the emulator's coo
  // to six digits.
  const std::string coo = t.data("ECF.NumCupom");
  EXPECT_EQ(coo, std::string(6 - std::to_string(t.printer.state().coo).size(), '0') +
                     std::to_string(t.printer.state().coo));
  t.data("ECF.CupomVinculado(" + coo + ",02,8,\"TEF APROVADO|Via do cliente\")");
  st = t.printer.state();
  EXPECT_EQ(st.cdc, 1);
  EXPECT_TRUE(t.printed("TEF APROVADO"));
  EXPECT_TRUE(t.printed("Via do cliente"));
  t.data("ECF.AbreCupomVinculado(" + coo + ",02,8)");
  t.data("ECF.LinhaCupomVinculado(\"Segunda via\")");
  t.data("ECF.FechaRelatorio");
  // The second linked coupon is opened, written line by line and closed with FechaRelatorio.
  EXPECT_EQ(t.printer.state().cdc, 2);

  // Readings and every counter.
  const int cooBefore = t.printer.state().coo;
  t.data("ECF.LeituraX");
  // A printed X reading uses one coupon number. The serial reading returns its text instead,
  // ending in CRLF.
  EXPECT_EQ(t.printer.state().coo, cooBefore + 1);
  const std::string x = t.data("ECF.LeituraXSerial");
  EXPECT_NE(x.find("LEITURA X\r\n"), std::string::npos);
  EXPECT_EQ(x.substr(x.size() - 2), "\r\n");
  EXPECT_EQ(t.data("ECF.NumCRO"), "0001");
  EXPECT_EQ(t.data("ECF.NumCRZ"), "0000");
  EXPECT_EQ(t.data("ECF.NumECF"), "0001");
  EXPECT_EQ(t.data("ECF.NumLoja"), "0001");
  EXPECT_EQ(t.data("ECF.NumSerie"), sim::ecf::EcfEmulator::kSerial);
  EXPECT_EQ(t.data("ECF.NumVersao"), "01.00.01");
  EXPECT_EQ(t.data("ECF.CNPJ"), sim::ecf::EcfEmulator::kCnpj);
  EXPECT_EQ(t.data("ECF.IE"), sim::ecf::EcfEmulator::kIe);
  EXPECT_NE(t.data("ECF.Cliche").find("LOJA DE TESTE"), std::string::npos);
  // Two coupons so far: the one later cancelled and the card sale.
  EXPECT_EQ(t.data("ECF.NumCCF"), "000002");
  // These readings are unavailable, and each error names what was asked for.
  EXPECT_NE(t.error("ECF.NumGRG").find("GRG"), std::string::npos);
  EXPECT_NE(t.error("ECF.NumCDC").find("CDC"), std::string::npos);
  EXPECT_NE(t.error("ECF.VendaBruta").find("não está disponível"), std::string::npos);
  EXPECT_TRUE(std::regex_match(t.data("ECF.DataHora"),
                               std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d)")));
  EXPECT_EQ(t.data("ECF.DataHora").substr(0, 8), today("dd/mm/yy"));
  EXPECT_EQ(t.data("ECF.DataMovimento"), today("dd/mm/yy"));
  EXPECT_EQ(t.data("ECF.HorarioVerao"), "False");
  // Without an argument the daylight-saving flag toggles. With false it is set off.
  t.data("ECF.MudaHorarioVerao");
  EXPECT_TRUE(t.printer.state().dst);
  EXPECT_EQ(t.data("ECF.HorarioVerao"), "True");
  t.data("ECF.MudaHorarioVerao(false)");
  EXPECT_FALSE(t.printer.state().dst);
  t.data("ECF.MudaArredondamento(1)");
  EXPECT_EQ(t.data("ECF.Arredonda"), "True");
  EXPECT_EQ(t.data("ECF.PoucoPapel"), "False");

  // The drawer on the fiscal printer, by both spellings that reach it.
  EXPECT_EQ(t.data("ECF.GavetaAberta"), "False");
  t.data("ECF.AbreGaveta");
  EXPECT_TRUE(t.printer.state().drawerOpen);
  EXPECT_EQ(t.data("ECF.GavetaAberta"), "True");
  // The drawer is closed on the emulator side, so the lower-case "gav." spelling can be seen to
  // open it again.
  t.printer.closeDrawer();
  t.data("gav.AbreGaveta");
  EXPECT_TRUE(t.printer.state().drawerOpen);

  // Z reduction and the fiscal memory, by number and by date.
  t.data("ECF.ReducaoZ");
  st = t.printer.state();
  EXPECT_EQ(st.crz, 1);
  ASSERT_EQ(st.fiscalMemory.size(), 1u);
  // 22 = the 14,00 coupon plus the 8,00 card sale. The coupon's cancellation does not reduce it,
  // and the 20,00 non-fiscal receipt is not in it.
  EXPECT_DOUBLE_EQ(st.fiscalMemory[0].grandTotal, 22);
  EXPECT_EQ(t.data("ECF.NumCRZ"), "0001");
  EXPECT_EQ(t.data("ECF.GrandeTotal"), "22");
  // After Z the cancellation total is back to 0, and the printer refuses coupons.
  EXPECT_EQ(t.data("ECF.TotalCancelamentos"), "0");
  EXPECT_EQ(t.data("ECF.Estado"), "estBloqueada");
  EXPECT_EQ(t.error("ECF.AbreCupom"), "Bloqueado por redução Z");
  EXPECT_EQ(t.data("ECF.DadosUltimaReducaoZ").substr(0, 4), "0001");
  // Only CRZ 1 exists, so the reading by number and the reading by today's date must match, and
  // the range 2..5 has none.
  const std::string byNumber = t.data("ECF.LeituraMemoriaFiscalSerial(1,1)");
  EXPECT_NE(byNumber.find("CRZ 0001"), std::string::npos);
  const std::string d = today("dd/mm/yy");
  const std::string byDate = t.data("ECF.LeituraMemoriaFiscalSerial(" + d + "," + d + ")");
  EXPECT_EQ(byDate, byNumber);
  EXPECT_EQ(t.data("ECF.LeituraMemoriaFiscalSerial(2,5)").find("CRZ"), std::string::npos);
  const std::string file = t.folder + "mf.txt";
  // With a file name, the reading is written to that file and the reply data is empty.
  EXPECT_EQ(t.data("ECF.LeituraMemoriaFiscalSerial(1,1,false,\"" + file + "\")"), "");
  std::ifstream in(file, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, byNumber);
  const size_t before = t.printer.paper().size();
  t.data("ECF.LeituraMemoriaFiscal(1,1)");
  EXPECT_GT(t.printer.paper().size(), before);
  // A final counter of 1, lower than the initial 3, is refused.
  EXPECT_EQ(t.error("ECF.LeituraMemoriaFiscalSerial(3,1)"),
            "Contador de reduções Z final inválido");

  // Deactivation clears the library's flags.
  t.data("ECF.Desativar");
  EXPECT_EQ(t.data("ECF.Ativo"), "False");
  EXPECT_EQ(t.error("ECF.NumCupom"), "ECF não está ativo");
}

TEST(EcfScenario, SerialDrawerGetsItsCommandBytes) {
  sim::ecf::DrawerEmulator drawer;
  sim::ecf::PtyServer pty;
  std::string error;
  // The drawer's callback ignores the baud rate. A Till is still needed for its command folder,
  // with its own printer pty.
  ASSERT_TRUE(pty.start([&](std::string_view b, int) { return drawer.receive(b); }, error)) << error;
  Till t;
  // Each "#n" is one byte given in decimal: 27, 'p', 0, 25, 250 become the five bytes expected
  // below.
  ASSERT_EQ(ecfDllDefineGAV("SerialMenno", pty.slavePath().c_str(), "#27p#0#25#250"), 0);
  EXPECT_EQ(t.data("GAV.Ativo"), "True");
  EXPECT_EQ(t.data("GAV.ModeloStr"), "SerialMenno");
  EXPECT_EQ(t.data("GAV.Porta"), pty.slavePath());
  EXPECT_EQ(t.data("GAV.AbreGaveta"), "");
  const std::string expected("\x1Bp\x00\x19\xFA", 5);
  // The bytes arrive asynchronously, so this waits up to 200 × 5 ms = 1 s for all five.
  for (int i = 0; i < 200 && drawer.received().size() < expected.size(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(drawer.received(), expected);
  EXPECT_NE(t.error("GAV.GavetaAberta").find("não suportada"), std::string::npos);
  EXPECT_EQ(t.error("GAV.Xyz"), "Comando inválido (GAV.Xyz)");
  // Neither an unknown model nor a missing port defines a drawer.
  EXPECT_EQ(ecfDllDefineGAV("Nenhum", pty.slavePath().c_str(), ""), -1);
  EXPECT_EQ(ecfDllDefineGAV("SerialGerbo", "/nonexistent/tty", "#27"), -1);
  pty.stop();
}

TEST(EcfScenario, PrinterOnlyAt115200IsOpenedBySecondAttempt) {
  sim::ecf::EmulatorOptions o;
  // The emulator answers only at 115200, yet define must still succeed.
  o.requiredBaud = 115200;
  Till t(o);
  ASSERT_EQ(t.define(), 0);
  EXPECT_EQ(t.data("ECF.Ativo"), "True");
  EXPECT_EQ(t.data("ECF.Estado"), "estLivre");
}

TEST(EcfScenario, SilentPrinterFailsDefineAndActivation) {
  sim::ecf::EmulatorOptions o;
  // With no answer, define fails and activation reports that the printer does not respond.
  o.noAnswer = true;
  Till t(o);
  EXPECT_EQ(t.define(), -1);
  EXPECT_EQ(t.data("ECF.Ativo"), "False");
  EXPECT_NE(t.error("ECF.Ativar").find("não responde"), std::string::npos);
}

TEST(EcfScenario, FaultsReachTheOperatorAsReadableErrors) {
  sim::ecf::EmulatorOptions o;
  o.nakFrames = 2;  // a noisy line: two frames refused, then answers
  Till t(o);
  ASSERT_EQ(t.define(), 0);
  EXPECT_EQ(t.data("ECF.Estado"), "estLivre");
  // Options are changed while connected. Out of paper refuses a coupon and reports low paper. Then
  // ten refused frames give the NAK error.
  o.nakFrames = 0;
  o.outOfPaper = true;
  t.printer.setOptions(o);
  EXPECT_EQ(t.error("ECF.AbreCupom"), "Impressora fiscal sem papel");
  EXPECT_EQ(t.data("ECF.PoucoPapel"), "True");
  o.outOfPaper = false;
  o.nakFrames = 10;
  t.printer.setOptions(o);
  EXPECT_EQ(t.error("ECF.NumCupom"), "A impressora fiscal recusou o comando (NAK)");
}

TEST(EcfScenario, PendingReductionBlocksSalesUntilZ) {
  sim::ecf::EmulatorOptions o;
  o.requiresZ = true;
  Till t(o);
  ASSERT_EQ(t.define(), 0);
  // The printer starts out requiring a Z, and both the test and the open are refused until
  // ReducaoZ runs.
  EXPECT_EQ(t.data("ECF.Estado"), "estRequerZ");
  EXPECT_EQ(t.error("ECF.TestaPodeAbrirCupom"), "Redução Z pendente");
  EXPECT_EQ(t.error("ECF.AbreCupom"), "Aguardando redução Z");
  t.data("ECF.ReducaoZ");
  EXPECT_EQ(t.data("ECF.Estado"), "estLivre");
  t.data("ECF.TestaPodeAbrirCupom");
  t.data("ECF.AbreCupom");
  EXPECT_EQ(t.printer.state().doc, sim::ecf::DocState::Coupon);
  t.data("ECF.CancelaCupom");
}

TEST(EcfScenario, OtherModelsSayTheyAreNotSupported) {
  Till t;
  // Each of these models is refused and leaves the library inactive.
  for (const char* model : {"Daruma", "Epson", "Bematech4200", "Nenhum", "Qualquer"}) {
    SCOPED_TRACE(model);
    EXPECT_EQ(ecfDllDefineIMP(model, t.pty.slavePath().c_str(), 3, 3, 2, 0, 0), -1);
    EXPECT_EQ(t.data("ECF.Ativo"), "False");
  }
  // After "Qualquer", no model is defined. "Daruma", though refused by define, stays recorded as
  // ecfDaruma, so activation names it as unsupported.
  EXPECT_EQ(t.error("ECF.Ativar"),
            "Modelo de ECF não definido");
  ecfDllDefineIMP("Daruma", t.pty.slavePath().c_str(), 3, 3, 2, 0, 0);
  EXPECT_EQ(t.error("ECF.Ativar"),
            "O modelo de ECF Daruma não é suportado por esta versão da biblioteca");
  EXPECT_EQ(t.data("ECF.Modelo"), "ecfDaruma");
}

}  // namespace
