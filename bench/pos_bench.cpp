// What the DANFE NFC-e costs to lay out, per document of 10 items, against the time the
// bytes take on the slowest link a receipt printer has: a 9600-baud serial line moves
// 960 bytes a second (8 data bits, start and stop bits), so every DANFE spends
// bytes / 960 seconds on the wire. Each benchmark reports that wire time beside its own
// time, as the counter "wire_ms_9600"; its own time should stay orders of magnitude below.
//   DanfeToPrinterBytes  document model -> receipt -> ESC/POS bytes (Epson set)
//   DanfeToPdf           document model -> receipt -> PDF bytes (cairo)
//   DanfeReadAndPrint    XML text -> document model -> receipt -> bytes (the whole path)
//   CfeExtractReadAndPrint  CF-e XML of 10 items -> extract -> ESC/POS bytes (Epson set)
//   CfeExtractToPdf      CF-e of 10 items -> extract -> PDF bytes
#include <benchmark/benchmark.h>

#include "fiscal/nfe/sample.h"
#include "fiscal/nfe/xml_io.h"
#include "fiscal/cfe/cfe_reader.h"
#include "fiscal/cfe/cfe_xml.h"
#include "fiscal/pos/cfe_extract.h"
#include "fiscal/pos/danfe_nfce.h"
#include "fiscal/pos/escpos_writer.h"
#include "fiscal/pos/pdf_receipt.h"

namespace {

using namespace fiscal::pos;

const fiscal::nfe::NfeDocument& tenItems() {
  static const fiscal::nfe::NfeDocument doc = [] {
    fiscal::nfe::NfeDocument d = fiscal::nfe::sampleDocument(65);
    const auto first = d.infNFe.det[0];
    d.infNFe.det.clear();
    for (int i = 1; i <= 10; ++i) {
      auto item = first;
      item.nItem = i;
      item.prod.cProd = std::to_string(1000 + i);
      d.infNFe.det.push_back(item);
    }
    d.infNFeSupl = fiscal::nfe::InfNFeSupl{
        "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?p=35261212345678000195650010000003211734615290|2|2|1|"
        "0123456789ABCDEF0123456789ABCDEF01234567",
        "https://www.homologacao.nfce.fazenda.sp.gov.br/NFCeConsultaPublica"};
    return d;
  }();
  return doc;
}

double wireMs(size_t bytes) { return static_cast<double>(bytes) * 1000.0 / 960.0; }

void BM_DanfeToPrinterBytes(benchmark::State& state) {
  const Dialect d(PrinterModel::Epson);
  size_t size = 0;
  for (auto _ : state) {
    const std::string bytes = receiptBytes(buildNfceDanfe(tenItems(), {42, false, false}), d);
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["bytes"] = static_cast<double>(size);
  state.counters["wire_ms_9600"] = wireMs(size);
}
BENCHMARK(BM_DanfeToPrinterBytes);

void BM_DanfeToPdf(benchmark::State& state) {
  const std::string bytes = receiptBytes(buildNfceDanfe(tenItems(), {42, false, false}), Dialect(PrinterModel::Epson));
  std::string pdf, error;
  for (auto _ : state) {
    receiptPdf(buildNfceDanfe(tenItems(), {42, false, false}), pdf, error);
    benchmark::DoNotOptimize(pdf.data());
  }
  state.counters["pdf_bytes"] = static_cast<double>(pdf.size());
  state.counters["wire_ms_9600"] = wireMs(bytes.size());
}
BENCHMARK(BM_DanfeToPdf)->Unit(benchmark::kMillisecond);

void BM_DanfeReadAndPrint(benchmark::State& state) {
  const std::string xml = fiscal::nfe::writeNfeXml(tenItems());
  const Dialect d(PrinterModel::Bematech);
  size_t size = 0;
  for (auto _ : state) {
    fiscal::nfe::NfeDocument doc;
    std::string error;
    readNfce(xml, doc, error);
    size = receiptBytes(buildNfceDanfe(doc, {48, false, false}), d).size();
  }
  state.counters["wire_ms_9600"] = wireMs(size);
}
BENCHMARK(BM_DanfeReadAndPrint);

// A returned CF-e of 10 items (key, totals and QR signature as the unit fills them).
const fiscal::cfe::CfeDocument& tenItemCfe() {
  static const fiscal::cfe::CfeDocument doc = [] {
    fiscal::cfe::CfeDocument d;
    d.cUF = 35;
    d.cNF = 513340;
    d.nserieSAT = "900004019";
    d.nCFe = 21;
    d.dEmi = "20150718";
    d.hEmi = "154423";
    d.emitCnpj = "08723218000186";
    d.emitIE = "111111111111";
    d.emitXNome = "EMPRESA DE TESTE DO SAT LTDA";
    d.signAC = "SGR";
    d.softwareHouseCnpj = "11222333000181";
    d.destCnpjCpf = "11144477735";
    d.key = fiscal::cfe::composeCfeKey(d.cUF, d.dEmi, d.emitCnpj, d.nserieSAT, d.nCFe, d.cNF);
    d.cDV = d.key.back() - '0';
    for (int i = 1; i <= 10; ++i) {
      fiscal::cfe::CfeItem it;
      it.nItem = i;
      it.cProd = std::to_string(789554423350 + i);
      it.xProd = "Produto de teste número " + std::to_string(i);
      it.CFOP = "5102";
      it.uCom = "un";
      it.qCom = fiscal::cfe::Amount::fromUnits(10000);
      it.vUnCom = it.vProd = it.vItem = fiscal::cfe::Amount::fromUnits(25900);
      it.vItem12741 = fiscal::cfe::Amount::fromUnits(7000);
      d.vProd += it.vProd;
      d.items.push_back(it);
    }
    d.vCFe = d.vProd;
    d.vCFeLei12741 = fiscal::cfe::Amount::fromUnits(70000);
    d.payments = {{"01", d.vCFe, ""}};
    d.assinaturaQRCODE = std::string(344, 'Q');
    return d;
  }();
  return doc;
}

void BM_CfeExtractReadAndPrint(benchmark::State& state) {
  const std::string xml = fiscal::cfe::writeCfe(tenItemCfe());
  const Dialect d(PrinterModel::Epson);
  size_t size = 0;
  for (auto _ : state) {
    fiscal::cfe::CfeDocument doc;
    std::string error;
    readExtractCfe(xml, false, doc, error);
    ExtractOptions o;
    o.columns = 42;
    size = receiptBytes(buildCfeExtract(doc, o), d).size();
  }
  state.counters["bytes"] = static_cast<double>(size);
  state.counters["wire_ms_9600"] = wireMs(size);
}
BENCHMARK(BM_CfeExtractReadAndPrint);

void BM_CfeExtractToPdf(benchmark::State& state) {
  ExtractOptions o;
  o.columns = 42;
  const std::string bytes = receiptBytes(buildCfeExtract(tenItemCfe(), o), Dialect(PrinterModel::Epson));
  std::string pdf, error;
  for (auto _ : state) {
    receiptPdf(buildCfeExtract(tenItemCfe(), o), pdf, error);
    benchmark::DoNotOptimize(pdf.data());
  }
  state.counters["pdf_bytes"] = static_cast<double>(pdf.size());
  state.counters["wire_ms_9600"] = wireMs(bytes.size());
}
BENCHMARK(BM_CfeExtractToPdf)->Unit(benchmark::kMillisecond);

}  // namespace
