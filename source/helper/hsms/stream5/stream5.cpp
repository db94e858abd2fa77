/*
 * Answers stream 5, the alarm and exception messages, from constant SECS-II bodies. Odd functions
 * 1 to 17 choose between an acknowledge byte, an empty list, a bodiless reply and a nested
 * recovery result; even functions have names only. The alarm lists are fixed as empty, so
 * reporting or enabling an alarm does not change them.
 */
#include "helper/hsms/stream5/stream5.hpp"

#include <array>
#include <string_view>

namespace vorn::hsms {
namespace {

using namespace std::literals;

constexpr auto kAck = "\x21\x01\x00"sv;                                         // B 0x00
// Two bytes, format and count, so the alarm list replies do carry a body, unlike those using
// kHeaderOnly.
constexpr auto kEmptyList = "\x01\x00"sv;                                       // L,0
constexpr auto kHeaderOnly = ""sv;                                              // no body: a header-only reply
// Both list counts are 2: the outer one covers the empty text and the inner list, the inner one
// the BOOLEAN and the empty list.
constexpr auto kRecoverAck = "\x01\x02\x41\x00\x01\x02\x25\x01\x00\x01\x00"sv;  // L,2 {A "", L,2 {BOOLEAN false, L,0}}

constexpr std::array kRows{
    Reply(1, "Alarm Report Send", "Alarm Report Ack", kAck),
    LogOnly(2, "Alarm Report Ack"),
    Reply(3, "Enable/Disable Alarm Send", "Enable/Disable Alarm Ack", kAck),
    LogOnly(4, "Enable/Disable Alarm Ack"),
    Reply(5, "List Alarms Request", "List Alarm Data", kEmptyList),
    LogOnly(6, "List Alarm Data"),
    Reply(7, "List Enabled Alarm Request", "List Enabled Alarm Data", kEmptyList),
    LogOnly(8, "List Enabled Alarm Data"),
    Reply(9, "Exception Post Notify", "Exception Post Confirm", kHeaderOnly),
    LogOnly(10, "Exception Post Confirm"),
    Reply(11, "Exception Clear Notify", "Exception Clear Confirm", kHeaderOnly),
    LogOnly(12, "Exception Clear Confirm"),
    Reply(13, "Exception Recover Request", "Exception Recover Acknowledge", kRecoverAck),
    LogOnly(14, "Exception Recover Acknowledge"),
    Reply(15, "Exception Recovery Complete Notify", "Exception Recovery Complete Confirm", kHeaderOnly),
    LogOnly(16, "Exception Recovery Complete Confirm"),
    Reply(17, "Exception Recovery Abort Request", "Exception Recovery Abort Ack", kRecoverAck),
    LogOnly(18, "Exception Recovery Abort Ack"),
};

}  // namespace

// The 5 given here is the stream number that reaches RespondByTable, since the call itself passes
// only the function.
const StreamReplies kStream5Replies{5, ErrorTexts::kResponse, kRows};

void HandlerS5(Connection& conn, std::uint16_t sessionID, std::uint8_t function,
               std::span<const std::uint8_t, 4> systemBytes, std::span<const std::uint8_t> secs2Data) {
  RespondByTable(conn, kStream5Replies, sessionID, function, systemBytes, secs2Data);
}

}  // namespace vorn::hsms
