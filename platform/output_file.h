// A file kept open for writing: a USB receipt printer's device file (/dev/usb/lp0), a
// shared printer name on Windows, or a plain file that collects the bytes.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

class OutputFile {
public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens for appending (a device file is written from its current state). False with
  // error() set.
  bool open(const std::string& path);
  bool isOpen() const { return file_ != nullptr; }
  // Writes and flushes every byte; false with error() set.
  bool write(std::string_view bytes);
  void close();
  const std::string& error() const { return error_; }

private:
  std::FILE* file_ = nullptr;
  std::string error_;
};

}  // namespace platform
