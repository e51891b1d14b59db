// A ten-item CF-e SAT sale through the SAT exports (in their C++ form) against the emulated
// unit's library loaded by file name, and, to compare with, the emulated unit alone
// handling the same input: the difference is what the exports and the driver cost
// (parameter lists, the input writer and its schema check, session numbers, the log, the
// returned CF-e read back and kept as a file, the reply).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "device/sat_exports.h"
#include "fiscal/cfe/cfe_xml.h"
#include "fiscal/cfe/sample.h"
#include "sim/sat/sat_unit.h"

namespace {

const std::string& folder() {
  static const std::string f = [] {
    const std::string dir = std::filesystem::temp_directory_path().string() + "/sat_bench/";
    std::filesystem::create_directories(dir);
    return dir;
  }();
  return f;
}

bool setUp() {
  static const bool ready = [] {
    const std::pair<int, std::string> settings[] = {
        {2, SAT_SIM_LIBRARY}, {3, "1"}, {5, "11222333000181"}, {6, "SGR-SAT SISTEMA DE GESTAO E RETAGUARDA DO SAT"},
        {7, "08723218000186"}, {8, "111111111111"}, {12, "S"}, {13, "0,07"}, {14, "12345678"},
        {15, folder() + "vendas"}, {27, ""}};
    for (const auto& [code, value] : settings)
      if (device::satConfigure(folder(), code, value) != 0) return false;
    return device::satInitialize(folder()) == 0;
  }();
  return ready;
}

std::string itemParameters(int n) {
  return "PRO:" + std::to_string(n) + "|DES:Produto " + std::to_string(n) +
         "|NOP:5102|EMB:UN|QTD:" + std::to_string(n) + ",5|PRC:" + std::to_string(n) +
         ",99|CST:000|ICM:18,00|CPI:01|BPI:10,00|API:0,0165|CCO:01|BCO:10,00|ACO:0,0760|IMP:0,35" +
         (n % 3 == 0 ? "|DSC:0,10" : "");
}

void BM_SaleThroughExports(benchmark::State& state) {
  if (!setUp()) {
    state.SkipWithError("SAT não inicializado");
    return;
  }
  for (auto _ : state) {
    device::satOpenSale(folder());
    device::satConsumer(folder(), "CNP:11144477735");
    for (int n = 1; n <= 10; ++n) device::satSellItem(folder(), itemParameters(n));
    device::satSubtotal(folder(), "1,00");
    device::satPayment(folder(), "FPG:1|VAL:500,00");
    device::satPayment(folder(), "FPG:3|VAL:100,00");
    device::satCloseSale(folder(), "Obrigado");
    if (device::satSendSale(folder()) != 0) {
      state.SkipWithError("venda recusada");
      return;
    }
  }
}
BENCHMARK(BM_SaleThroughExports)->Unit(benchmark::kMillisecond);

// The emulated unit alone on the same ten-item input.
void BM_EmulatorAlone(benchmark::State& state) {
  device::SatState scratch;
  fiscal::cfe::CfeDocument sale = fiscal::cfe::sampleSaleOpening("0.07");
  for (int n = 1; n <= 10; ++n) sale.items.push_back(device::readItemParameters(itemParameters(n), scratch, false));
  // Items 3, 6 and 9 carry 0.10 of discount each; the subtotal surcharge of 1.00 nets to 0.70.
  sale.vAcresSubtot = fiscal::cfe::Amount::fromUnits(7000);
  sale.payments = {{"01", fiscal::cfe::Amount::fromUnits(5000000), ""}, {"03", fiscal::cfe::Amount::fromUnits(1000000), ""}};
  const std::string input = fiscal::cfe::writeSaleInput(sale, 3);
  sim::sat::SatUnit unit(sim::sat::UnitSettings{});
  int session = 0;
  for (auto _ : state) {
    const std::string answer = unit.enviarDadosVenda(++session % 999999 + 1, "12345678", input);
    if (answer.find("|06000|") == std::string::npos) {
      state.SkipWithError(answer.c_str());
      return;
    }
    benchmark::DoNotOptimize(answer.data());
  }
}
BENCHMARK(BM_EmulatorAlone)->Unit(benchmark::kMillisecond);

}  // namespace
