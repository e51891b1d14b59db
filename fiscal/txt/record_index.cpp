#include "fiscal/txt/record_index.h"

#include <algorithm>

namespace fiscal::txt {

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// The id upper-cased, one byte after the other, as a number; 0 for an empty id or one
// longer than 8 characters. Ids hold no NUL byte, so different ids give different keys.
std::uint64_t keyOf(std::string_view id) {
  if (id.empty() || id.size() > 8) return 0;
  std::uint64_t key = 0;
  for (char c : id) key = key << 8 | static_cast<unsigned char>(upper(c));
  return key;
}

}  // namespace

bool sameRecordId(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

RecordIndex::RecordIndex(const LayoutTable& table) : table_(table) {
  byKey_.reserve(table.size);
  for (std::size_t i = 0; i < table.size; ++i)
    if (const std::uint64_t key = keyOf(table.records[i].id)) byKey_.emplace_back(key, &table.records[i]);
  std::stable_sort(byKey_.begin(), byKey_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

const RecordDef* RecordIndex::find(std::string_view id) const {
  if (const std::uint64_t key = keyOf(id)) {
    const auto it = std::lower_bound(byKey_.begin(), byKey_.end(), key, [](const auto& e, std::uint64_t k) { return e.first < k; });
    return it != byKey_.end() && it->first == key ? it->second : nullptr;
  }
  // Ids the key cannot hold; the tables have none, but they are found all the same.
  for (std::size_t i = 0; i < table_.size; ++i) {
    const std::string_view rid = table_.records[i].id;
    if (keyOf(rid) == 0 && sameRecordId(rid, id)) return &table_.records[i];
  }
  return nullptr;
}

}  // namespace fiscal::txt
