// checkPreDocument: the pre-document is looked at before a number is taken for it, so that
// an empty, cut or binary file is refused with its own reason rather than as a document
// with zero totals after numbering.
#include <cstdint>
#include <exception>
#include <string>

#include "fiscal/predoc/builders.h"
#include "fiscal/predoc/predoc_reader.h"

namespace fiscal::predoc {

namespace {

constexpr const char* kIde = "Identificacao";
constexpr const char* kItens = "Itens";
constexpr int kMaxItems = 990;  // the layout's limit, as the item step applies it

// The statuses whose pre-documents carry no items: cancellation, correction letter and the
// debit and credit notes (which have their own single item).
bool withoutItems(const std::string& status) {
  const std::string kind = status.substr(0, 5);
  return kind == "Cance" || kind == "CCorr" || kind == "Debit" || kind == "Credi";
}

}  // namespace

bool checkPreDocument(const shared::IniFile& ini, const std::string& path, std::string& error) {
  const std::string name = "Pré-documento " + path;
  try {
    if (!ini.hasSection(kIde)) {
      error = name + " ilegível: sem a seção [Identificacao]";
      return false;
    }
    const int64_t model = iniReadValue(ini, kIde, "Ide_modelo", "I", shared::Value(0)).toInt();
    if (model != 55 && model != 65) {
      error = name + " ilegível: Ide_modelo ausente ou diferente de 55 e 65";
      return false;
    }
    const std::string status = iniReadValue(ini, kIde, "Ide_Status", "C", shared::Value("")).toText();
    if (withoutItems(status)) return true;
    const int64_t count = iniReadValue(ini, kItens, "nProdItens", "I", shared::Value(0)).toInt();
    if (!ini.hasSection(kItens) || count <= 0) {
      error = name + " sem itens";
      return false;
    }
    if (count > kMaxItems) {
      error = name + " com quantidade de itens inválida (nProdItens = " + std::to_string(count) +
              "): o limite é " + std::to_string(kMaxItems);
      return false;
    }
    // Every item has its CFOP; the last one missing means the text was cut.
    if (!ini.read(kItens, indexedKey("Prod_CFOP", static_cast<int>(count)))) {
      error = name + " incompleto: falta o item " + std::to_string(count) + " de " + std::to_string(count);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    error = name + " ilegível: " + e.what();
    return false;
  }
}

}  // namespace fiscal::predoc
