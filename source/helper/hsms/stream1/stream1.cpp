/*
 * Handles stream 1 messages from a table: the odd functions 1 to 23 have reply rows, the even
 * functions 2 to 24 log-only rows. HandlerS1 decides nothing itself; it passes the message and
 * kStream1Replies to RespondByTable, as the handlers of the other streams do with their tables.
 */
#include "helper/hsms/stream1/stream1.hpp"

#include <array>
#include <string_view>

namespace vorn::hsms {
namespace {

using namespace std::literals;

// The sv suffix takes the length from the literal and so keeps the zero byte; read as a C string,
// this body would be one byte long instead of two.
constexpr auto kEmptyList = "\x01\x00"sv;  // L,0
constexpr auto kAck = "\x21\x01\x00"sv;    // B 0x00

// Function 13 names a ReplyBody kind instead of giving fixed bytes. Functions 15 and 17 add a
// StateStep to their kAck body; copying such a row for another function would copy that step too.
constexpr std::array kRows{
    Reply(1, "Are You Online? Request", "On Line Data Response", kEmptyList),
    LogOnly(2, "On Line Data Response"),
    Reply(3, "Status Request", "Status Response", kEmptyList),
    LogOnly(4, "Status Response"),
    Reply(5, "Status Request", "Status Response", kEmptyList),
    LogOnly(6, "Status Response"),
    Reply(7, "Status Request", "Status Response", kEmptyList),
    LogOnly(8, "Status Response"),
    Reply(9, "Status Request", "Status Response", kEmptyList),
    LogOnly(10, "Status Response"),
    Reply(11, "Status Variable Namelist Request", "Status Variable Namelist Response", kEmptyList),
    LogOnly(12, "Status Variable Namelist Response"),
    Reply(13, "Establish Communications Request", "Establish Communications Response", ReplyBody::kEstablishAck),
    LogOnly(14, "Establish Communications Response"),
    Reply(15, "Request OFF-LINE", "OFF-LINE Acknowledge", kAck, StateStep::kOffline),
    LogOnly(16, "OFF-LINE Acknowledge"),
    Reply(17, "Request ON-LINE", "ON-LINE Acknowledge", kAck, StateStep::kOnline),
    LogOnly(18, "ON-LINE Acknowledge"),
    Reply(19, "Get Attribute Request", "Attribute Data Response", kEmptyList),
    LogOnly(20, "Attribute Data Response"),
    Reply(21, "Data Variable Namelist Request", "Data Variable Namelist Reply", kEmptyList),
    LogOnly(22, "Data Variable Namelist Reply"),
    Reply(23, "Collection Event Namelist Request", "Collection Event Namelist Reply", kEmptyList),
    LogOnly(24, "Collection Event Namelist Reply"),
};

}  // namespace

const StreamReplies kStream1Replies{1, ErrorTexts::kResponse, kRows};

void HandlerS1(Connection& conn, std::uint16_t sessionID, std::uint8_t function,
               std::span<const std::uint8_t, 4> systemBytes, std::span<const std::uint8_t> secs2Data) {
  RespondByTable(conn, kStream1Replies, sessionID, function, systemBytes, secs2Data);
}

}  // namespace vorn::hsms
