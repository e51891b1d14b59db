// Text paths every document goes through: the storage form of its XML on the way into and
// out of the database, and the reading of its pre-document. Each is measured beside the
// limit it cannot beat: a plain copy of the same bytes, and splitting the text into lines.
#include <benchmark/benchmark.h>

#include <string>

#include "fiscal/predoc/predoc_reader.h"
#include "shared/fiscal_text.h"
#include "shared/text.h"

namespace {

// An authorised NF-e of about 40 items is some 40 KB of XML.
std::string sampleXml() {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc versao=\"4.00\" "
      "xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe><infNFe Id=\"NFe3526...\" versao=\"4.00\">";
  // Each of the 40 items differs only in nItem and cProd, so the text grows linearly with the
  // count and every item takes the same path through the storage conversion.
  for (int i = 1; i <= 40; ++i)
    xml += "<det nItem=\"" + std::to_string(i) +
           "\"><prod><cProd>000" + std::to_string(i) +
           "</cProd><xProd>PAO D'AGUA 50G</xProd><NCM>19059090</NCM><CFOP>5102</CFOP>"
           "<uCom>UN</uCom><qCom>10.0000</qCom><vUnCom>0.5000000000</vUnCom><vProd>5.00</vProd>"
           "</prod><imposto><ICMS><ICMS00><orig>0</orig><CST>00</CST><modBC>3</modBC>"
           "<vBC>5.00</vBC><pICMS>18.0000</pICMS><vICMS>0.90</vICMS></ICMS00></ICMS>"
           "<PIS><PISAliq><CST>01</CST><vBC>5.00</vBC><pPIS>1.6500</pPIS><vPIS>0.08</vPIS>"
           "</PISAliq></PIS><COFINS><COFINSAliq><CST>01</CST><vBC>5.00</vBC>"
           "<pCOFINS>7.6000</pCOFINS><vCOFINS>0.38</vCOFINS></COFINSAliq></COFINS></imposto></det>";
  // Closes the elements opened in the header so the sample is well-formed XML.
  xml += "</infNFe></NFe></nfeProc>";
  return xml;
}

// Builds an INI-style pre-document with CRLF line ends: nProdItens in [Itens], then eight keys per
// item, each prefixed by indexedKey("", i), with comma decimals as the reader expects.
std::string samplePreDocument(int items) {
  std::string ini = "[Identificacao]\r\nIde_natOp=Venda\r\n[Itens]\r\nnProdItens=" +
                    std::to_string(items) + "\r\n";
  for (int i = 1; i <= items; ++i) {
    const std::string p = fiscal::predoc::indexedKey("", i);
    for (const char* key : {"Prod_cProd=123", "Prod_xProd=PAO FRANCES", "Prod_qCom=1,5",
                            "Prod_vUnCom=12,99", "Prod_CFOP=5102", "Prod_Imposto_ICMS_CST=00",
                            "Prod_Imposto_ICMS_vBC=19,49", "Prod_Imposto_ICMS_pICMS=18"})
      ini += p + key + "\r\n";
  }
  return ini;
}

// The floor for the storage paths: each round allocates and copies the same bytes once, which no
// conversion of them can beat.
void StorageCopyLimit(benchmark::State& state) {
  const std::string xml = sampleXml();
  for (auto _ : state) {
    std::string copy = xml;
    benchmark::DoNotOptimize(copy);
  }
  // Bytes per second rather than time alone, so this limit compares directly with the two storage
  // directions.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(StorageCopyLimit);

void StorageToDatabase(benchmark::State& state) {
  const std::string xml = sampleXml();
  // The false argument selects the direction into the database, matched by true in
  // StorageFromDatabase.
  for (auto _ : state) benchmark::DoNotOptimize(shared::xmlStorageText(xml, false));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(StorageToDatabase);

void StorageFromDatabase(benchmark::State& state) {
  // The stored form is made once outside the loop, and bytes are counted on its size, which need
  // not equal the XML's, so the two directions' rates are over their own inputs.
  const std::string stored = shared::xmlStorageText(sampleXml(), false);
  for (auto _ : state) benchmark::DoNotOptimize(shared::xmlStorageText(stored, true));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stored.size()));
}
BENCHMARK(StorageFromDatabase);

void PreDocumentSplitLimit(benchmark::State& state) {
  const std::string ini = samplePreDocument(static_cast<int>(state.range(0)));
  // Run for 50 and 500 items, the same sizes as PreDocumentLoadAndReadAll, so each pair compares
  // directly.
  for (auto _ : state) benchmark::DoNotOptimize(shared::splitLines(ini));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ini.size()));
}
BENCHMARK(PreDocumentSplitLimit)->Arg(50)->Arg(500);

void PreDocumentLoadAndReadAll(benchmark::State& state) {
  const int items = static_cast<int>(state.range(0));
  const std::string text = samplePreDocument(items);
  // A fresh IniFile each round puts the parse itself in the timing, not only the item lookups that
  // follow it.
  for (auto _ : state) {
    shared::IniFile ini;
    ini.loadFromText(text);
    double sum = 0;
    for (int i = 1; i <= items; ++i)
      sum += fiscal::predoc::iniReadValue(ini, "Itens", "Prod_vUnCom", "N", shared::Value(), i).toDouble();
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(PreDocumentLoadAndReadAll)->Arg(50)->Arg(500);

}  // namespace
