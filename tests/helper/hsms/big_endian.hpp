#pragma once
// The number that four bytes of a header or a frame stand for, most significant byte first.

#include <cstdint>
#include <span>

namespace vorn::testing {

inline std::uint32_t BigEndian32(std::span<const std::uint8_t> b) {
  return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
         static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

}  // namespace vorn::testing
