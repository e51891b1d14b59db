// Cost of turning an NF-e TXT into its XML, beside the cost it is compared with: writing the
// same document with our XML writer. TxtToXml reads a 50-item 4.00 TXT into the document and
// writes its XML, and reports `writes` (its time over one WriteXml measured in the same run).
// ReadXml, reading the same document from its XML, shows the scale of building the model.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

double secondsPerWrite() {
  const auto start = std::chrono::steady_clock::now();
  constexpr int kRuns = 200;
  for (int i = 0; i < kRuns; ++i) benchmark::DoNotOptimize(nfe::writeNfeXml(document()));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRuns;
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
  const auto start = std::chrono::steady_clock::now();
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
  const double each = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(runs ? runs : 1);
  state.counters["writes"] = each / write;
  state.SetBytesProcessed(runs * static_cast<std::int64_t>(txt().size()));
  state.SetLabel("50 items, TXT read + XML written; writes = time / WriteXml");
}
BENCHMARK(TxtToXml);

}  // namespace
