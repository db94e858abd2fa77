/*
 * Supplies the default answers for stream 6 and passes incoming messages to the shared responder.
 * The rows cover functions 1 to 30: odd numbers are Reply rows with a ready-encoded SECS-II body,
 * even numbers are LogOnly rows with a name and no body. kStream6Replies ties the rows to the
 * stream number, and HandlerS6 hands it to RespondByTable along with the message's own session ID
 * and system bytes.
 */
#include "helper/hsms/stream6/stream6.hpp"

#include <array>
#include <string_view>

namespace vorn::hsms {
namespace {

using namespace std::literals;

// The sv suffix takes the length from the literal. A view built from a plain char pointer would
// stop at the first zero byte and cut this body to the single byte 0x01.
constexpr auto kEmptyList = "\x01\x00"sv;  // L,0
constexpr auto kAck = "\x21\x01\x00"sv;    // B 0x00
// L,3 {U4 1, U4 100, L,0}
constexpr auto kCollection = "\x01\x03\xB1\x04\x00\x00\x00\x01\xB1\x04\x00\x00\x00\x64\x01\x00"sv;
// 0xB1 marks a U4 and 0x04 its length in bytes, then the number follows with its highest byte
// first. For a list the second byte counts items instead, so kCollection begins 0x01 0x03.
constexpr auto kProcessData = "\xB1\x04\x00\x00\x00\x01"sv;                             // U4 1
constexpr auto kProcessDataAck = "\x01\x03\xB1\x04\x00\x00\x00\x01\x01\x00\x21\x00"sv;  // L,3 {U4 1, L,0, B[0]}

// Element type and size are deduced, so Reply and LogOnly must return the same type, and a new row
// needs no count changed.
constexpr std::array kRows{
    Reply(1, "Trace Data Send", "Trace Data Acknowledge", kAck),
    LogOnly(2, "Trace Data Acknowledge"),
    Reply(3, "Discrete Variable Data Send", "Discrete Variable Data Acknowledge", kAck),
    LogOnly(4, "Discrete Variable Data Acknowledge"),
    Reply(5, "Multi-block Data Send", "Multi-block Grant", kAck),
    LogOnly(6, "Multi-block Data Acknowledge"),
    Reply(7, "Data Collection Request", "Data Collection Response", kCollection),
    LogOnly(8, "Data Collection Response"),
    Reply(9, "Data Collection Send", "Data Collection Acknowledge", kAck),
    LogOnly(10, "Data Collection Acknowledge"),
    Reply(11, "Event Report Send", "Event Report Acknowledge", kAck),
    LogOnly(12, "Event Report Acknowledge"),
    Reply(13, "Trace Initialize Send", "Trace Initialize Acknowledge", kAck),
    LogOnly(14, "Trace Initialize Acknowledge"),
    Reply(15, "Event Report Request", "Event Report Response", kCollection),
    LogOnly(16, "Event Report Response"),
    Reply(17, "Annotated Event Report Send", "Annotated Event Report Acknowledge", kAck),
    LogOnly(18, "Annotated Event Report Acknowledge"),
    Reply(19, "Individual Report Request", "Individual Report Response", kEmptyList),
    LogOnly(20, "Individual Report Response"),
    Reply(21, "Annotated Individual Report Request", "Annotated Individual Report Response", kEmptyList),
    LogOnly(22, "Annotated Individual Report Acknowledge"),
    Reply(23, "Request Spooled Data", "Request Spooled Data Acknowledge", kAck),
    LogOnly(24, "Request Spooled Data Acknowledge"),
    Reply(25, "Formatted Variable Send", "Formatted Variable Acknowledge", kAck),
    LogOnly(26, "Formatted Variable Acknowledge"),
    Reply(27, "Process Data Request", "Process Data Response", kProcessData),
    LogOnly(28, "Process Data Response"),
    Reply(29, "Process Data Send", "Process Data Acknowledge", kProcessDataAck),
    LogOnly(30, "Process Data Acknowledge"),
};

}  // namespace

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const without it would be local to this source.
const StreamReplies kStream6Replies{6, ErrorTexts::kResponse, kRows};

void HandlerS6(Connection& conn, std::uint16_t sessionID, std::uint8_t function,
               std::span<const std::uint8_t, 4> systemBytes, std::span<const std::uint8_t> secs2Data) {
  RespondByTable(conn, kStream6Replies, sessionID, function, systemBytes, secs2Data);
}

}  // namespace vorn::hsms
