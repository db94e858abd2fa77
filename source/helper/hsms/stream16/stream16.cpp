/*
 * Holds fixed SECS-II answers for stream 16, the process and control job messages. Odd functions 1
 * to 29 have a Reply row that joins the request name, the name of the next even function and a
 * prebuilt body; even functions have a LogOnly row with a name alone. kStream16Replies ties the
 * rows to the stream number, and HandlerS16 gives it to RespondByTable with the incoming message.
 * The bodies are constants, so a job create request does not alter what a later job list request
 * is answered with.
 */
#include "helper/hsms/stream16/stream16.hpp"

#include <array>
#include <string_view>

namespace vorn::hsms {
namespace {

using namespace std::literals;

// The sv suffix takes the length from the literal, so all three bytes count: format 0x21 (binary,
// one length byte), length 1, value 0. A view built from a plain char pointer would stop at the
// zero and lose the value.
constexpr auto kAck = "\x21\x01\x00"sv;  // B 0x00
constexpr auto kHeaderOnly = ""sv;       // no body: a header-only reply
// L,2 {A "", L,2 {B 0x00, B[2] 0x01 0x00}}
constexpr auto kJobAck = "\x01\x02\x41\x00\x01\x02\x21\x01\x00\x21\x02\x01\x00"sv;
// L,2 {B[2] 0x01 0x00, L,2 {B 0x00, B[2] 0x01 0x00}}
constexpr auto kJobListAck = "\x01\x02\x21\x02\x01\x00\x01\x02\x21\x01\x00\x21\x02\x01\x00"sv;
constexpr auto kJobList = "\x01\x01\x21\x02\x01\x00"sv;                 // L,1 {B[2] 0x01 0x00}
// Numbers go most significant byte first, so 00 00 00 64 reads as 100, and the length byte must
// stay 4 for the 0xB1 format.
constexpr auto kCreateLimit = "\xB1\x04\x00\x00\x00\x64"sv;             // U4 100
// These nine bytes also end kJobAck and kJobListAck as their inner list, so a change of the status
// layout has to be made in all three.
constexpr auto kStatusPair = "\x01\x02\x21\x01\x00\x21\x02\x01\x00"sv;  // L,2 {B 0x00, B[2] 0x01 0x00}
// L,2 {B 0x00, L,2 {U4 0, A ""}}
constexpr auto kControlJobAck = "\x01\x02\x21\x01\x00\x01\x02\xB1\x04\x00\x00\x00\x00\x41\x00"sv;

constexpr std::array kRows{
    Reply(1, "Process Job Data Multi-Block Inquire", "Process Job Data MBI Grant", kAck),
    LogOnly(2, "Process Job Data MBI Grant"),
    Reply(3, "Process Job Create Request", "Process Job Create Acknowledge", kJobAck),
    LogOnly(4, "Process Job Create Acknowledge"),
    Reply(5, "Process Job Command Request", "Process Job Command Acknowledge", kJobAck),
    LogOnly(6, "Process Job Command Acknowledge"),
    Reply(7, "Process Job Alert Notify", "Process Job Alert Acknowledge", kHeaderOnly),
    LogOnly(8, "Process Job Alert Acknowledge"),
    Reply(9, "Process Job Event Notify", "Process Job Event Acknowledge", kHeaderOnly),
    LogOnly(10, "Process Job Event Acknowledge"),
    Reply(11, "Process Job Create Enhanced", "Process Job Create Enhanced Acknowledge", kJobAck),
    LogOnly(12, "Process Job Create Enhanced Acknowledge"),
    Reply(13, "Process Job Control Request", "Process Job Control Acknowledge", kJobAck),
    LogOnly(14, "Process Job Control Acknowledge"),
    Reply(15, "Process Job Multi Create", "Process Job Multi Create Acknowledge", kJobListAck),
    LogOnly(16, "Process Job Multi Create Acknowledge"),
    Reply(17, "Process Job Dequeue", "Process Job Dequeue Acknowledge", kJobListAck),
    LogOnly(18, "Process Job Dequeue Acknowledge"),
    Reply(19, "Process Job List Request", "Process Job List Data", kJobList),
    LogOnly(20, "Process Job List Data"),
    Reply(21, "Process Job Create Limit Request", "Process Job Create Limit Data", kCreateLimit),
    LogOnly(22, "Process Job Create Limit Data"),
    Reply(23, "Process Job Recipe Variable Set", "Process Job Recipe Variable Acknowledge", kStatusPair),
    LogOnly(24, "Process Job Recipe Variable Acknowledge"),
    Reply(25, "Process Job Start Method Set", "Process Job Start Method Acknowledge", kJobListAck),
    LogOnly(26, "Process Job Start Method Acknowledge"),
    Reply(27, "Control Job Command", "Control Job Command Acknowledge", kControlJobAck),
    LogOnly(28, "Control Job Command Acknowledge"),
    Reply(29, "Process Set Material Order", "Process Set Material Order Acknowledge", kAck),
    LogOnly(30, "Process Set Material Order Acknowledge"),
};

}  // namespace

const StreamReplies kStream16Replies{16, ErrorTexts::kResponse, kRows};

void HandlerS16(Connection& conn, std::uint16_t sessionID, std::uint8_t, std::uint8_t function,
                std::span<const std::uint8_t, 4> systemBytes, std::span<const std::uint8_t> secs2Data) {
  RespondByTable(conn, kStream16Replies, sessionID, function, systemBytes, secs2Data);
}

}  // namespace vorn::hsms
