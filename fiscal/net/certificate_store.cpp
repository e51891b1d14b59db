/*
 * Finds a certificate by serial number among the PKCS#12 files of one folder, or fails at once
 * when built for Windows. Serials are reduced to one normal form on both sides before comparing,
 * so the caller may write them in any case and with or without separators or leading zeros. Every
 * matching file in the folder is opened with the single password given. Files that fail to open
 * are only counted, and the count is added to the not-found error text.
 */
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "fiscal/net/certificate.h"

namespace fiscal::net {

namespace {

// Serials compare as numbers written in hexadecimal: case, separators and leading zeros
// do not matter.
std::string normalSerial(const std::string& serial) {
  // Keeps hexadecimal digits only, upper-cased, so "0x1F" becomes "01F" and then "1F", since 'x'
  // is dropped.
  std::string digits;
  for (char c : serial) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // All zeros ("000") reduce to "0". Input with no hex digit at all gives "", which findBySerial
  // reports as a missing serial.
  size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? (digits.empty() ? "" : "0") : digits.substr(first);
}

bool isPkcs12Name(const std::filesystem::path& path) {
  // Lower-casing the extension lets names such as "EMPRESA.PFX" match.
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".pfx" || ext == ".p12";
}

}  // namespace

CertificateStore::CertificateStore(std::string folder) : folder_(std::move(folder)) {}

bool CertificateStore::findBySerial(const std::string& serial, const std::string& password, Certificate& out,
                                    std::string& error) const {
#ifdef _WIN32
  (void)serial;
  (void)password;
  (void)out;
  error = "Repositório de certificados do Windows não disponível nesta versão";
  return false;
#else
  std::string wanted = normalSerial(serial);
  if (wanted.empty()) {
    error = "Número de série do certificado não informado";
    return false;
  }
  if (folder_.empty()) {
    error = "Pasta de certificados não informada";
    return false;
  }
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  // Errors go to `ec` instead of throwing. A missing folder, or a failure while stepping or
  // checking a file's type, stops the loop and is reported below.
  for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    if (isPkcs12Name(it->path()) && it->is_regular_file(ec)) files.push_back(it->path());
  }
  if (ec) {
    error = "Não foi possível ler a pasta de certificados: " + folder_;
    return false;
  }
  // Sorting fixes the search order, so when two files share a serial the one whose path sorts
  // first is returned.
  std::sort(files.begin(), files.end());
  int unreadable = 0;
  for (const auto& file : files) {
    Certificate candidate;
    std::string ignored;
    // Each file's own error text is discarded. Only the count reaches the final message.
    if (!candidate.loadPkcs12File(file.string(), password, ignored)) {
      ++unreadable;
      continue;
    }
    if (normalSerial(candidate.serialHex()) == wanted) {
      out = std::move(candidate);
      return true;
    }
  }
  error = "Certificado de número de série " + wanted + " não encontrado em " + folder_;
  if (unreadable > 0)
    error += " (" + std::to_string(unreadable) + " arquivo(s) não puderam ser abertos: senha diferente ou arquivo inválido)";
  return false;
#endif
}

}  // namespace fiscal::net
