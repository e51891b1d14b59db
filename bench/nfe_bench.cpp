// Cost of turning a document into signed XML, beside the limit it cannot beat: one
// RSA-2048 signature with SHA-1 (what `openssl speed rsa2048` measures; run it beside this
// for the machine's figure). GenerateSign signs the writer's text directly and reports, as
// `signatures`, its time over one signature measured in the same run: at most 1.5 for a
// 10-item NF-e and 2 for 50 items. GenerateSignViaParser is the same work through signXml
// (parse, canonicalise, serialise), for comparison. The last benchmark builds 10,000
// documents and reports how much the process grew, which must stay near zero.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <vector>

#include "fiscal/net/certificate.h"
#include "fiscal/net/test_certificates.h"
#include "fiscal/nfe/direct_signature.h"
#include "fiscal/nfe/document_list.h"
#include "fiscal/nfe/sample.h"
#include "fiscal/nfe/schema_validator.h"
#include "fiscal/nfe/xml_signature.h"

namespace {

using namespace fiscal;

const net::Certificate& certificate() {
  static net::Certificate cert = [] {
    net::Certificate c;
    const auto& t = net::testing::testCertificates();
    std::string error;
    if (!t.ok || !c.loadPkcs12File(t.path("client.pfx"), t.password, error)) {
      std::fprintf(stderr, "certificado de teste: %s %s\n", t.error.c_str(), error.c_str());
      std::abort();
    }
    return c;
  }();
  return cert;
}

nfe::NfeDocument documentWithItems(int items) {
  nfe::NfeDocument doc = nfe::sampleDocument(55);
  const nfe::Det first = doc.infNFe.det.front();
  doc.infNFe.det.clear();
  for (int i = 1; i <= items; ++i) {
    nfe::Det d = first;
    d.nItem = i;
    doc.infNFe.det.push_back(d);
  }
  return doc;
}

const std::string kSchemas = std::string(ORL_NFE_SCHEMAS);

void RsaSign2048Limit(benchmark::State& state) {
  const std::string data(5000, 'x');
  std::vector<unsigned char> sig(512);
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t len = sig.size();
    EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, certificate().privateKey());
    EVP_DigestSign(ctx, sig.data(), &len, reinterpret_cast<const unsigned char*>(data.data()),
                   data.size());
    EVP_MD_CTX_free(ctx);
    benchmark::DoNotOptimize(sig);
  }
}
BENCHMARK(RsaSign2048Limit)->Unit(benchmark::kMicrosecond);

// CPU time of the process, in seconds (the benchmarks run on one thread): the machine is
// shared, so the ratio of two measurements is taken on what was spent here, not on the wall
// clock.
double cpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// One signature as RsaSign2048Limit makes it, in seconds: the best of a few rounds, taken
// in the benchmark that reports against it.
double oneSignatureSeconds() {
  const std::string data(700, 'x');  // about a SignedInfo
  std::vector<unsigned char> sig(512);
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    constexpr int kCount = 50;
    const double start = cpuSeconds();
    for (int i = 0; i < kCount; ++i) {
      EVP_MD_CTX* ctx = EVP_MD_CTX_new();
      size_t len = sig.size();
      EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, certificate().privateKey());
      EVP_DigestSign(ctx, sig.data(), &len, reinterpret_cast<const unsigned char*>(data.data()), data.size());
      EVP_MD_CTX_free(ctx);
      benchmark::DoNotOptimize(sig);
    }
    best = std::min(best, (cpuSeconds() - start) / kCount);
  }
  return best;
}

// Generates and signs a document per iteration; `signatures` is the time of one iteration
// over one signature measured just before, both in CPU time.
void generateAndSign(benchmark::State& state, bool viaParser) {
  const nfe::NfeDocument doc = documentWithItems(static_cast<int>(state.range(0)));
  nfe::NfeDocumentList list;
  list.settings = nfe::sampleSettings();
  list.setCertificate(&certificate());
  std::string error;
  const double signature = oneSignatureSeconds();
  const double start = cpuSeconds();
  for (auto _ : state) {
    list.clear();
    list.add().doc = doc;
    if (!list.generate(error)) state.SkipWithError(error.c_str());
    if (viaParser) list[0].xmlFromWriter = false;
    if (!list.sign(error)) state.SkipWithError(error.c_str());
  }
  const double perIteration = (cpuSeconds() - start) / static_cast<double>(state.iterations());
  state.counters["signatures"] = perIteration / signature;
  state.counters["one_signature_us"] = signature * 1e6;
}

