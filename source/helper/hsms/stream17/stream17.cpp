/*
 * Answers stream 17, the process job data messages, from a constant table of prebuilt SECS-II
 * bodies. The seven odd functions up to 13 each name their reply and its bytes, while the even
 * ones are listed by name only. HandlerS17 adds nothing of its own: it passes kStream17Replies and
 * the message to RespondByTable, so behaviour is changed by editing rows.
 */
#include "helper/hsms/stream17/stream17.hpp"

#include <array>
#include <string_view>

namespace vorn::hsms {
namespace {

using namespace std::literals;

constexpr auto kAck = "\x21\x01\x00"sv;  // B 0x00
// L,2 {B[2] 0x01 0x00, L,2 {B 0x00, B[2] 0x01 0x00}}
constexpr auto kJobData = "\x01\x02\x21\x02\x01\x00\x01\x02\x21\x01\x00\x21\x02\x01\x00"sv;
// The list header counts items, not bytes: 0x02 stands for the two binary items, which take three
// and four bytes.
constexpr auto kStatusPair = "\x01\x02\x21\x01\x00\x21\x02\x01\x00"sv;  // L,2 {B 0x00, B[2] 0x01 0x00}

// Size and element type are deduced from the rows, so adding one needs no count.
constexpr std::array kRows{
    Reply(1, "Process Job Data Multi-Block Inquire", "Process Job Data MBI Grant", kAck),
    LogOnly(2, "Process Job Data MBI Grant"),
    Reply(3, "Process Job Data Request", "Process Job Data", kJobData),
    LogOnly(4, "Process Job Data"),
    Reply(5, "Process Job Data Set", "Process Job Data Set Acknowledge", kStatusPair),
    LogOnly(6, "Process Job Data Set Acknowledge"),
    Reply(7, "Process Job Data Inquire", "Process Job Data Grant", kAck),
    LogOnly(8, "Process Job Data Grant"),
    Reply(9, "Process Job Data Send", "Process Job Data Acknowledge", kAck),
    LogOnly(10, "Process Job Data Acknowledge"),
    Reply(11, "Process Job Data Inquire All", "Process Job Data Grant All", kAck),
    LogOnly(12, "Process Job Data Grant All"),
    Reply(13, "Process Job Data Send All", "Process Job Data Acknowledge All", kAck),
    LogOnly(14, "Process Job Data Acknowledge All"),
};

}  // namespace

const StreamReplies kStream17Replies{17, ErrorTexts::kResponse, kRows};

void HandlerS17(Connection& conn, std::uint16_t sessionID, std::uint8_t, std::uint8_t function,
                std::span<const std::uint8_t, 4> systemBytes, std::span<const std::uint8_t> secs2Data) {
  RespondByTable(conn, kStream17Replies, sessionID, function, systemBytes, secs2Data);
}

}  // namespace vorn::hsms
