/*
 * Parses a port text into a PortAddress and opens the matching kind of port. Each of the three
 * PrinterPort classes wraps a platform stream. Network and serial ports put a prefix on its error
 * text; the file port passes the text on unchanged. openPrinterPort returns nullptr with an error
 * text when parsing or opening fails. The timeout is passed only to the network connect.
 */
#include "fiscal/pos/printer_port.h"

#include <charconv>

#include "platform/output_file.h"
#include "platform/serial_port.h"
#include "platform/tcp_socket.h"
#include "shared/text.h"

namespace fiscal::pos {
namespace {

// The whole text must be digits that fit an int. "9100x", an empty text and an overflowing number
// all give false.
bool toInt(std::string_view s, int& out) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

class NetworkPort : public PrinterPort {
public:
  platform::TcpStream stream;
  bool write(std::string_view bytes, std::string& error) override {
    if (stream.write(bytes)) return true;
    error = "Impressora de rede: " + stream.error();
    return false;
  }
};

class SerialPrinterPort : public PrinterPort {
public:
  platform::SerialPort serial;
  bool write(std::string_view bytes, std::string& error) override {
    if (serial.write(bytes)) return true;
    error = "Porta serial: " + serial.error();
    return false;
  }
};

class FilePort : public PrinterPort {
public:
  platform::OutputFile file;
  bool write(std::string_view bytes, std::string& error) override {
    if (file.write(bytes)) return true;
    error = file.error();
    return false;
  }
};

// "COM" is matched without regard to case, so "com3" is serial. The "/dev/tty" prefix must match
// exactly.
bool isSerialName(std::string_view name) {
  const std::string upper = shared::upperCase(std::string(name.substr(0, 3)));
  return upper == "COM" || name.substr(0, 8) == "/dev/tty";
}

}  // namespace

bool parsePortAddress(std::string_view text, PortAddress& out, std::string& error) {
  // The address is reset, so a failed parse leaves the defaults, apart from any fields set before
  // the failure.
  out = PortAddress{};
  const std::string trimmed = shared::trim(std::string(text));
  if (trimmed.empty()) {
    error = "Porta da impressora não informada";
    return false;
  }
  if (shared::upperCase(trimmed.substr(0, 4)) == "TCP:") {
    const std::string rest = trimmed.substr(4);
    // The last colon splits host from port, so the host may itself contain colons. "TCP:semporta"
    // has no colon and fails, an empty host fails, and "TCP:host:99999" is out of range.
    const size_t colon = rest.rfind(':');
    out.kind = PortKind::Network;
    if (colon == std::string::npos || colon == 0 || !toInt(rest.substr(colon + 1), out.port) || out.port < 1 ||
        out.port > 65535) {
      error = "Porta de rede inválida (use TCP:endereço:porta): " + trimmed;
      return false;
    }
    out.host = rest.substr(0, colon);
    return true;
  }
  if (isSerialName(trimmed)) {
    out.kind = PortKind::Serial;
    // The first colon separates the name from the baud rate. With no colon, the whole text is the
    // name and the baud rate stays 9600; "COM3:115200" gives COM3 at 115200.
    const size_t colon = trimmed.find(':');
    out.path = trimmed.substr(0, colon);
    if (colon != std::string::npos && (!toInt(trimmed.substr(colon + 1), out.baud) || out.baud <= 0)) {
      error = "Velocidade da porta serial inválida: " + trimmed;
      return false;
    }
    return true;
  }
  // Any other non-empty text is taken as a file path.
  out.kind = PortKind::File;
  out.path = trimmed;
  return true;
}

std::unique_ptr<PrinterPort> openPrinterPort(std::string_view text, int timeoutMs, std::string& error) {
  PortAddress a;
  if (!parsePortAddress(text, a, error)) return nullptr;
  switch (a.kind) {
    case PortKind::Network: {
      auto p = std::make_unique<NetworkPort>();
      if (!p->stream.connect(a.host, a.port, timeoutMs)) {
        error = "Impressora de rede não responde: " + p->stream.error();
        return nullptr;
      }
      return p;
    }
    case PortKind::Serial: {
      auto p = std::make_unique<SerialPrinterPort>();
      platform::SerialSettings s;
      // Only the baud rate is set; the other settings keep SerialSettings' defaults.
      s.baud = a.baud;
      if (!p->serial.open(a.path, s)) {
        error = "Não foi possível abrir a porta " + a.path + ": " + p->serial.error();
        return nullptr;
      }
      return p;
    }
    case PortKind::File: {
      auto p = std::make_unique<FilePort>();
      if (!p->file.open(a.path)) {
        error = p->file.error();
        return nullptr;
      }
      return p;
    }
  }
  // No case above falls through, so this line is reached only for a value outside the enum.
  return nullptr;
}

}  // namespace fiscal::pos
