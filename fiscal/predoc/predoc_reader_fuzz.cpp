// Any bytes as a pre-document: the reader must not crash, and every typed read must give a
// value of its kind.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fiscal/predoc/predoc_reader.h"
#include "shared/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  shared::IniFile ini;
  ini.loadFromText(shared::cp1252ToUtf8(std::string(reinterpret_cast<const char*>(data), size)));
  static const char* kTypes[] = {"C", "N", "I", "D", "DT", "?"};
  for (const char* section : {"Identificacao", "Itens", "a"}) {
    for (const char* key : {"Ide_Status", "Prod_cProd", "nProdItens", "b"}) {
      for (const char* type : kTypes) {
        for (int index : {0, 1, 1000}) {
          const shared::Value v =
              fiscal::predoc::iniReadValue(ini, section, key, type, shared::Value("x"), index, index % 7);
          if (std::string(type) == "C" && !v.isText()) std::abort();
          if (!shared::isUtf8(v.toText())) std::abort();
        }
      }
    }
  }
  return 0;
}
