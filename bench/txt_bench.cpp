// Cost of turning an NF-e TXT into its XML, beside the cost it is compared with: writing the
// same document with our XML writer. TxtToXml reads a 50-item 4.00 TXT into the document and
// writes its XML, and reports `writes`: its CPU time over that of one WriteXml measured in the
// same run (CPU time, since the machine the benchmarks run on is shared).
// ReadXml, reading the same document from its XML, shows the scale of building the model.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "fiscal/nfe/document_list.h"
#include "fiscal/nfe/sample.h"
#include "fiscal/nfe/xml_io.h"
#include "fiscal/txt/layout_table.h"
#include "fiscal/txt/txt_document.h"
#include "fiscal/txt/txt_writer_testing.h"

namespace {

using namespace fiscal;

// The 55 sample with its first item 50 times (ICMS 00, IPI, PIS, COFINS each).
nfe::NfeDocument documentWithItems(int items) {
  nfe::NfeDocument doc = nfe::sampleDocument(55);
  nfe::Det first = doc.infNFe.det.front();
  first.imposto.IBSCBS.reset();
  doc.infNFe.det.clear();
  for (int i = 1; i <= items; ++i) {
    first.nItem = i;
    doc.infNFe.det.push_back(first);
  }
  doc.infNFe.total.IBSCBSTot.reset();
  doc.infNFe.ide.cMunFGIBS = 0;
  std::string error;
  if (!nfe::completeDocument(doc, nfe::sampleSettings(), error)) {
    std::fprintf(stderr, "documento: %s\n", error.c_str());
    std::abort();
  }
  return doc;
}

const nfe::NfeDocument& document() {
  static const nfe::NfeDocument doc = documentWithItems(50);
  return doc;
}

const std::string& txt() {
  static const std::string text = txt::testing::writeTxt(txt::layout400(), nfe::writeNfeXml(document()));
  return text;
}

// The process's CPU time since `start`, in seconds.
double cpuSecondsSince(std::clock_t start) { return double(std::clock() - start) / CLOCKS_PER_SEC; }

double secondsPerWrite() {
  const std::clock_t start = std::clock();
  constexpr int kRuns = 200;
  for (int i = 0; i < kRuns; ++i) benchmark::DoNotOptimize(nfe::writeNfeXml(document()));
  return cpuSecondsSince(start) / kRuns;
}

void WriteXml(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nfe::writeNfeXml(document()));
  state.SetLabel("50 items, our XML writer alone");
}
BENCHMARK(WriteXml);

// For scale: the same document read back from its XML by our XML reader (libxml2).
void ReadXml(benchmark::State& state) {
  const std::string xml = nfe::writeNfeXml(document());
  for (auto _ : state) {
    nfe::NfeDocument doc;
    std::string error;
    benchmark::DoNotOptimize(nfe::readNfeXml(xml, doc, error));
  }
  state.SetLabel("50 items, our XML reader, for scale");
}
BENCHMARK(ReadXml);

void TxtToXml(benchmark::State& state) {
  const double write = secondsPerWrite();
  const std::clock_t start = std::clock();
  std::int64_t runs = 0;
  for (auto _ : state) {
    nfe::NfeDocument doc;
    txt::TxtInfo info;
    txt::TxtError error;
    if (!txt::readNfeTxt(txt(), doc, info, error)) {
      state.SkipWithError(error.text().c_str());
      return;
    }
    benchmark::DoNotOptimize(nfe::writeNfeXml(doc));
    ++runs;
  }
  const double each = cpuSecondsSince(start) / double(runs ? runs : 1);
  state.counters["writes"] = each / write;
  state.SetBytesProcessed(runs * static_cast<std::int64_t>(txt().size()));
  state.SetLabel("50 items, TXT read + XML written; writes = CPU time / WriteXml's");
}
BENCHMARK(TxtToXml);

}  // namespace
