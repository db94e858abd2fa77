#pragma once
// The compact value notation of vorn-secs (the text of kNotationHelp says it all).

#include <string_view>

#include "base/error.hpp"
#include "helper/hsms/secsdata/plain_value.hpp"

namespace vorn::tools::secs {

extern const std::string_view kNotationHelp;

// One value; the whole text must be used. Nesting depth is not limited by the call stack.
base::Result<secsdata::PlainValue> ParseValueNotation(std::string_view text);

}  // namespace vorn::tools::secs
