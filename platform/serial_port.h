// Serial ports: the fiscal printer, serial cash drawers and receipt printers on COM ports.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

struct SerialSettings {
  int baud = 9600;
  int dataBits = 8;     // 5..8
  char parity = 'N';    // 'N' none, 'E' even, 'O' odd
  int stopBits = 1;     // 1 or 2
  bool hardwareFlow = false;
};

// Device path behind a port name. "COMn" is the Windows name the ERP stores; outside
// Windows it maps to $ORL_SERIAL_COMn when that is set (so a store can point COM1 at a USB
// adapter or a test at a pseudo-terminal), else to /dev/ttyS(n-1). Other names are paths.
std::string serialDevicePath(std::string_view portName);

class SerialPort {
public:
  SerialPort() = default;
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // False with error() set when the port cannot be opened or set up.
  bool open(std::string_view portName, const SerialSettings& settings);
  void close();
  bool isOpen() const;
  // Changes the line settings of an open port.
  bool configure(const SerialSettings& settings);

  // Writes every byte; false on error.
  bool write(std::string_view bytes);
  // Reads up to `max` bytes, waiting at most `timeoutMs` for the first one. Returns the
  // count read (0 on time-out), -1 on error.
  long read(char* buffer, size_t max, int timeoutMs);
  // Drops unread input and unsent output.
  void flush();

  const std::string& error() const { return error_; }
  const std::string& devicePath() const { return path_; }

private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  std::string path_;
  std::string error_;
};

}  // namespace platform
