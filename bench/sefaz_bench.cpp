// The SEFAZ emulator's own costs: one status call over TLS on a kept-alive connection, and
// the checks of one signed NF-e batch (schema and signature) in process. Tests use the
// emulator as a fast stand-in for the authorizer, whose average answer time (tMed) is
// counted in seconds; these figures show how far below that the emulator stays.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>

#include "fiscal/net/certificate.h"
#include "fiscal/net/test_certificates.h"
#include "fiscal/nfe/document_list.h"
#include "fiscal/nfe/sample.h"
#include "sim/sefaz/date_texts.h"
#include "sim/sefaz/emulator.h"

namespace {

// Schema folder fixed at build time through the ORL_NFE_SCHEMAS macro, handed to both the emulator
// and the in-process authority so both benchmarks validate against the same files.
const std::string kSchemas = std::string(ORL_NFE_SCHEMAS);
const char* kNs = "http://www.portalfiscal.inf.br/nfe";

// Write callback that appends one space per received byte instead of the bytes themselves, so the
// answer's length tracks what arrived without keeping its text; returning size * count tells
// libcurl every byte was taken, and a smaller return would end the transfer with a write error.
size_t discard(char*, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(size * count, ' ');
  return size * count;
}

// Only the loop is timed: the emulator start, the TLS material and the single easy handle are set
// up once, and reusing that handle lets libcurl keep the connection open between calls, so each
// iteration is one request on a connection already negotiated.
void BM_StatusOverTls(benchmark::State& state) {
  const auto& certs = fiscal::net::testing::testCertificates();
  if (!certs.ok) return state.SkipWithError(certs.error.c_str());
  sim::sefaz::EmulatorOptions options;
  options.certFile = certs.path("server.pem");
  options.keyFile = certs.path("server.key");
  options.clientCaFile = certs.path("ca.pem");
  options.schemaFolder = kSchemas;
  sim::sefaz::Emulator emulator(options);
  std::string error;
  // A zero return is taken as failure with the reason left in error; any other value is the port
  // the URL below is built on.
  int port = emulator.start(0, error);
  if (!port) return state.SkipWithError(error.c_str());
  const std::string wsdl = "http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4";
  const std::string body = std::string("<soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">"
                                       "<soap12:Body><nfeDadosMsg xmlns=\"") + wsdl + "\"><consStatServ xmlns=\"" + kNs +
                           "\" versao=\"4.00\"><tpAmb>2</tpAmb><cUF>35</cUF><xServ>STATUS</xServ></consStatServ>"
                           "</nfeDadosMsg></soap12:Body></soap12:Envelope>";
  const std::string url = "https://localhost:" + std::to_string(port) + "/ws/NFeStatusServico4.asmx";
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/soap+xml; charset=utf-8");
  std::string answer;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // The emulator was given clientCaFile, so the client must present a certificate and key of its
  // own besides trusting the same CA for the server.
  curl_easy_setopt(curl, CURLOPT_CAINFO, certs.path("ca.pem").c_str());
  curl_easy_setopt(curl, CURLOPT_SSLCERT, certs.path("client.pem").c_str());
  curl_easy_setopt(curl, CURLOPT_SSLKEY, certs.path("client.key").c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // libcurl does not copy POSTFIELDS data, so body must stay alive until the last perform, which
  // it does as a local of this function.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  // answer is cleared each round so it never grows across iterations; on a failed call the loop is
  // left with a skip, and the cleanup below still runs.
  for (auto _ : state) {
    answer.clear();
    if (curl_easy_perform(curl) != CURLE_OK) {
      state.SkipWithError("status call failed");
      break;
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatusOverTls)->Unit(benchmark::kMicrosecond);

// Runs the authority's checks without any network: the sample is signed once, wrapped in a batch,
// the clock is set, one send must authorise it, and only the repeated sends of the same batch are
// timed.
void BM_SignedBatchChecks(benchmark::State& state) {
  const auto& certs = fiscal::net::testing::testCertificates();
  if (!certs.ok) return state.SkipWithError(certs.error.c_str());
  fiscal::net::Certificate signer;
  std::string error;
  if (!signer.loadPkcs12File(certs.path("client.pfx"), certs.password, error)) return state.SkipWithError(error.c_str());
  sim::sefaz::Authority authority(sim::sefaz::AuthorityOptions{kSchemas, {}, {}});
  // The sample's emission date is fixed, so the emulator's clock is moved back to it.
  fiscal::nfe::NfeDocumentList list;
  list.settings = fiscal::nfe::sampleSettings();
  list.setCertificate(&signer);
  list.add().doc = fiscal::nfe::sampleDocument(55);
  if (!list.sign(error)) return state.SkipWithError(error.c_str());
  std::string nfe = list[0].xmlOriginal;
  // An XML declaration may only open a document, so it is cut off through its closing "?>" before
  // the signed NF-e is placed inside enviNFe.
  if (nfe.starts_with("<?xml")) nfe.erase(0, nfe.find("?>") + 2);
  const std::string batch = std::string("<enviNFe xmlns=\"") + kNs +
                            "\" versao=\"4.00\"><idLote>1</idLote><indSinc>1</indSinc>" + nfe + "</enviNFe>";
  long long emitted = 0;
  // The 7 skipped characters are the length of "<dhEmi>", and the 25 taken are a date-time with
  // seconds and a signed hh:mm offset.
  sim::sefaz::parseDateTime(list[0].xmlOriginal.substr(list[0].xmlOriginal.find("<dhEmi>") + 7, 25), emitted);
  // The shift is the target (emission plus 60) minus the authority's present reading, so after it
  // now() reads that target, just past the emission.
  authority.shiftClock(emitted + 60 - authority.now());
  // The first sending authorises; every later one runs the same checks and answers 204.
  std::string answer = authority.answer(sim::sefaz::ServiceId::Authorisation, batch, certs.cnpj);
  // The whole answer becomes the skip message, so the authority's reason for refusing shows in the
  // report.
  if (answer.find("<cStat>100</cStat>") == std::string::npos) return state.SkipWithError(answer.c_str());
  for (auto _ : state) {
    answer = authority.answer(sim::sefaz::ServiceId::Authorisation, batch, certs.cnpj);
    benchmark::DoNotOptimize(answer);
  }
  // Checked after the loop: if the repeated sends stopped answering 204, the timing would be of a
  // different path, so the run is marked failed.
  if (answer.find("<cStat>204</cStat>") == std::string::npos) state.SkipWithError(answer.c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignedBatchChecks)->Unit(benchmark::kMicrosecond);

}  // namespace
