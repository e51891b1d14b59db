/*
 * Tests the drawer-command notation and DrawerDriver against two fakes: a pseudo-terminal playing
 * a receipt printer's drawer port, and the fiscal-printer emulator driven through BemaDriver.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "fiscal/ecf/ecf_driver.h"
#include "fiscal/ecf/bema_driver.h"
#include "sim/ecf/emulator_link.h"
#include "sim/ecf/pty_server.h"

namespace fiscal::ecf {
namespace {

TEST(DrawerCommand, Notation) {
  // At most three digits follow '#', so "#1234" is byte 123 (0x7B) followed by '4'. A '#' with no
  // digit after it stays literal.
  const std::pair<std::string, std::string> cases[] = {
      {"#27p#0#25#250", std::string("\x1Bp\x00\x19\xFA", 5)},
      {"#027#112#048", "\x1Bp0"},
      {"#1234", std::string("\x7B", 1) + "4"},
      {"abc", "abc"},
      {"#", "#"},
      {"#x", "#x"},
      {"", ""},
  };
  for (const auto& [notation, bytes] : cases) EXPECT_EQ(decodeDrawerCommand(notation), bytes) << notation;
  EXPECT_THROW(decodeDrawerCommand("#256"), EcfError);
}

// A receipt printer's drawer port: records what arrives and answers the drawer-status
// query with the sensor bit.
struct PrinterPort {
  std::mutex m;
  std::string received;
  bool sensorHigh = false;
  sim::ecf::PtyServer pty;
  // Every chunk the driver writes is recorded. A status query is answered with 0x16 or 0x12, which
  // differ only in the sensor bit 0x04.
  PrinterPort() {
    std::string error;
    EXPECT_TRUE(pty.start(
        [this](std::string_view b, int) {
          std::lock_guard lock(m);
          received.append(b);
          if (b.find("\x10\x04\x01") != std::string_view::npos)
            return std::string(1, sensorHigh ? '\x16' : '\x12');
          return std::string();
        },
        error));
  }
  // Polls every 5 ms for up to 400 rounds (about 2 s) until at least `atLeast` bytes have arrived,
  // then returns whatever came.
  std::string got(size_t atLeast) {
    for (int i = 0; i < 400; ++i) {
      {
        std::lock_guard lock(m);
        if (received.size() >= atLeast) return received;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard lock(m);
    return received;
  }
};

TEST(DrawerDriver, ReceiptPrinterDrawerKicksAndReadsTheSensor) {
  PrinterPort port;
  DrawerDriver d(DrawerModel::ImpressoraComum);
  d.port = port.pty.slavePath();
  d.activate();
  // No command is set, so opening sends the built-in 5-byte printer kick.
  d.open();
  EXPECT_EQ(port.got(5), std::string("\x1B\x70\x00\x32\xC8", 5));
  EXPECT_FALSE(d.isOpen());
  port.sensorHigh = true;
  EXPECT_TRUE(d.isOpen());
  // The sensor is still high, but inverted, so the drawer reads closed.
  d.invertedSensor = true;
  EXPECT_FALSE(d.isOpen());
}

TEST(DrawerDriver, ModelsWithoutAWayToOpenFailClearly) {
  const std::pair<DrawerModel, std::string> cases[] = {
      {DrawerModel::Nenhuma, "Modelo de gaveta não definido"},
      {DrawerModel::ImpressoraECF,
       "Gaveta na impressora fiscal: nenhuma impressora fiscal associada à gaveta"},
      {DrawerModel::SerialMenno, "Comando de abertura da gaveta não informado"},
  };
  // Each model fails inside activate before it uses the port, so the driver stays inactive and
  // open then refuses.
  for (const auto& [model, message] : cases) {
    DrawerDriver d(model);
    d.port = "/dev/null";
    try {
      d.activate();
      ADD_FAILURE() << drawerModelIdentifier(model);
    } catch (const EcfError& e) {
      EXPECT_EQ(e.what(), message);
    }
    EXPECT_FALSE(d.active());
    EXPECT_THROW(d.open(), EcfError);
  }
}

// The drawer forwards to the attached fiscal driver. The test checks the emulator's state directly
// and again through the driver's GavetaAberta flag.
TEST(DrawerDriver, DrawerOnAnAttachedFiscalPrinter) {
  sim::ecf::EcfEmulator printer;
  BemaDriver ecf(std::make_unique<sim::ecf::EmulatorLink>(printer));
  ecf.activate();
  DrawerDriver d(DrawerModel::ImpressoraECF);
  d.ecf = &ecf;
  d.activate();
  EXPECT_FALSE(d.isOpen());
  d.open();
  EXPECT_TRUE(printer.state().drawerOpen);
  EXPECT_TRUE(d.isOpen());
}

}  // namespace
}  // namespace fiscal::ecf
