// The records of a layout table by id, compared case-insensitively as the reader compares
// them, found without building a string for each line: an id of up to 8 characters is
// looked up as one number.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "fiscal/txt/layout_table.h"

namespace fiscal::txt {

// Whether two record ids are the same, ASCII letters compared case-insensitively.
bool sameRecordId(std::string_view a, std::string_view b);

class RecordIndex {
public:
  explicit RecordIndex(const LayoutTable& table);

  // The record with this id; nullptr when the table has none. Of two ids that differ only
  // in case, the first in the table wins.
  const RecordDef* find(std::string_view id) const;

private:
  const LayoutTable& table_;
  std::vector<std::pair<std::uint64_t, const RecordDef*>> byKey_;  // sorted by key
};

}  // namespace fiscal::txt
