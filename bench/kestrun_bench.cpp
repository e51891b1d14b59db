// What Kestrun itself costs per ecfDllComando, apart from the printer's time. The printer
// is the in-process emulator core (no serial line, no device delay), so:
//   RawDriverQuery     the driver's own COO query (frame, emulator, reply decoding);
//   DispatcherQuery    the same query as the text "ECF.NumCupom": parse, table look-up,
//                      driver call, reply text;
//   ExportQuery        the whole export, with FISCMD.TRE -> FISCMD.RET in a temporary folder.
// DispatcherQuery minus RawDriverQuery is the command layer's overhead; ExportQuery minus
// DispatcherQuery is the reply file's. A real printer at 9600 bps needs about 8 ms just to
// move this query's 15 bytes, so both should stay orders of magnitude below that.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <unistd.h>

#include "device/library.h"
#include "fiscal/ecf/bema_driver.h"
#include "sim/ecf/emulator_link.h"

namespace {

sim::ecf::EcfEmulator& printer() {
  static sim::ecf::EcfEmulator p;
  return p;
}

void BM_RawDriverQuery(benchmark::State& state) {
  fiscal::ecf::BemaDriver driver(std::make_unique<sim::ecf::EmulatorLink>(printer()));
  driver.activate();
  for (auto _ : state) benchmark::DoNotOptimize(driver.info(fiscal::ecf::EcfInfo::NumCupom));
}
BENCHMARK(BM_RawDriverQuery);

bool defineOnEmulator() {
  return device::defineEcfWith(std::make_unique<fiscal::ecf::BemaDriver>(
                                   std::make_unique<sim::ecf::EmulatorLink>(printer())),
                               "emulador", 3, 3, 2, false, false) == 0;
}

void BM_DispatcherQuery(benchmark::State& state) {
  if (!defineOnEmulator()) {
    state.SkipWithError("define failed");
    return;
  }
  bool ok = false;
  for (auto _ : state) benchmark::DoNotOptimize(device::ecfCommandReply("ECF.NumCupom", ok));
  if (!ok) state.SkipWithError("query failed");
}
BENCHMARK(BM_DispatcherQuery);

void BM_ExportQuery(benchmark::State& state) {
  if (!defineOnEmulator()) {
    state.SkipWithError("define failed");
    return;
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kestrun_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string folder = dir.string() + "/";
  int32_t rc = 0;
  for (auto _ : state) rc |= device::ecfCommand(folder, "ECF.NumCupom");
  std::filesystem::remove_all(dir);
  if (rc != 0) state.SkipWithError("query failed");
}
BENCHMARK(BM_ExportQuery);

}  // namespace
