#pragma once
// Reading JSON text into a dynamic value, as the item JSON form and the text inference need it:
// numbers become 64-bit floats, objects maps with text keys (a later duplicate key replaces an
// earlier one), arrays lists. Bytes that are not valid UTF-8 are replaced by U+FFFD before parsing,
// a \u escape of an unpaired surrogate reads as U+FFFD, and -0 keeps its sign.

#include <cstddef>
#include <string_view>

#include "base/error.hpp"
#include "base/value.hpp"
#include "helper/hsms/secsdata/decoder.hpp"

namespace vorn::secsdata {

// The deepest nesting of arrays and objects accepted. An item tree of the deepest list nesting the
// decoder takes is written with two levels per list (the object and its array) and one for its
// innermost item, so every decodable tree reads back.
inline constexpr std::size_t kMaxJsonNesting = 2 * kMaxListNesting + 1;

// Parses one JSON value with nothing but white space after it. Errors: "failed to parse JSON: <the
// parser's error>", "failed to parse JSON: nesting too deep".
base::Result<base::Value> ParseJsonText(std::string_view text);

}  // namespace vorn::secsdata
