#pragma once
// Byte and number arguments of the vorn-secs sub-commands that read frames and bodies.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "helper/hsms/secsdata/item.hpp"

namespace vorn::tools::secs {

// Hexadecimal digit pairs; blanks, commas and colons between bytes are allowed.
base::Result<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text);
// The words joined, or standard input when there are none or the only word is "-".
std::string JoinedInput(std::span<const std::string_view> words);
// A number in decimal or with a 0x prefix, at most `max`.
base::Result<std::uint64_t> ParseNumberArg(std::string_view what, std::string_view text, std::uint64_t max);
// The item of a SECS-II body given as hexadecimal text. Without one the error is on standard error and
// `exitCode` the code to end with: 2 for text that is not hexadecimal, 1 for a body that does not decode.
std::optional<secsdata::SecsItem> DecodeHexBody(std::string_view text, int& exitCode);
// Exactly 4 bytes of hexadecimal (e.g. 0000002A or "00 00 00 2A").
base::Result<std::vector<std::uint8_t>> ParseSystemBytes(std::string_view text);

}  // namespace vorn::tools::secs
