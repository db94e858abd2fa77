/*
 * Supplies the default answers for stream 8: requests 1 and 3 get a fixed binary body, and
 * functions 2 and 4 are LogOnly rows. HandlerS8 leaves the message to RespondByTable with this
 * table.
 */
#include "helper/hsms/stream8/stream8.hpp"

#include <array>
#include <string_view>

namespace vorn::hsms {
namespace {

using namespace std::literals;

// B "BOOT_PROGRAM_DATA"
constexpr auto kBootProgram = "\x21\x11\x42\x4F\x4F\x54\x5F\x50\x52\x4F\x47\x52\x41\x4D\x5F\x44\x41\x54\x41"sv;
// B "EXECUTIVE_PROGRAM_DATA"
constexpr auto kExecutiveProgram =
    "\x21\x16\x45\x58\x45\x43\x55\x54\x49\x56\x45\x5F\x50\x52\x4F\x47\x52\x41\x4D\x5F\x44\x41\x54\x41"sv;

// The length bytes in the bodies count characters: 0x11 is 17 for "BOOT_PROGRAM_DATA" and 0x16 is
// 22 for "EXECUTIVE_PROGRAM_DATA".
constexpr std::array kRows{
    Reply(1, "Boot Program Request", "Boot Program Data", kBootProgram),
    LogOnly(2, "Boot Program Data"),
    Reply(3, "Executive Program Request", "Executive Program Data", kExecutiveProgram),
    LogOnly(4, "Executive Program Data"),
};

}  // namespace

const StreamReplies kStream8Replies{8, ErrorTexts::kResponse, kRows};

void HandlerS8(Connection& conn, std::uint16_t sessionID, std::uint8_t function,
               std::span<const std::uint8_t, 4> systemBytes, std::span<const std::uint8_t> secs2Data) {
  RespondByTable(conn, kStream8Replies, sessionID, function, systemBytes, secs2Data);
}

}  // namespace vorn::hsms
