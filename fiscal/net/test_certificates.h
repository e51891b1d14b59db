// Throw-away certificates for tests, made once per test process by scripts/make-test-cert
// in a temporary folder that is removed when the process ends.
#pragma once

#include <string>

namespace fiscal::net::testing {

struct TestCertificates {
  bool ok = false;
  std::string error;     // why they could not be made
  std::string folder;    // ca.pem ca.key client.pfx client-legacy.pfx client.pem client.key server.pem server.key
  std::string password;  // of the .pfx files
  std::string cnpj;      // in the client certificate's CN and subjectAltName

  // A second set in folder + "/expired": a company certificate valid only during 2020,
  // with another CNPJ and that CNPJ only in the CN (no subjectAltName).
  std::string expiredFolder;
  std::string expiredCnpj;

  std::string path(const std::string& name) const { return folder + "/" + name; }
  std::string expiredPath(const std::string& name) const { return expiredFolder + "/" + name; }
};

// The same set for every call in a process; `ok` false with `error` when the script failed.
const TestCertificates& testCertificates();

}  // namespace fiscal::net::testing
