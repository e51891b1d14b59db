/*
 * Looks up a layout table's record definitions by id, with ASCII letters compared
 * case-insensitively. It also picks the table for a version string and tells whether a field count
 * fits a record.
 */
#include "fiscal/txt/layout_table.h"

#include <cctype>

namespace fiscal::txt {

namespace {

bool sameId(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

bool RecordDef::accepts(int n) const {
  for (int i = 0; i < countCount; ++i)
    if (counts[i] == n) return true;
  // A repeating record also takes any positive multiple of its field count: with 3 fields, 6
  // passes and 7 does not.
  return repeats && fieldCount > 0 && n > 0 && n % fieldCount == 0;
}

const RecordDef* LayoutTable::find(std::string_view id) const {
  for (std::size_t i = 0; i < size; ++i)
    if (sameId(records[i].id, id)) return &records[i];
  return nullptr;
}

const LayoutTable* layoutFor(std::string_view version) {
  if (version == "4.00") return &layout400();
  if (version == "3.10") return &layout310();
  if (version == "2.00") return &layout200();
  if (version == "1.10") return &layout110();
  return nullptr;
}

}  // namespace fiscal::txt
