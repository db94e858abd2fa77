#include "helper/hsms/stream18/stream18.hpp"

#include <array>
#include <string_view>

namespace vorn::hsms {
namespace {

using namespace std::literals;

// L,4 {A "TARGET001", B 0x00, L,0, L,1 {A "Status OK"}}
constexpr auto kReadAttributeData =
    "\x01\x04\x41\x09\x54\x41\x52\x47\x45\x54\x30\x30\x31\x21\x01\x00\x01\x00\x01\x01\x41\x09\x53\x74"
    "\x61\x74\x75\x73\x20\x4F\x4B"sv;
// L,3 {A "TARGET001", B 0x00, L,1 {A "Write OK"}}
constexpr auto kWriteAck =
    "\x01\x03\x41\x09\x54\x41\x52\x47\x45\x54\x30\x30\x31\x21\x01\x00\x01\x01\x41\x08\x57\x72\x69\x74"
    "\x65\x20\x4F\x4B"sv;
// L,4 {A "TARGET001", B 0x00, B[3] 0x01 0x02 0x03, L,1 {A "Read OK"}}
constexpr auto kReadData =
    "\x01\x04\x41\x09\x54\x41\x52\x47\x45\x54\x30\x30\x31\x21\x01\x00\x21\x03\x01\x02\x03\x01\x01\x41"
    "\x07\x52\x65\x61\x64\x20\x4F\x4B"sv;
// L,4 {A "TARGET001", B 0x00, A "MID001", L,1 {A "ID Read OK"}}
constexpr auto kReadIdData =
    "\x01\x04\x41\x09\x54\x41\x52\x47\x45\x54\x30\x30\x31\x21\x01\x00\x41\x06\x4D\x49\x44\x30\x30\x31"
    "\x01\x01\x41\x0A\x49\x44\x20\x52\x65\x61\x64\x20\x4F\x4B"sv;
// L,3 {A "TARGET001", B 0x00, L,1 {A "ID Write OK"}}
constexpr auto kWriteIdAck =
    "\x01\x03\x41\x09\x54\x41\x52\x47\x45\x54\x30\x30\x31\x21\x01\x00\x01\x01\x41\x0B\x49\x44\x20\x57"
    "\x72\x69\x74\x65\x20\x4F\x4B"sv;
// L,3 {A "TARGET001", B 0x00, L,1 {A "Command OK"}}
constexpr auto kCommandAck =
    "\x01\x03\x41\x09\x54\x41\x52\x47\x45\x54\x30\x30\x31\x21\x01\x00\x01\x01\x41\x0A\x43\x6F\x6D\x6D"
    "\x61\x6E\x64\x20\x4F\x4B"sv;
// L,5 {A "TARGET001", B 0x00, A "MID001", L,1 {A "2D Code OK"}, L,1 {A "CONDITION1"}}
constexpr auto kCodeConditionData =
    "\x01\x05\x41\x09\x54\x41\x52\x47\x45\x54\x30\x30\x31\x21\x01\x00\x41\x06\x4D\x49\x44\x30\x30\x31"
    "\x01\x01\x41\x0A\x32\x44\x20\x43\x6F\x64\x65\x20\x4F\x4B\x01\x01\x41\x0A\x43\x4F\x4E\x44\x49\x54"
    "\x49\x4F\x4E\x31"sv;

constexpr std::array kRows{
    Reply(1, "Read Attribute Request", "Read Attribute Data", kReadAttributeData),
    LogOnly(2, "Read Attribute Data"),
    Reply(3, "Write Attribute Request", "Write Attribute Acknowledge", kWriteAck),
    LogOnly(4, "Write Attribute Acknowledge"),
    Reply(5, "Read Request", "Read Data", kReadData),
    LogOnly(6, "Read Data"),
    Reply(7, "Write Data Request", "Write Data Acknowledge", kWriteAck),
    LogOnly(8, "Write Data Acknowledge"),
    Reply(9, "Read ID Request", "Read ID Data", kReadIdData),
    LogOnly(10, "Read ID Data"),
    Reply(11, "Write ID Request", "Write ID Acknowledge", kWriteIdAck),
    LogOnly(12, "Write ID Acknowledge"),
    Reply(13, "Subsystem Command", "Subsystem Command Acknowledge", kCommandAck),
    LogOnly(14, "Subsystem Command Acknowledge"),
    Reply(15, "Read 2D Code Condition Request", "Read 2D Code Condition Data", kCodeConditionData),
    LogOnly(16, "Read 2D Code Condition Data"),
};

}  // namespace

const StreamReplies kStream18Replies{18, ErrorTexts::kMessage, kRows};

void HandlerS18(Connection& conn, std::uint16_t sessionID, std::uint8_t, std::uint8_t function,
                std::span<const std::uint8_t, 4> systemBytes, std::span<const std::uint8_t> secs2Data) {
  RespondByTable(conn, kStream18Replies, sessionID, function, systemBytes, secs2Data);
}

}  // namespace vorn::hsms
