#pragma once
// Decoding of a SECS-II body (the bytes after the HSMS header) into one item tree.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.hpp"
#include "helper/hsms/secsdata/item.hpp"

namespace vorn::secsdata {

// The deepest nesting of lists accepted; a list inside this many open lists is refused.
inline constexpr std::size_t kMaxListNesting = 256;

// Decodes the first item of the body; bytes after it are ignored. An empty body gives an empty A
// item. Errors name the offending offset (decimal, counted from the start of the body); a failing
// list child is wrapped as "failed to parse list item <index>: <cause>" once per enclosing list.
// Nothing is allocated for an announced length before its bytes are present.
base::Result<SecsItem> ParseFromSECS2(std::span<const std::uint8_t> body);

}  // namespace vorn::secsdata
