// The queue fixture with the SEFAZ emulator beside it: one emulator over TLS for the test
// suite, reset before each test, and FISDOC loaded with the test company's certificate and
// pointed at it. The two helpers serve the processor's benchmark as well.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "fiscal/net/test_certificates.h"
#include "processor/testing/queue_fixture.h"
#include "shared/datetime.h"
#include "shared/encoding.h"
#include "shared/files.h"
#include "shared/text.h"
#include "sim/sefaz/emulator.h"

namespace dorvane::testing {

inline const std::string kSchemaFolder = std::string(ORL_NFE_SCHEMAS) + "/";

// A sample pre-document of fiscal/predoc/samples issued at `now` by the test company,
// with the named keys replaced (the file is Windows-1252; the text comes back in UTF-8).
inline std::string samplePreDocument(const std::string& sample, shared::DateTime now,
                                     std::map<std::string, std::string> set = {}) {
  std::string raw;
  shared::readFileBytes(std::string(ORL_SOURCE_ROOT) + "/fiscal/predoc/samples/" + sample, raw);
  set.emplace("Emit_CNPJCPF", fiscal::net::testing::testCertificates().cnpj);
  set.emplace("Ide_dEmi", shared::formatDateTime("dd/mm/yyyy hh:nn:ss", now));
  set.emplace("Ide_dSaiEnt", shared::formatDateTime("dd/mm/yyyy hh:nn:ss", now));
  std::string out;
  for (const std::string& line : shared::splitLines(shared::cp1252ToUtf8(raw))) {
    const size_t eq = line.find('=');
    const auto it = eq == std::string::npos ? set.end() : set.find(line.substr(0, eq));
    out += (it == set.end() ? line : it->first + "=" + it->second) + "\r\n";
  }
  return out;
}

// An emulator on a free loopback port with the test certificates; null with the reason.
inline std::unique_ptr<sim::sefaz::Emulator> startTestEmulator(std::string& error) {
  const auto& certs = fiscal::net::testing::testCertificates();
  if (!certs.ok) {
    error = certs.error;
    return nullptr;
  }
  sim::sefaz::EmulatorOptions o;
  o.certFile = certs.path("server.pem");
  o.keyFile = certs.path("server.key");
  o.clientCaFile = certs.path("ca.pem");
  o.schemaFolder = kSchemaFolder;
  auto emulator = std::make_unique<sim::sefaz::Emulator>(o);
  if (emulator->start(0, error) <= 0) return nullptr;
  return emulator;
}

// The core's FISDOC with the test company's certificate, homologation, and the emulator as
// every authorizer.
inline bool pointAtEmulator(DorvaneCore& core, const sim::sefaz::Emulator& emulator,
                            std::string& error) {
  const auto& certs = fiscal::net::testing::testCertificates();
  core.fisdoc().pfxFile = certs.path("client.pfx");
  if (!core.fisdoc().loadCertificate(certs.password, error)) return false;
  core.settings().erp.nfceEnvironment = core.settings().erp.nfeEnvironment = "2";
  auto& ws = core.fisdoc().WebServices.settings;
  ws.caBundle = certs.path("ca.pem");
  ws.baseOverride = "https://127.0.0.1:" + std::to_string(emulator.port());
  core.recovery().consultRetryWaitMs = 0;
  return true;
}

class EmulatedQueueFixture : public QueueFixture {
protected:
  static void SetUpTestSuite() {
    std::string error;
    emulator_ = startTestEmulator(error);
    ASSERT_TRUE(emulator_) << error;
  }
  static void TearDownTestSuite() { emulator_.reset(); }
  void SetUp() override {
    QueueFixture::SetUp();
    emulator_->reset();
    std::string error;
    ASSERT_TRUE(pointAtEmulator(*core_, *emulator_, error)) << error;
  }

  static inline std::unique_ptr<sim::sefaz::Emulator> emulator_;
};

}  // namespace dorvane::testing
