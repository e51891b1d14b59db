// A thousand NFC-e through the client and the emulator on loopback, as a store's busy day
// would send them one by one: documents per second and the share of each step: signing,
// schema validation on our side, and the round trip (TLS, the emulator's own schema and
// signature checks, the answer). The peer to compare with is the authorizer's average
// answer time, which is counted in seconds.
//
// The connection counters compare with the client before it kept connections open: one TLS
// handshake with the client certificate per call, about 123 documents/s with 88 % of the
// time in handshakes. Kept connections should give one handshake per server address (here
// one: every service at the emulator's address) and at least 500 documents/s;
// docs_per_s_vs_target is the figure over those 500. The round trip waits on the emulator,
// which runs in this process: cpu_ms_per_doc is the processor time of both sides per
// document, a figure that other work on the machine hardly moves (wall-clock rates do), and
// docs_per_s_one_core the rate that time allows when nothing else runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

#include "fiscal/net/test_certificates.h"
#include "fiscal/nfe/access_key.h"
#include "fiscal/nfe/sample.h"
#include "fiscal/nfe/sefaz_client.h"
#include "sim/sefaz/emulator.h"

namespace {

using namespace fiscal::nfe;
using Clock = std::chrono::steady_clock;

const std::string kSchemas = std::string(ORL_NFE_SCHEMAS);

Timestamp now() { return Timestamp::fromUnix(std::time(nullptr), -180); }

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void SoakThousandNfce(benchmark::State& state) {
  const auto& certs = fiscal::net::testing::testCertificates();
  if (!certs.ok) return state.SkipWithError(certs.error.c_str());
  fiscal::net::Certificate certificate;
  std::string error;
  if (!certificate.loadPkcs12File(certs.path("client.pfx"), certs.password, error))
    return state.SkipWithError(error.c_str());
  sim::sefaz::EmulatorOptions options;
  options.certFile = certs.path("server.pem");
  options.keyFile = certs.path("server.key");
  options.clientCaFile = certs.path("ca.pem");
  options.schemaFolder = kSchemas;
  sim::sefaz::Emulator emulator(options);
  const int port = emulator.start(0, error);
  if (!port) return state.SkipWithError(error.c_str());

  SefazClient client;
  client.certificate = &certificate;
  client.settings.model = 65;
  client.settings.caBundle = certs.path("ca.pem");
  client.settings.baseOverride = "https://127.0.0.1:" + std::to_string(port);
  client.settings.saveDocuments = false;
  const int documents = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Clock::duration sign{}, validate{}, send{};
    const std::clock_t cpuStart = std::clock();
    for (int n = 1; n <= documents; ++n) {
      NfeDocumentList list;
      list.settings = sampleSettings();
      list.setCertificate(&certificate);
      NfeDocument& doc = list.add().doc;
      doc = sampleDocument(65);
      doc.infNFe.Id.clear();
      doc.infNFe.ide.nNF = 100000 + n;
      doc.infNFe.ide.dhEmi = now();
      if (isForbiddenCNF(doc.infNFe.ide.cNF, doc.infNFe.ide.nNF))
        doc.infNFe.ide.cNF = randomCNF(doc.infNFe.ide.nNF);
      auto t0 = Clock::now();
      if (!list.sign(error)) return state.SkipWithError(error.c_str());
      auto t1 = Clock::now();
      if (!list.validate(kSchemas, error)) return state.SkipWithError(error.c_str());
      auto t2 = Clock::now();
      const SendResult sent = client.send(list, n, true);
      if (!sent.ok) return state.SkipWithError(sent.error.c_str());
      auto t3 = Clock::now();
      sign += t1 - t0;
      validate += t2 - t1;
      send += t3 - t2;
    }
    const double cpuMs = 1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    state.counters["cpu_ms_per_doc"] = cpuMs / documents;
    state.counters["docs_per_s_one_core"] = documents / (cpuMs / 1000.0);
    const double total = ms(sign + validate + send);
    state.counters["docs_per_s"] = documents / (total / 1000.0);
    state.counters["sign_share"] = ms(sign) / total;
    state.counters["validate_share"] = ms(validate) / total;
    state.counters["round_trip_share"] = ms(send) / total;
    state.counters["docs_per_s_vs_target"] = state.counters["docs_per_s"] / 500.0;
    state.counters["tls_handshakes"] = static_cast<double>(emulator.connections());
    state.counters["tls_resumed"] = static_cast<double>(emulator.resumedConnections());
    state.counters["client_connections"] = static_cast<double>(client.connections().connectionsOpened());
    state.counters["handshakes_per_call_before"] = 1.0;
    emulator.reset();
  }
}
BENCHMARK(SoakThousandNfce)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
