// Layout 1.10, as far as it is known: its header and its A and B records. B has 18 fields
// (no hSaiEnt, dhCont or xJust; cNF has 9 digits). Every other record is read with its 2.00
// definition, which 1.10 grew into; a 1.10 record of another shape is then refused by its
// field count rather than guessed at.
#include <vector>

#include "fiscal/txt/layout_table.h"

namespace fiscal::txt {

namespace {

constexpr FieldDef kF_B[] = {{"cUF", "infNFe/ide/cUF"},       {"cNF", "infNFe/ide/cNF"},         {"natOp", "infNFe/ide/natOp"},
                             {"indPag", "infNFe/ide/indPag"}, {"mod", "infNFe/ide/mod"},         {"serie", "infNFe/ide/serie"},
                             {"nNF", "infNFe/ide/nNF"},       {"dEmi", "infNFe/ide/dEmi"},       {"dSaiEnt", "infNFe/ide/dSaiEnt"},
                             {"tpNF", "infNFe/ide/tpNF"},     {"cMunFG", "infNFe/ide/cMunFG"},   {"tpImp", "infNFe/ide/tpImp"},
                             {"tpEmis", "infNFe/ide/tpEmis"}, {"cDV", "infNFe/ide/cDV"},         {"tpAmb", "infNFe/ide/tpAmb"},
                             {"finNFe", "infNFe/ide/finNFe"}, {"procEmi", "infNFe/ide/procEmi"}, {"verProc", "infNFe/ide/verProc"}};
constexpr int kN_B[] = {18};

std::vector<RecordDef> records110() {
  const LayoutTable& base = layout200();
  std::vector<RecordDef> records(base.records, base.records + base.size);
  for (RecordDef& r : records) {
    if (std::string_view(r.id) != "B") continue;
    r.fields = kF_B;
    r.fieldCount = 18;
    r.counts = kN_B;
    r.countCount = 1;
  }
  return records;
}

}  // namespace

const LayoutTable& layout110() {
  static const std::vector<RecordDef> records = records110();
  static const LayoutTable table{"1.10", records.data(), records.size()};
  return table;
}

}  // namespace fiscal::txt
