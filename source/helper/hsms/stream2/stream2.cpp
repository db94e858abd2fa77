/*
 * Provides the default answers for stream 2, equipment control and diagnostics, as one constant
 * table. Odd functions 1 to 63 are requests paired with the name and body of their reply, and even
 * functions 2 to 64 are the replies themselves, listed by name only. Acknowledgements and empty
 * lists cover nearly all requests; the clock and loopback requests name a ReplyBody kind instead
 * of bytes. HandlerS2 passes the table and the message to RespondByTable and stores nothing, so
 * constants, reports or event links sent by a host are not kept here and cannot show up in later
 * answers.
 */
#include "helper/hsms/stream2/stream2.hpp"

#include <array>
#include <string_view>

namespace vorn::hsms {
namespace {

using namespace std::literals;

// A list with zero items still takes two bytes, the format and the count. The reply therefore has
// a body that a host can parse as an empty result, which is not the same as sending a header
// alone.
constexpr auto kEmptyList = "\x01\x00"sv;                      // L,0
// Binary item of one byte. The literal needs its sv suffix because the value is a zero byte, which
// would end an ordinary C string after two of the three bytes.
constexpr auto kAck = "\x21\x01\x00"sv;                        // B 0x00
// Two items: the acknowledge code, then an empty list where details on single parameters would go.
// The outer count is 2 although five bytes follow it, since lists count direct items.
constexpr auto kHostCommandAck = "\x01\x02\x21\x01\x00\x01\x00"sv;  // L,2 {B 0x00, L,0}

// Function 17 uses kLocalClock and function 25 uses kEcho because neither body can be a constant:
// the time differs on each request, and a loopback has to return the bytes just received. When
// adding a request, add its even partner too and keep the reply name the same in both rows, as the
// pairs do now.
constexpr std::array kRows{
    Reply(1, "Service Program Load Inquire", "Service Program Load Grant", kAck),
    LogOnly(2, "Service Program Load Grant"),
    Reply(3, "Service Program Send", "Service Program Send Acknowledge", kAck),
    LogOnly(4, "Service Program Send Acknowledge"),
    Reply(5, "Service Program Load Request", "Service Program Load Data", kEmptyList),
    LogOnly(6, "Service Program Load Data"),
    Reply(7, "Service Program Run Send", "Service Program Run Acknowledge", kAck),
    LogOnly(8, "Service Program Run Acknowledge"),
    Reply(9, "Service Program Results Request", "Service Program Results Data", kEmptyList),
    LogOnly(10, "Service Program Results Data"),
    Reply(11, "Service Program Directory Request", "Service Program Directory Data", kEmptyList),
    LogOnly(12, "Service Program Directory Data"),
    Reply(13, "Equipment Constant Request", "Equipment Constant Data", kEmptyList),
    LogOnly(14, "Equipment Constant Data"),
    Reply(15, "New Equipment Constant Send", "New Equipment Constant Ack", kAck),
    LogOnly(16, "New Equipment Constant Ack"),
    Reply(17, "Date and Time Request", "Date and Time Data", ReplyBody::kLocalClock),
    LogOnly(18, "Date and Time Data"),
    Reply(19, "Reset/Initialize Send", "Reset Acknowledge", kAck),
    LogOnly(20, "Reset Acknowledge"),
    Reply(21, "Remote Command Send", "Remote Command Acknowledge", kAck),
    LogOnly(22, "Remote Command Acknowledge"),
    Reply(23, "Trace Initialize Send", "Trace Initialize Acknowledge", kAck),
    LogOnly(24, "Trace Initialize Acknowledge"),
    Reply(25, "Loopback Diagnostic Request", "Loopback Diagnostic Data", ReplyBody::kEcho),
    LogOnly(26, "Loopback Diagnostic Data"),
    Reply(27, "Initiate Processing Request", "Initiate Processing Acknowledge", kAck),
    LogOnly(28, "Initiate Processing Acknowledge"),
    Reply(29, "Equipment Constant Namelist Request", "Equipment Constant Namelist", kEmptyList),
    LogOnly(30, "Equipment Constant Namelist"),
    Reply(31, "Date and Time Set Request", "Date and Time Set Acknowledge", kAck),
    LogOnly(32, "Date and Time Set Acknowledge"),
    Reply(33, "Define Report", "Define Report Acknowledge", kAck),
    LogOnly(34, "Define Report Acknowledge"),
    Reply(35, "Link Event Report", "Link Event Report Acknowledge", kAck),
    LogOnly(36, "Link Event Report Acknowledge"),
    Reply(37, "Enable/Disable Event Report", "Enable/Disable Event Report Acknowledge", kAck),
    LogOnly(38, "Enable/Disable Event Report Acknowledge"),
    Reply(39, "Multi-block Inquire", "Multi-block Grant", kAck),
    LogOnly(40, "Multi-block Grant"),
    Reply(41, "Host Command Send", "Host Command Acknowledge", kHostCommandAck),
    LogOnly(42, "Host Command Acknowledge"),
    Reply(43, "Configure Spooling", "Configure Spooling Acknowledge", kAck),
    LogOnly(44, "Configure Spooling Acknowledge"),
    Reply(45, "Define Variable Limit Attributes", "Define Variable Limit Attributes Acknowledge", kAck),
    LogOnly(46, "Define Variable Limit Attributes Acknowledge"),
    Reply(47, "Variable Limit Attribute Request", "Variable Limit Attribute Send", kEmptyList),
    LogOnly(48, "Variable Limit Attribute Send"),
    Reply(49, "Enhanced Remote Command", "Enhanced Remote Command Acknowledge", kAck),
    LogOnly(50, "Enhanced Remote Command Acknowledge"),
    Reply(51, "Request Report Identifiers", "Return Report Identifiers", kEmptyList),
    LogOnly(52, "Return Report Identifiers"),
    Reply(53, "Request Report Definitions", "Return Report Definitions", kEmptyList),
    LogOnly(54, "Return Report Definitions"),
    Reply(55, "Request Event Report Links", "Return Event Report Links", kEmptyList),
    LogOnly(56, "Return Event Report Links"),
    Reply(57, "Request Enabled Events", "Return Enabled Events", kEmptyList),
    LogOnly(58, "Return Enabled Events"),
    Reply(59, "Request Spool Streams and Functions", "Return Spool Streams and Functions", kEmptyList),
    LogOnly(60, "Return Spool Streams and Functions"),
    Reply(61, "Request Trace Identifiers", "Return Trace Identifiers", kEmptyList),
    LogOnly(62, "Return Trace Identifiers"),
    Reply(63, "Request Trace Definitions", "Return Trace Definitions", kEmptyList),
    LogOnly(64, "Return Trace Definitions"),
};

}  // namespace

// The header declares this object extern, which gives it external linkage; a const at namespace
// scope would otherwise be private to this file.
const StreamReplies kStream2Replies{2, ErrorTexts::kResponse, kRows};

void HandlerS2(Connection& conn, std::uint16_t sessionID, std::uint8_t, std::uint8_t function,
               std::span<const std::uint8_t, 4> systemBytes, std::span<const std::uint8_t> secs2Data) {
  // The stream number comes from the table, which is why the third parameter has no name.
  RespondByTable(conn, kStream2Replies, sessionID, function, systemBytes, secs2Data);
}

}  // namespace vorn::hsms
