/*
 * Builds the throw-away certificate set once per process by running scripts/make-test-cert twice
 * into a fresh temporary folder, and removes that folder at exit through a static Owner.
 * testCertificates guards the build with call_once. testCompanyCertificate loads client.pfx from
 * that set on first use. runCommand is the shell helper the script runs go through.
 */
#include "fiscal/net/test_certificates.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

namespace fiscal::net::testing {

namespace {

// The static Owner's destructor runs at normal exit. remove_all takes an error_code, so a removal
// failure is ignored instead of thrown.
struct Owner {
  TestCertificates certs;
  ~Owner() {
    std::error_code ec;
    if (!certs.folder.empty()) std::filesystem::remove_all(certs.folder, ec);
  }
};

bool run(const std::string& command, std::string& error) {
  std::string output;
  if (runCommand(command, output) == 0) return true;
  error = command + " failed:\n" + output;
  return false;
}

// Stops at the first failing step with ok false and error set. folder is already filled by then,
// so Owner still removes whatever was made.
void make(TestCertificates& c) {
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the path of the created folder.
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

int runCommand(const std::string& command, std::string& output) {
  output.clear();
  // "2>&1" folds stderr into output. The result is -1 when popen fails or the command did not exit
  // normally, e.g. when killed by a signal.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const Certificate& testCompanyCertificate() {
  // Allocated on the heap and never deleted, so the reference stays valid during static
  // destruction. A load error is dropped here and shows up later, when signing with the
  // certificate.
  static const Certificate* certificate = [] {
    auto* c = new Certificate;
    const TestCertificates& t = testCertificates();
    std::string error;
    if (t.ok) c->loadPkcs12File(t.path("client.pfx"), t.password, error);
    return c;
  }();
  return *certificate;
}

const TestCertificates& testCertificates() {
  static Owner owner;
  static std::once_flag once;
  std::call_once(once, [] { make(owner.certs); });
  return owner.certs;
}

}  // namespace fiscal::net::testing
