#pragma once
// Four bytes of a header or a frame, most significant byte first: the number they stand for, and the
// bytes that stand for a number.

#include <cstdint>
#include <span>
#include <vector>

namespace vorn::testing {

inline std::uint32_t BigEndian32(std::span<const std::uint8_t> b) {
  return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
         static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

inline std::vector<std::uint8_t> BigEndian32Bytes(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

}  // namespace vorn::testing
