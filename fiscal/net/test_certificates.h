// Throw-away certificates for tests, made once per test process by scripts/make-test-cert
// in a temporary folder that is removed when the process ends.
#pragma once

#include <string>

#include "fiscal/net/certificate.h"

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
// The company certificate of that set (client.pfx), loaded once; left unloaded when the
// set could not be made (signing with it then fails with its reason).
const Certificate& testCompanyCertificate();

// Runs a command of an independent tool (the script above, xmllint, xmlsec1): its exit
// status, with what it printed on either stream.
int runCommand(const std::string& command, std::string& output);

}  // namespace fiscal::net::testing
