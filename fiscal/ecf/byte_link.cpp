/*
 * Adapts platform::SerialPort to the ByteLink interface and copies the port's error text into the
 * caller's string on each failure. makeSerialLink hands the adapter out as an owned pointer.
 */
#include "fiscal/ecf/byte_link.h"

#include "platform/serial_port.h"

namespace fiscal::ecf {

namespace {

class SerialLink final : public ByteLink {
public:
  bool open(const std::string& port, int baud, std::string& error) override {
    platform::SerialSettings s;
    s.baud = baud;
    // Only the speed is set. Every other line setting keeps SerialSettings' defaults.
    if (!port_.open(port, s)) {
      error = port_.error();
      return false;
    }
    return true;
  }
  void close() override { port_.close(); }
  bool isOpen() const override { return port_.isOpen(); }
  bool write(std::string_view bytes, std::string& error) override {
    if (port_.write(bytes)) return true;
    error = port_.error();
    return false;
  }
  long read(char* buffer, size_t max, int timeoutMs, std::string& error) override {
    const long n = port_.read(buffer, max, timeoutMs);
    // A negative count is passed through unchanged, and the error text is filled in only in that
    // case.
    if (n < 0) error = port_.error();
    return n;
  }
  // Discarding pending input is done by the port's flush.
  void discardInput() override { port_.flush(); }

private:
  platform::SerialPort port_;
};

}  // namespace

std::unique_ptr<ByteLink> makeSerialLink() { return std::make_unique<SerialLink>(); }

}  // namespace fiscal::ecf
