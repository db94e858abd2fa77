#pragma once
// Ready-made reply bodies: each holds one complete SECS-II item and is sent without encoding.

#include <array>
#include <cstdint>

namespace vorn::defined {

using AckBody = std::array<std::uint8_t, 3>;

inline constexpr std::array<std::uint8_t, 2> EMPTY_LIST = {0x01, 0x00};   // L, 0
inline constexpr AckBody BINARY_ACK_CODE_ACCEPTED = {0x21, 0x01, 0x00};   // B 0x00: accepted
inline constexpr AckBody BINARY_COMMACK_ACCEPTED = {0x21, 0x01, 0x00};    // B COMMACK_OK
inline constexpr AckBody BINARY_DATAACK_OK = {0x21, 0x01, 0x00};          // B DATAACK_OK
inline constexpr AckBody BINARY_GRANT_OK = {0x21, 0x01, 0x00};            // B GRANT_OK
inline constexpr AckBody BINARY_GRANT_ACCEPTED = {0x21, 0x01, 0x00};      // B 0x00: granted
inline constexpr AckBody S16_ACKA_OK = {0x21, 0x01, 0x00};                // B ACKA_OK

}  // namespace vorn::defined
