// Where the printer's bytes go. The port text chooses:
//   "TCP:host:port"              a network printer (raw port, 9100 style)
//   "COMn[:baud]", "/dev/tty…[:baud]"  a serial port, 8N1, 9600 baud unless given
//   anything else                a device file or plain file ("/dev/usb/lp0", "out.prn")
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace fiscal::pos {

class PrinterPort {
public:
  virtual ~PrinterPort() = default;
  // Sends every byte; false with `error` set.
  virtual bool write(std::string_view bytes, std::string& error) = 0;
};

enum class PortKind { Network, Serial, File };

struct PortAddress {
  PortKind kind = PortKind::File;
  std::string host;  // Network
  int port = 0;      // Network
  std::string path;  // Serial (port name) and File
  int baud = 9600;   // Serial
};

// False with an error text when the text names no usable port.
bool parsePortAddress(std::string_view text, PortAddress& out, std::string& error);

// Opens the port; nullptr with an error text. Network connections and writes give up after
// timeoutMs.
std::unique_ptr<PrinterPort> openPrinterPort(std::string_view text, int timeoutMs, std::string& error);

}  // namespace fiscal::pos
