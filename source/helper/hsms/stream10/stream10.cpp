/*
 * Handles stream 10 messages by passing them to RespondByTable with a table of fixed
 * acknowledgements and log-only rows.
 */
#include "helper/hsms/stream10/stream10.hpp"

#include <array>
#include <string_view>

namespace vorn::hsms {
namespace {

using namespace std::literals;

constexpr auto kAck = "\x21\x01\x00"sv;  // B 0x00

// Function 7 is odd yet only logged, and function 8 has no row, so the parity of a function number
// does not tell whether it gets a reply here.
constexpr std::array kRows{
    Reply(1, "Terminal Request", "Terminal Request Acknowledge", kAck),
    LogOnly(2, "Terminal Request Acknowledge"),
    Reply(3, "Terminal Display, Single", "Terminal Display, Single Acknowledge", kAck),
    LogOnly(4, "Terminal Display, Single Acknowledge"),
    Reply(5, "Terminal Display, Multi-Block", "Terminal Display, Multi-Block Acknowledge", kAck),
    LogOnly(6, "Terminal Display, Multi-Block Acknowledge"),
    LogOnly(7, "Multi-block Not Allowed"),
    Reply(9, "Broadcast", "Broadcast Acknowledge", kAck),
    LogOnly(10, "Broadcast Acknowledge"),
};

}  // namespace

const StreamReplies kStream10Replies{10, ErrorTexts::kResponse, kRows};

// The unnamed byte before function is ignored. Both have the same type, so swapped arguments would
// still compile.
void HandlerS10(Connection& conn, std::uint16_t sessionID, std::uint8_t, std::uint8_t function,
                std::span<const std::uint8_t, 4> systemBytes, std::span<const std::uint8_t> secs2Data) {
  RespondByTable(conn, kStream10Replies, sessionID, function, systemBytes, secs2Data);
}

}  // namespace vorn::hsms
