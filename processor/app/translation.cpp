/*
 * Maps the window toolkit's English captions to Portuguese. ChangeValues sets a shared flag, and
 * text then looks each caption up in a table built on first use. It returns the caption unchanged
 * when the caption is absent or the flag is unset.
 */
#include "processor/app/translation.h"

#include <atomic>
#include <map>
#include <mutex>

namespace dorvane {
namespace {

std::atomic<bool> applied{false};

// Built once, on the first lookup after ChangeValues; the function-local static is initialised
// thread-safely in C++11.
const std::map<std::string, std::string, std::less<>>& table() {
  // Applied in order, so the later "&Yes" row wins over the first.
  static const std::map<std::string, std::string, std::less<>> t = [] {
    static const std::pair<const char*, const char*> rows[] = {
        {"&Yes", "Sim"},          {"Warning", "Atenção"},        {"Error", "Erro"},
        {"Information", "Information"}, {"Confirm", "Confirm"},  {"&Yes", "&Sim"},
        {"&No", "&Não"},          {"OK", "OK"},                  {"Cancel", "Cancelar"},
        {"&Help", "&Ajuda"},      {"Help", "Ajuda"},             {"&Abort", "&Abortar"},
        {"&Retry", "&Repetir"},   {"&Ignore", "&Ignorar"},       {"&All", "&Tudo"},
        {"N&o to All", "N&ao para Tudo"}, {"Yes to &All", "Sim para &Tudo"},
        {"&Close", "&Fechar"}};
    std::map<std::string, std::string, std::less<>> m;
    for (const auto& [from, to] : rows) m[from] = to;
    return m;
  }();
  return t;
}

}  // namespace

void TTraducao::ChangeValues() { applied = true; }

std::string TTraducao::text(std::string_view toolkitText) {
  if (applied) {
    // The transparent std::less<> comparator lets find take the string_view without building a
    // std::string.
    const auto it = table().find(toolkitText);
    if (it != table().end()) return it->second;
  }
  return std::string(toolkitText);
}

}  // namespace dorvane
