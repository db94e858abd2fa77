#pragma once
// Checks and cleaning of binary item content.

#include <cstdint>
#include <span>

#include "base/error.hpp"
#include "helper/hsms/secsdata/item.hpp"

namespace vorn::secsdata {

// No error when every item of the tree passes. Errors: "data is nil" (no item, also as a list
// child), "binary data contains UTF-8 BOM" (a B item starting EF BB BF), "binary data contains too
// many null bytes" (a B item with more zero bytes than half its length, rounded down); a failing
// list child is wrapped as "list item <index>: <cause>" once per enclosing list.
base::Status ValidateSECS2Data(const SecsItem& item);

// A copy without a leading EF BB BF and without the control bytes 0x00-0x08, 0x0B, 0x0C and
// 0x0E-0x1F (tab, line feed and carriage return stay).
Bytes SanitizeBinaryData(std::span<const std::uint8_t> data);

}  // namespace vorn::secsdata
