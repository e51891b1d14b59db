// The processor's version: rows whose VMF is above it (as text) are refused, and every result
// writes it into the row.
#pragma once

namespace dorvane {

inline constexpr const char* kProcessorVersion = "4.0.110";

}  // namespace dorvane
