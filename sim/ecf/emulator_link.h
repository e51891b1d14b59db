// The emulator as a driver's line, in-process and with no device time: for tests and for
// measuring the library's own overhead.
#pragma once

#include <string>

#include "fiscal/ecf/byte_link.h"
#include "sim/ecf/ecf_emulator.h"

namespace sim::ecf {

class EmulatorLink final : public fiscal::ecf::ByteLink {
public:
  explicit EmulatorLink(EcfEmulator& printer) : printer_(printer) {}
  bool open(const std::string&, int baud, std::string&) override {
    baud_ = baud;
    open_ = true;
    return true;
  }
  void close() override { open_ = false; }
  bool isOpen() const override { return open_; }
  bool write(std::string_view bytes, std::string&) override {
    pending_ += noise;
    pending_ += printer_.receive(bytes, baud_);
    return true;
  }
  long read(char* buffer, size_t max, int, std::string&) override {
    const size_t n = std::min(max, pending_.size());
    pending_.copy(buffer, n);
    pending_.erase(0, n);
    return static_cast<long>(n);
  }
  void discardInput() override { pending_.clear(); }

  std::string noise;  // bytes the line adds before every answer

private:
  EcfEmulator& printer_;
  std::string pending_;
  int baud_ = 0;
  bool open_ = false;
};

}  // namespace sim::ecf
