// The line between a driver and its device: a serial port in the field, the emulator
// core in-process in tests and benchmarks.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace fiscal::ecf {

class ByteLink {
public:
  virtual ~ByteLink() = default;
  // False with `error` set when the port cannot be opened at that speed.
  virtual bool open(const std::string& port, int baud, std::string& error) = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  virtual bool write(std::string_view bytes, std::string& error) = 0;
  // Count of bytes read (0 on time-out), -1 with `error` set on failure.
  virtual long read(char* buffer, size_t max, int timeoutMs, std::string& error) = 0;
  virtual void discardInput() {}
};

// 8 data bits, no parity, 1 stop bit, no flow control, through platform::SerialPort.
std::unique_ptr<ByteLink> makeSerialLink();

}  // namespace fiscal::ecf
