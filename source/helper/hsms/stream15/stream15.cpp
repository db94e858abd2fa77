/*
 * Handles stream 15 messages by handing them to RespondByTable with a table of constant reply
 * bodies. Functions 1 to 54 come in pairs: the odd one has a reply row, the even one after it a
 * log-only row with the name of that reply. The handler keeps no state, so a change of behaviour
 * for one function is normally a change of its row or body.
 */
#include "helper/hsms/stream15/stream15.hpp"

#include <array>
#include <string_view>

namespace vorn::hsms {
namespace {

using namespace std::literals;

// Three bytes: format, length 1, then the value 0. The literal needs its sv suffix, since a C
// string would stop before that last byte.
constexpr auto kAck = "\x21\x01\x00"sv;                                 // B 0x00
// For a list the second byte counts elements, not bytes, so 0 ends the body at once.
constexpr auto kEmptyList = "\x01\x00"sv;                               // L,0
constexpr auto kHeaderOnly = ""sv;                                      // no body: a header-only reply
// The last two bytes, 01 00, are the content of the second item, whose length is 2; they are not
// an empty list, though kEmptyList has the same bytes. These nine bytes also end kSpaceData and
// kStatusData, written out again there, so a change here does not reach those two.
constexpr auto kStatusPair = "\x01\x02\x21\x01\x00\x21\x02\x01\x00"sv;  // L,2 {B 0x00, B[2] 0x01 0x00}
// L,2 {A "", L,2 {B 0x00, B[2] 0x01 0x00}}
constexpr auto kSpaceData = "\x01\x02\x41\x00\x01\x02\x21\x01\x00\x21\x02\x01\x00"sv;
// L,3 {A "", A "", L,2 {B 0x00, B[2] 0x01 0x00}}
constexpr auto kStatusData = "\x01\x03\x41\x00\x41\x00\x01\x02\x21\x01\x00\x21\x02\x01\x00"sv;

// A reply's name stands twice, in its Reply row and in the LogOnly row after it, and both must be
// changed together. Names do not settle the body: function 43 is answered with an "Acknowledge"
// but sends kEmptyList like 17, 23 and 31, where most other acknowledgements send kAck or
// kStatusPair. The array's size is deduced, so a new row needs no count adjusted.
constexpr std::array kRows{
    Reply(1, "Recipe Management Multi-Block Inquire", "Recipe Management Multi-block Grant", kAck),
    LogOnly(2, "Recipe Management Multi-block Grant"),
    Reply(3, "Recipe Namespace Action Request", "Recipe Namespace Action", kStatusPair),
    LogOnly(4, "Recipe Namespace Action"),
    Reply(5, "Recipe Namespace Rename Request", "Recipe Namespace Rename Acknowledge", kStatusPair),
    LogOnly(6, "Recipe Namespace Rename Acknowledge"),
    Reply(7, "Recipe Space Request", "Recipe Space Data", kSpaceData),
    LogOnly(8, "Recipe Space Data"),
    Reply(9, "Recipe Status Request", "Recipe Status Data", kStatusData),
    LogOnly(10, "Recipe Status Data"),
    Reply(11, "Recipe Version Request", "Recipe Version Data", kStatusData),
    LogOnly(12, "Recipe Version Data"),
    Reply(13, "Recipe Create Request", "Recipe Create Acknowledge", kStatusPair),
    LogOnly(14, "Recipe Create Acknowledge"),
    Reply(15, "Recipe Store Request", "Recipe Store Acknowledge", kStatusPair),
    LogOnly(16, "Recipe Store Acknowledge"),
    Reply(17, "Recipe Retrieve Request", "Recipe Retrieve Data", kEmptyList),
    LogOnly(18, "Recipe Retrieve Data"),
    Reply(19, "Recipe Rename Request", "Recipe Rename Acknowledge", kAck),
    LogOnly(20, "Recipe Rename Acknowledge"),
    Reply(21, "Recipe Action Request", "Recipe Action Acknowledge", kAck),
    LogOnly(22, "Recipe Action Acknowledge"),
    Reply(23, "Recipe Descriptor Request", "Recipe Descriptor Data", kEmptyList),
    LogOnly(24, "Recipe Descriptor Data"),
    Reply(25, "Recipe Parameter Update Request", "Recipe Parameter Update Acknowledge", kAck),
    LogOnly(26, "Recipe Parameter Update Acknowledge"),
    Reply(27, "Recipe Download Request", "Recipe Download Acknowledge", kAck),
    LogOnly(28, "Recipe Download Acknowledge"),
    Reply(29, "Recipe Verify Request", "Recipe Verify Acknowledge", kAck),
    LogOnly(30, "Recipe Verify Acknowledge"),
    Reply(31, "Recipe Unload Request", "Recipe Unload Data", kEmptyList),
    LogOnly(32, "Recipe Unload Data"),
    Reply(33, "Recipe Select Request", "Recipe Select Acknowledge", kAck),
    LogOnly(34, "Recipe Select Acknowledge"),
    Reply(35, "Recipe Delete Request", "Recipe Delete Acknowledge", kAck),
    LogOnly(36, "Recipe Delete Acknowledge"),
    Reply(37, "DRNS Segment Approve Action Request", "DRNS Segment Approve Action Acknowledge", kAck),
    LogOnly(38, "DRNS Segment Approve Action Acknowledge"),
    Reply(39, "DRNS Recorder Segment Request", "DRNS Recorder Segment Acknowledge", kAck),
    LogOnly(40, "DRNS Recorder Segment Acknowledge"),
    Reply(41, "DRNS Recorder Modification Request", "DRNS Recorder Modification Acknowledge", kAck),
    LogOnly(42, "DRNS Recorder Modification Acknowledge"),
    Reply(43, "DRNS Get Change Request", "DRNS Get Change Acknowledge", kEmptyList),
    LogOnly(44, "DRNS Get Change Acknowledge"),
    Reply(45, "DRNS Manager Segment Approval Request", "DRNS Manager Segment Approval Acknowledge", kAck),
    LogOnly(46, "DRNS Manager Segment Approval Acknowledge"),
    Reply(47, "DRNS Manager Rebuild Request", "DRNS Manager Rebuild Acknowledge", kAck),
    LogOnly(48, "DRNS Manager Rebuild Acknowledge"),
    Reply(49, "Large Recipe Download Request", "Large Recipe Download Acknowledge", kAck),
    LogOnly(50, "Large Recipe Download Acknowledge"),
    Reply(51, "Large Recipe Upload Request", "Large Recipe Upload Acknowledge", kAck),
    LogOnly(52, "Large Recipe Upload Acknowledge"),
    Reply(53, "Recipe Verification Send", "Recipe Verification Acknowledge", kHeaderOnly),
    LogOnly(54, "Recipe Verification Acknowledge"),
};

}  // namespace

// The stream number is given only here; rows carry just the function number, so a row pasted from
// another stream's table would compile unnoticed.
const StreamReplies kStream15Replies{15, ErrorTexts::kResponse, kRows};

// The unnamed byte is not passed on. Both spans are views and nothing is copied here, so the
// caller's buffers must stay alive until the call returns. systemBytes has a fixed extent of 4,
// which a span of run-time length does not convert to implicitly.
void HandlerS15(Connection& conn, std::uint16_t sessionID, std::uint8_t, std::uint8_t function,
                std::span<const std::uint8_t, 4> systemBytes, std::span<const std::uint8_t> secs2Data) {
  RespondByTable(conn, kStream15Replies, sessionID, function, systemBytes, secs2Data);
}

}  // namespace vorn::hsms
