// Cash drawers: stand-alone serial drawers that open on a configured byte string, and
// drawers wired to a receipt printer's kick connector.
#include <chrono>
#include <thread>

#include "fiscal/ecf/ecf_driver.h"
#include "platform/serial_port.h"
#include "shared/encoding.h"

namespace fiscal::ecf {

// Keeps the serial port out of the header. activate creates it and deactivate drops it.
struct DrawerDriver::Port {
  platform::SerialPort serial;
};

namespace {

// ESC p, drawer 1, 100 ms on and 400 ms off: inside every documented pulse range.
const std::string kPrinterKick("\x1B\x70\x00\x32\xC8", 5);
// The drawer-status query for a receipt printer. isOpen reads bit 0x04 of the one-byte reply as
// the sensor.
const std::string kPrinterDrawerStatus("\x10\x04\x01", 3);

}  // namespace

DrawerDriver::DrawerDriver(DrawerModel model) : model_(model) {}

DrawerDriver::~DrawerDriver() = default;

bool DrawerDriver::active() const { return active_; }

// A second activation does nothing. A fiscal-printer drawer needs only an attached driver. The
// other models open a serial port with default settings, and a failed open leaves the driver
// inactive.
void DrawerDriver::activate() {
  if (active_) return;
  switch (model_) {
    case DrawerModel::Nenhuma: throw EcfError("Modelo de gaveta não definido");
    case DrawerModel::ImpressoraECF:
      if (!ecf) throw EcfError("Gaveta na impressora fiscal: nenhuma impressora fiscal associada à gaveta");
      active_ = true;
      return;
    default: break;
  }
  // A receipt-printer drawer may leave the command empty; open then sends the built-in printer
  // kick.
  if (model_ != DrawerModel::ImpressoraComum && command.empty())
    throw EcfError("Comando de abertura da gaveta não informado");
  decodeDrawerCommand(command);  // a bad notation fails now, not at the first opening
  auto p = std::make_unique<Port>();
  if (!p->serial.open(port, platform::SerialSettings{})) throw EcfError(p->serial.error());
  port_ = std::move(p);
  active_ = true;
}

void DrawerDriver::deactivate() {
  port_.reset();
  active_ = false;
}

void DrawerDriver::open() {
  if (!active_) throw EcfError("Gaveta não está ativa");
  if (model_ == DrawerModel::ImpressoraECF) return ecf->openDrawer();
  // The command is converted from UTF-8 to Windows-1252 before decoding, so each typed character
  // becomes a single byte.
  const std::string bytes = command.empty() ? kPrinterKick
                                            : decodeDrawerCommand(shared::utf8ToCp1252(command));
  if (!port_->serial.write(bytes)) throw EcfError(port_->serial.error());
}

bool DrawerDriver::isOpen() {
  if (!active_) throw EcfError("Gaveta não está ativa");
  if (model_ == DrawerModel::ImpressoraECF) return ecf->flag(EcfFlag::GavetaAberta);
  if (model_ != DrawerModel::ImpressoraComum)
    throw EcfError("Leitura do estado da gaveta não suportada pelo modelo " + modelName());
  // Waits for the drawer to settle, then flushes so that a stale byte is not taken as the reply.
  if (openingInterval > 0) std::this_thread::sleep_for(std::chrono::milliseconds(openingInterval));
  port_->serial.flush();
  if (!port_->serial.write(kPrinterDrawerStatus)) throw EcfError(port_->serial.error());
  char b = 0;
  // Reads one byte within 1000 ms. A count of zero means the printer gave no answer.
  const long n = port_->serial.read(&b, 1, 1000);
  if (n < 0) throw EcfError(port_->serial.error());
  if (n == 0) throw EcfError("A impressora da gaveta não responde");
  const bool high = (static_cast<unsigned char>(b) & 0x04) != 0;
  // The inverted flag flips the reading. A reply of 0x16 has bit 0x04 set and reads open, or
  // closed when the sensor is inverted.
  return high != invertedSensor;
}

}  // namespace fiscal::ecf