// The two halves of GenerateSign, to see where the time goes.
void Generate(benchmark::State& state) {
  const nfe::NfeDocument doc = documentWithItems(static_cast<int>(state.range(0)));
  nfe::NfeDocumentList list;
  list.settings = nfe::sampleSettings();
  std::string error;
  for (auto _ : state) {
    list.clear();
    list.add().doc = doc;
    if (!list.generate(error)) state.SkipWithError(error.c_str());
  }
}
BENCHMARK(Generate)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

void SignOnly(benchmark::State& state) {
  nfe::NfeDocumentList list;
  list.settings = nfe::sampleSettings();
  list.add().doc = documentWithItems(static_cast<int>(state.range(0)));
  std::string error, xml;
  list.generate(error);
  xml = list[0].xmlOriginal;
  for (auto _ : state) {
    std::string signedXml;
    if (!fiscal::nfe::signXml(xml, "infNFe", certificate(), signedXml, error))
      state.SkipWithError(error.c_str());
  }
}
BENCHMARK(SignOnly)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

void SignDirectOnly(benchmark::State& state) {
  nfe::NfeDocumentList list;
  list.settings = nfe::sampleSettings();
  list.add().doc = documentWithItems(static_cast<int>(state.range(0)));
  std::string error;
  list.generate(error);
  const std::string xml = list[0].xmlOriginal;
  for (auto _ : state) {
    std::string signedXml;
    if (!fiscal::nfe::signWrittenNfe(xml, certificate(), signedXml, error)) state.SkipWithError(error.c_str());
  }
}
BENCHMARK(SignDirectOnly)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

// The signing half of GenerateSign: the writer's text signed from the marks it noted, against
// SignDirectOnly, which reads the text's markup again.
void SignFromMarksOnly(benchmark::State& state) {
  nfe::NfeDocumentList list;
  list.settings = nfe::sampleSettings();
  list.add().doc = documentWithItems(static_cast<int>(state.range(0)));
  std::string error;
  list.generate(error);
  const std::string xml = list[0].xmlOriginal;
  const nfe::WriterMarks marks = list[0].writerMarks;
  for (auto _ : state) {
    std::string signedXml;
    if (!fiscal::nfe::signWriterNfe(xml, marks, certificate(), signedXml, error)) state.SkipWithError(error.c_str());
  }
}
BENCHMARK(SignFromMarksOnly)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(RsaSign2048Limit)->Name("RsaSign2048AfterXmlsec")->Unit(benchmark::kMicrosecond);

void GenerateSign(benchmark::State& state) { generateAndSign(state, false); }
BENCHMARK(GenerateSign)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

void GenerateSignViaParser(benchmark::State& state) { generateAndSign(state, true); }
BENCHMARK(GenerateSignViaParser)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

void GenerateSignValidate(benchmark::State& state) {
  const nfe::NfeDocument doc = documentWithItems(static_cast<int>(state.range(0)));
  nfe::NfeDocumentList list;
  list.settings = nfe::sampleSettings();
  list.setCertificate(&certificate());
  std::string error;
  for (auto _ : state) {
    list.clear();
    list.add().doc = doc;
    if (!list.generate(error) || !list.sign(error) || !list.validate(kSchemas, error))
      state.SkipWithError(error.c_str());
  }
}
BENCHMARK(GenerateSignValidate)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

long residentKb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void SoakNoGrowth(benchmark::State& state) {
  const nfe::NfeDocument doc = documentWithItems(10);
  nfe::NfeDocumentList list;
  list.settings = nfe::sampleSettings();
  list.setCertificate(&certificate());
  std::string error;
  auto round = [&](int n) {
    for (int i = 0; i < n; ++i) {
      list.clear();
      list.add().doc = doc;
      if (!list.generate(error) || !list.sign(error) || !list.validate(kSchemas, error)) return false;
    }
    return true;
  };
  round(200);  // caches and allocator pools settle first
  for (auto _ : state) {
    const long before = residentKb();
    if (!round(static_cast<int>(state.range(0)))) state.SkipWithError(error.c_str());
    state.counters["growth_kB"] = static_cast<double>(residentKb() - before);
  }
}
BENCHMARK(SoakNoGrowth)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
