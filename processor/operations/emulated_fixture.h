// The queue fixture with the SEFAZ emulator beside it: one emulator over TLS for the test
// suite, reset before each test, and FISDOC loaded with the test company's certificate and
// pointed at it.
#pragma once

#include <string>

#include "fiscal/net/test_certificates.h"
#include "processor/queue/queue_fixture.h"
#include "sim/sefaz/emulator.h"

namespace dorvane::testing {

inline const std::string kSchemaFolder = std::string(ORL_SHARED_MATERIAL) + "/schemas/nfe/PL_010_V1.30/";

class EmulatedQueueFixture : public QueueFixture {
protected:
  static void SetUpTestSuite() {
    const auto& certs = fiscal::net::testing::testCertificates();
    ASSERT_TRUE(certs.ok) << certs.error;
    sim::sefaz::EmulatorOptions o;
    o.certFile = certs.path("server.pem");
    o.keyFile = certs.path("server.key");
    o.clientCaFile = certs.path("ca.pem");
    o.schemaFolder = kSchemaFolder;
    emulator_ = new sim::sefaz::Emulator(o);
    std::string error;
    ASSERT_GT(emulator_->start(0, error), 0) << error;
  }
  static void TearDownTestSuite() {
    delete emulator_;
    emulator_ = nullptr;
  }
  void SetUp() override {
    QueueFixture::SetUp();
    emulator_->reset();
    const auto& certs = fiscal::net::testing::testCertificates();
    core_->FISDOC.pfxFile = certs.path("client.pfx");
    std::string error;
    ASSERT_TRUE(core_->FISDOC.loadCertificate(certs.password, error)) << error;
    core_->nfceEnvironment = core_->nfeEnvironment = "2";
    auto& ws = core_->FISDOC.WebServices.settings;
    ws.caBundle = certs.path("ca.pem");
    ws.baseOverride = "https://127.0.0.1:" + std::to_string(emulator_->port());
    core_->consultRetryWaitMs = 0;
  }

  static inline sim::sefaz::Emulator* emulator_ = nullptr;
};

}  // namespace dorvane::testing
