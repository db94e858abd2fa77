#pragma once
// The item a bare text stands for.

#include <string_view>

#include "helper/hsms/secsdata/item.hpp"

namespace vorn::secsdata {

// The first rule that applies: the empty text an empty A item; "1", "t", "T", "true", "TRUE",
// "True" BOOLEAN true and "0", "f", "F", "false", "FALSE", "False" BOOLEAN false; the whole text as a
// number, the first of I1, U1, I2, U2, I4, U4, I8, U8 (decimal, the unsigned readings without a sign),
// F4, F8 (decimal or hexadecimal notation, inf, infinity and nan in any case) whose range takes it;
// then, with white space cut from both ends, a text in [ ] or { } that is JSON, read as item JSON;
// otherwise an A item of the cut text. Never fails.
SecsItem ConvertFromString(std::string_view input);

}  // namespace vorn::secsdata
