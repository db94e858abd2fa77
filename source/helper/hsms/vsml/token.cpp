#include "helper/hsms/vsml/token.hpp"

#include <array>

namespace vorn::vsml {
namespace {

// Indexed by the numeric value of TokenType, so the order must match the enum and a new kind needs
// its name at the same position.
constexpr std::array<std::string_view, 14> tokenNames = {
    "EOF",   "Illegal", "Stream", "Arrow", "WaitBit",  "ListStart", "ListEnd",
    "BracketContent", "Comma", "Number", "Ident", "TypeName", "Comment", "Newline",
};

}  // namespace

std::string_view String(TokenType type) {
  const auto index = static_cast<std::size_t>(type);
  // The enum's base type is unsigned, so the upper bound is the only check needed.
  return index < tokenNames.size() ? tokenNames[index] : std::string_view("Unknown");
}

}  // namespace vorn::vsml
