#include "fiscal/net/test_certificates.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

namespace fiscal::net::testing {

namespace {

struct Owner {
  TestCertificates certs;
  ~Owner() {
    std::error_code ec;
    if (!certs.folder.empty()) std::filesystem::remove_all(certs.folder, ec);
  }
};

bool run(const std::string& command, std::string& error) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) {
    error = "cannot start: " + command;
    return false;
  }
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  int status = pclose(pipe);
  if (status != 0) {
    error = command + " failed:\n" + output;
    return false;
  }
  return true;
}

void make(TestCertificates& c) {
  char pattern[] = "/tmp/orl-test-certs-XXXXXX";
  if (!mkdtemp(pattern)) {
    c.error = "mkdtemp failed";
    return;
  }
  c.folder = pattern;
  c.expiredFolder = c.folder + "/expired";
  c.password = "teste-123";
  c.cnpj = "12345678000195";
  c.expiredCnpj = "98765432000198";
  // The script reads the password from the environment only.
  setenv("ORL_FIXTURE_CERT_PASSWORD", c.password.c_str(), 1);
  const std::string script = std::string(ORL_SOURCE_ROOT) + "/scripts/make-test-cert";
  const std::string common = "bash '" + script + "' --password-env ORL_FIXTURE_CERT_PASSWORD ";
  if (!run(common + "--cnpj " + c.cnpj + " '" + c.folder + "'", c.error)) return;
  if (!run(common + "--expired --no-san --cnpj " + c.expiredCnpj + " '" + c.expiredFolder + "'", c.error)) return;
  c.ok = true;
}

}  // namespace

const TestCertificates& testCertificates() {
  static Owner owner;
  static std::once_flag once;
  std::call_once(once, [] { make(owner.certs); });
  return owner.certs;
}

}  // namespace fiscal::net::testing
