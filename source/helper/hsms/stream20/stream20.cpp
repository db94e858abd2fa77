/*
 * Answers stream 20, the recipe and operation messages, with fixed sample data held in a constant
 * table. Unlike a plain request and reply list, several odd functions are events and have only a
 * LogOnly row, so the table gives no reply body for them. The other odd functions pair a request
 * with a zero code, an operation list or a recipe. HandlerS20 passes the table to RespondByTable;
 * nothing is stored, so writing or deleting a recipe leaves the later list and read answers as
 * they were.
 */
#include "helper/hsms/stream20/stream20.hpp"

#include <array>
#include <string_view>

namespace vorn::hsms {
namespace {

using namespace std::literals;

// Differs from kZero in the format byte alone: 0x21 marks binary, 0xA5 an unsigned one-byte
// integer. The value is 0 in both, but the item types are not interchangeable for a host that
// checks them.
constexpr auto kAck = "\x21\x01\x00"sv;   // B 0x00
// This same item also closes kOperationIdList, kRecipeXidList and kRecipe, as the second entry of
// their outer list.
constexpr auto kZero = "\xA5\x01\x00"sv;  // U1 0
// L,2 {L,2 {A "OPEID001", A "OPEID002"}, U1 0}
constexpr auto kOperationIdList =
    "\x01\x02\x01\x02\x41\x08\x4F\x50\x45\x49\x44\x30\x30\x31\x41\x08\x4F\x50\x45\x49\x44\x30\x30\x32"
    "\xA5\x01\x00"sv;
// L,2 {L,1 {L,9 {A "20231201120000", A "OPEID001", U1 0, A "COPY001", A "REV001", A "REC001", A "VER001",
//   A "TYPE001", A "EQ001"}}, U1 0}
constexpr auto kRecipeXidList =
    "\x01\x02\x01\x01\x01\x09\x41\x0E\x32\x30\x32\x33\x31\x32\x30\x31\x31\x32\x30\x30\x30\x30\x41\x08"
    "\x4F\x50\x45\x49\x44\x30\x30\x31\xA5\x01\x00\x41\x07\x43\x4F\x50\x59\x30\x30\x31\x41\x06\x52\x45"
    "\x56\x30\x30\x31\x41\x06\x52\x45\x43\x30\x30\x31\x41\x06\x56\x45\x52\x30\x30\x31\x41\x07\x54\x59"
    "\x50\x45\x30\x30\x31\x41\x05\x45\x51\x30\x30\x31\xA5\x01\x00"sv;
// L,2 {L,1 {L,10 {A "20231201120000", A "OPEID001", U1 0, A "COPY001", A "REV001", A "REC001", A "VER001",
//   A "TYPE001", A "EQ001", A "Recipe Body Data"}}, U1 0}
constexpr auto kRecipe =
    "\x01\x02\x01\x01\x01\x0A\x41\x0E\x32\x30\x32\x33\x31\x32\x30\x31\x31\x32\x30\x30\x30\x30\x41\x08"
    "\x4F\x50\x45\x49\x44\x30\x30\x31\xA5\x01\x00\x41\x07\x43\x4F\x50\x59\x30\x30\x31\x41\x06\x52\x45"
    "\x56\x30\x30\x31\x41\x06\x52\x45\x43\x30\x30\x31\x41\x06\x56\x45\x52\x30\x30\x31\x41\x07\x54\x59"
    "\x50\x45\x30\x30\x31\x41\x05\x45\x51\x30\x30\x31\x41\x10\x52\x65\x63\x69\x70\x65\x20\x42\x6F\x64"
    "\x79\x20\x44\x61\x74\x61\xA5\x01\x00"sv;

// Odd functions without a Reply row are 5, 7, 19, 21, 23, 29, 31 and 33, so an odd number does not
// imply a prepared answer. When editing a body used here, keep its length bytes in step:
// "OPEID001" has 8 characters and is preceded by 0x41 0x08, and the extra text item in kRecipe
// raises the inner count from 9 to 10.
constexpr std::array kRows{
    Reply(1, "SetSRO Attributes Request", "SetSRO Attributes Acknowledge", kZero),
    LogOnly(2, "SetSRO Attributes Acknowledge"),
    Reply(3, "GetOperationIDList Request", "GetOperationIDList Acknowledge", kOperationIdList),
    LogOnly(4, "GetOperationIDList Acknowledge"),
    LogOnly(5, "OpenConnectionEvent Send"),
    LogOnly(6, "OpenConnectionEvent Acknowledge"),
    LogOnly(7, "CloseConnectionEvent Send"),
    LogOnly(8, "CloseConnectionEvent Acknowledge"),
    Reply(9, "ClearOperation Request", "ClearOperation Acknowledge", kAck),
    LogOnly(10, "ClearOperation Acknowledge"),
    Reply(11, "GetRecipeXIDList Request", "GetRecipeXIDList Acknowledge", kRecipeXidList),
    LogOnly(12, "GetRecipeXIDList Acknowledge"),
    Reply(13, "DeleteRecipe Request", "DeleteRecipe Acknowledge", kAck),
    LogOnly(14, "DeleteRecipe Acknowledge"),
    Reply(15, "WriteRecipe Request", "WriteRecipe Acknowledge", kZero),
    LogOnly(16, "WriteRecipe Acknowledge"),
    Reply(17, "ReadRecipe Request", "ReadRecipe Acknowledge", kRecipe),
    LogOnly(18, "ReadRecipe Acknowledge"),
    LogOnly(19, "QueryRecipeXIDList Event Send"),
    LogOnly(20, "QueryRecipeXIDList Event Acknowledge"),
    LogOnly(21, "QueryRecipe Event Send"),
    LogOnly(22, "QueryRecipe Event Acknowledge"),
    LogOnly(23, "PostRecipe Event Send"),
    LogOnly(24, "PostRecipe Event Acknowledge"),
    Reply(25, "SetPRC Attributes Request", "SetPRC Attributes Acknowledge", kZero),
    LogOnly(26, "SetPRC Attributes Acknowledge"),
    Reply(27, "PreSpecifyRecipe Request", "PreSpecifyRecipe Acknowledge", kZero),
    LogOnly(28, "PreSpecifyRecipe Acknowledge"),
    LogOnly(29, "QueryPJRecipeXIDList Event Send"),
    LogOnly(30, "QueryPJRecipeXIDList Event Acknowledge"),
    LogOnly(31, "Pre-Exe Check Event Send"),
    LogOnly(32, "Pre-Exe Check Event Acknowledge"),
    LogOnly(33, "PreSpecifyRecipe Event Send"),
    LogOnly(34, "PreSpecifyRecipe Event Acknowledge"),
};

}  // namespace

// Uses ErrorTexts::kMessage, as streams 18 and 19 do, while streams 2 to 5, 16 and 17 use
// kResponse; take care when copying a table from one of those.
const StreamReplies kStream20Replies{20, ErrorTexts::kMessage, kRows};

void HandlerS20(Connection& conn, std::uint16_t sessionID, std::uint8_t, std::uint8_t function,
                std::span<const std::uint8_t, 4> systemBytes, std::span<const std::uint8_t> secs2Data) {
  RespondByTable(conn, kStream20Replies, sessionID, function, systemBytes, secs2Data);
}

}  // namespace vorn::hsms
