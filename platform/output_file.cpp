/*
 * Appends bytes to a file held open through a std::FILE, flushing after each write so every block
 * reaches the device or file at once; each failure leaves a readable reason in error().
 */
#include "platform/output_file.h"

#include <cerrno>
#include <cstring>

namespace platform {

OutputFile::~OutputFile() { close(); }

bool OutputFile::open(const std::string& path) {
  // Opening again first drops any file held before.
  close();
  file_ = std::fopen(path.c_str(), "ab");
  if (!file_) error_ = "Não foi possível abrir " + path + ": " + std::strerror(errno);
  return file_ != nullptr;
}

bool OutputFile::write(std::string_view bytes) {
  if (!file_) {
    error_ = "Arquivo não está aberto";
    return false;
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() || std::fflush(file_) != 0) {
    error_ = std::string("Falha ao gravar: ") + std::strerror(errno);
    return false;
  }
  return true;
}

void OutputFile::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

}  // namespace platform
