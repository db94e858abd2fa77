/*
 * Handles stream 13 messages by handing them to RespondByTable with a table whose reply bodies are
 * all constants. The odd functions 1 to 15 have reply rows, and the even ones 2 to 16 are for
 * messages that are only logged or go through LogDataSetAck.
 */
#include "helper/hsms/stream13/stream13.hpp"

#include <array>
#include <string_view>

namespace vorn::hsms {
namespace {

using namespace std::literals;

// Seven bytes: 01 02 opens a list of two, 41 00 is the empty text, A5 01 00 a one-byte number 0.
// Adding an item means raising the list's count as well.
constexpr auto kDataSetAck = "\x01\x02\x41\x00\xA5\x01\x00"sv;  // L,2 {A "", U1 0}
// L,5 {A "", A "", U1 0, U1 0, U4 0}
constexpr auto kOpenDataSetData = "\x01\x05\x41\x00\x41\x00\xA5\x01\x00\xA5\x01\x00\xB1\x04\x00\x00\x00\x00"sv;
// L,4 {A "", U1 0, U4 0, L,0}
constexpr auto kReadDataSetData = "\x01\x04\x41\x00\xA5\x01\x00\xB1\x04\x00\x00\x00\x00\x01\x00"sv;
constexpr auto kHeaderOnly = ""sv;                                // no body: a header-only reply
constexpr auto kGrant = "\xA5\x01\x00"sv;                         // U1 0
constexpr auto kTableDataAck = "\x01\x02\xA5\x01\x00\x01\x00"sv;  // L,2 {U1 0, L,0}
// L,6 {A "", A "", L,0, L,0, L,0, L,2 {U1 0, L,0}}
constexpr auto kTableData = "\x01\x06\x41\x00\x41\x00\x01\x00\x01\x00\x01\x00\x01\x02\xA5\x01\x00\x01\x00"sv;

// Function 2 uses LogDataSetAck where function 8 uses LogOnly, although functions 1 and 7 are
// answered with the same body. The array type is deduced, so all row helpers must return one type.
constexpr std::array kRows{
    Reply(1, "Send Data Set Send", "Send Data Set Ack", kDataSetAck),
    LogDataSetAck(2, "Send Data Set Ack"),
    Reply(3, "Open Data Set Request", "Open Data Set Data", kOpenDataSetData),
    LogOnly(4, "Open Data Set Data"),
    Reply(5, "Read Data Set Request", "Read Data Set Data", kReadDataSetData),
    LogOnly(6, "Read Data Set Data"),
    Reply(7, "Close Data Set Send", "Close Data Set Ack", kDataSetAck),
    LogOnly(8, "Close Data Set Ack"),
    Reply(9, "Reset Data Set Send", "Reset Data Set Ack", kHeaderOnly),
    LogOnly(10, "Reset Data Set Ack"),
    Reply(11, "Data Set Obj Multi-Block Inquire", "Data Set Obj Multi-Block Grant", kGrant),
    LogOnly(12, "Data Set Obj Multi-Block Grant"),
    Reply(13, "Table Data Send", "Table Data Ack", kTableDataAck),
    LogOnly(14, "Table Data Ack"),
    Reply(15, "Table Data Request", "Table Data", kTableData),
    LogOnly(16, "Table Data"),
};

}  // namespace

// ErrorTexts is kMessage here, while streams 1, 10, 12, 14 and 15 pass kResponse.
const StreamReplies kStream13Replies{13, ErrorTexts::kMessage, kRows};

void HandlerS13(Connection& conn, std::uint16_t sessionID, std::uint8_t, std::uint8_t function,
                std::span<const std::uint8_t, 4> systemBytes, std::span<const std::uint8_t> secs2Data) {
  RespondByTable(conn, kStream13Replies, sessionID, function, systemBytes, secs2Data);
}

}  // namespace vorn::hsms
