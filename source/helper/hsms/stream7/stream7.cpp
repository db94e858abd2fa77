/*
 * Supplies the default answers for stream 7, the process program messages. The rows run from
 * function 1 to 44, where an odd number is a Reply row with its canned body and the even number
 * after it is a LogOnly row. The bodies are complete SECS-II items written out as bytes, so
 * nothing is encoded when a message arrives. HandlerS7 passes the table and the message to
 * RespondByTable, which does the work for this stream as it does for the others.
 */
#include "helper/hsms/stream7/stream7.hpp"

#include <array>
#include <string_view>

namespace vorn::hsms {
namespace {

using namespace std::literals;

// Texts in the bodies below are written as hex escapes throughout. A hex escape takes in as many
// hex digits as follow it, so a length byte directly before plain letters, as in "\x0ADEFAULT",
// would swallow the D, E, F and A as well.
constexpr auto kAck = "\x21\x01\x00"sv;    // B 0x00
// The second byte of a list is the number of its direct items, while that of a binary is its
// number of bytes. Both must be corrected by hand when a body changes. In kProgramData the list
// says 2, "DEFAULT_PP" says 0x0A for 10 characters and "DEFAULT_BODY" says 0x0C for 12, which
// makes 2 + 2 + 10 + 2 + 12 = 28 bytes in total.
constexpr auto kEmptyList = "\x01\x00"sv;  // L,0
constexpr auto kHeaderOnly = ""sv;         // no body: a header-only reply
// L,2 {B "DEFAULT_PP", B "DEFAULT_BODY"}
constexpr auto kProgramData =
    "\x01\x02\x21\x0A\x44\x45\x46\x41\x55\x4C\x54\x5F\x50\x50\x21\x0C\x44\x45\x46\x41\x55\x4C\x54\x5F"
    "\x42\x4F\x44\x59"sv;
// L,2 {B "DEFAULT_PP", B "DEFAULT_MID"}
constexpr auto kProgramIdData =
    "\x01\x02\x21\x0A\x44\x45\x46\x41\x55\x4C\x54\x5F\x50\x50\x21\x0B\x44\x45\x46\x41\x55\x4C\x54\x5F"
    "\x4D\x49\x44"sv;
// L,2 {B "DEFAULT_PP1", B "DEFAULT_PP2"}
constexpr auto kCurrentPrograms =
    "\x01\x02\x21\x0B\x44\x45\x46\x41\x55\x4C\x54\x5F\x50\x50\x31\x21\x0B\x44\x45\x46\x41\x55\x4C\x54"
    "\x5F\x50\x50\x32"sv;
// L,5 {B "MODEL", B "1.0", U4 100, U4 1024, L,0}
constexpr auto kCapabilities =
    "\x01\x05\x21\x05\x4D\x4F\x44\x45\x4C\x21\x03\x31\x2E\x30\xB1\x04\x00\x00\x00\x64\xB1\x04\x00\x00"
    "\x04\x00\x01\x00"sv;
// L,4 {B "DEFAULT_PP", B "MODEL", B "1.0", L,0}
constexpr auto kFormattedProgram =
    "\x01\x04\x21\x0A\x44\x45\x46\x41\x55\x4C\x54\x5F\x50\x50\x21\x05\x4D\x4F\x44\x45\x4C\x21\x03\x31"
    "\x2E\x30\x01\x00"sv;
// L,3 {B "DEFAULT_PP", U4 1024, U4 512}
constexpr auto kAvailability =
    "\x01\x03\x21\x0A\x44\x45\x46\x41\x55\x4C\x54\x5F\x50\x50\xB1\x04\x00\x00\x04\x00\xB1\x04\x00\x00"
    "\x02\x00"sv;
// L,3 {B "DEFAULT_MID", B "DEFAULT_PP", B "DEFAULT_BODY"}
constexpr auto kProgramForMid =
    "\x01\x03\x21\x0B\x44\x45\x46\x41\x55\x4C\x54\x5F\x4D\x49\x44\x21\x0A\x44\x45\x46\x41\x55\x4C\x54"
    "\x5F\x50\x50\x21\x0C\x44\x45\x46\x41\x55\x4C\x54\x5F\x42\x4F\x44\x59"sv;

// A request and its answer take two rows, for example 5 with kProgramData and 6 without a body.
// The even rows give names to answers that arrive here from the other side. The bodies are views
// of string literals, which live as long as the program, so the rows can keep them without
// copying.
constexpr std::array kRows{
    Reply(1, "Process Program Load Inquire", "Process Program Load Grant", kAck),
    LogOnly(2, "Process Program Load Grant"),
    Reply(3, "Process Program Send", "Process Program Send Response", kAck),
    LogOnly(4, "Process Program Acknowledge"),
    Reply(5, "Process Program Request", "Process Program Data", kProgramData),
    LogOnly(6, "Process Program Data"),
    Reply(7, "Process Program ID Request", "Process Program ID Data", kProgramIdData),
    LogOnly(8, "Process Program ID Data"),
    Reply(9, "Matl/Process Matrix Request", "Matl/Process Matrix Data", kEmptyList),
    LogOnly(10, "Matl/Process Matrix Data"),
    Reply(11, "Matl/Process Matrix Update Send", "Matl/Process Matrix Update Ack", kAck),
    LogOnly(12, "Matl/Process Matrix Update Ack"),
    Reply(13, "Matl/Process Matrix Delete Entry Send", "Delete Matl/Process Matrix Entry Acknowledge", kAck),
    LogOnly(14, "Delete Matl/Process Matrix Entry Acknowledge"),
    Reply(15, "Matrix Mode Select Send", "Matrix Mode Select Ack", kAck),
    LogOnly(16, "Matrix Mode Select Ack"),
    Reply(17, "Delete Process Program Send", "Delete Process Program Response", kAck),
    LogOnly(18, "Delete Process Program Acknowledge"),
    Reply(19, "Current Process Program Dir Request", "Current Process Program Data", kCurrentPrograms),
    LogOnly(20, "Current Process Program Data"),
    Reply(21, "Process Capabilities Request", "Process Capabilities Data", kCapabilities),
    LogOnly(22, "Process Capabilities Data"),
    Reply(23, "Formatted Process Program Send", "Formatted Process Program Acknowledge", kAck),
    LogOnly(24, "Formatted Process Program Acknowledge"),
    Reply(25, "Formatted Process Program Request", "Formatted Process Program Data", kFormattedProgram),
    LogOnly(26, "Formatted Process Program Data"),
    Reply(27, "Process Program Verification Send", "Process Program Verification Acknowledge", kHeaderOnly),
    LogOnly(28, "Process Program Verification Acknowledge"),
    Reply(29, "Process Program Verification Inquire", "Process Program Verification Grant", kAck),
    LogOnly(30, "Process Program Verification Grant"),
    Reply(31, "Verification Request Send", "Verification Request Acknowledge", kAck),
    LogOnly(32, "Verification Request Acknowledge"),
    Reply(33, "Process Program Available Request", "Process Program Availability Data", kAvailability),
    LogOnly(34, "Process Program Availability Data"),
    Reply(35, "Process Program for MID Request", "Process Program for MID Data", kProgramForMid),
    LogOnly(36, "Process Program for MID Data"),
    Reply(37, "Large PP Send", "Large PP Send Ack", kAck),
    LogOnly(38, "Large PP Send Ack"),
    Reply(39, "Large Formatted PP Send", "Large Formatted PP Ack", kAck),
    LogOnly(40, "Large Formatted PP Ack"),
    Reply(41, "Large PP Req", "Large PP Req Ack", kAck),
    LogOnly(42, "Large PP Req Ack"),
    Reply(43, "Large Formatted PP Req", "Large Formatted PP Req Ack", kAck),
    LogOnly(44, "Large Formatted PP Req Ack"),
};

}  // namespace

// The number 7 must agree with the stream this table is used for, since the rows hold function
// numbers and no stream.
const StreamReplies kStream7Replies{7, ErrorTexts::kResponse, kRows};

// The parameters lack the stream number that a StreamDispatcher takes, so this function cannot be
// put into a StreamDispatchTable directly; an adapter has to drop that argument. The system bytes
// are a span of fixed size, so a caller must supply exactly four.
void HandlerS7(Connection& conn, std::uint16_t sessionID, std::uint8_t function,
               std::span<const std::uint8_t, 4> systemBytes, std::span<const std::uint8_t> secs2Data) {
  RespondByTable(conn, kStream7Replies, sessionID, function, systemBytes, secs2Data);
}

}  // namespace vorn::hsms
