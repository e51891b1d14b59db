// Test helper: writes an NF-e XML as the emitter TXT of a layout table, the reverse of the
// reader, driven by the same table (each record's fields taken from their XML paths).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "fiscal/txt/layout_table.h"

namespace fiscal::txt::testing {

// `extras` gives the fields that have no XML element, by "RECORD.field" (ZD.CSRT).
std::string writeTxt(const LayoutTable& table, std::string_view nfeXml,
                     const std::map<std::string, std::string>& extras = {});

}  // namespace fiscal::txt::testing
