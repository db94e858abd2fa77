#include "helper/hsms/stream12/stream12.hpp"

#include <array>
#include <string_view>

namespace vorn::hsms {
namespace {

using namespace std::literals;

constexpr auto kAck = "\x21\x01\x00"sv;  // B 0x00
// L,15 {B "MID", B "IDTYP", B "FNLOC", B "ORLOC", B "RPSEL", L,1 {B "REFP1"}, B "DUTMS", B "XDIES", B "YDIES",
//   B "ROWCT", B "COLCT", B "PRDCT", B "BCEQU", B "NULBC", B "MLCL"}
constexpr auto kMapSetupData =
    "\x01\x0F\x21\x03\x4D\x49\x44\x21\x05\x49\x44\x54\x59\x50\x21\x05\x46\x4E\x4C\x4F\x43\x21\x05\x4F"
    "\x52\x4C\x4F\x43\x21\x05\x52\x50\x53\x45\x4C\x01\x01\x21\x05\x52\x45\x46\x50\x31\x21\x05\x44\x55"
    "\x54\x4D\x53\x21\x05\x58\x44\x49\x45\x53\x21\x05\x59\x44\x49\x45\x53\x21\x05\x52\x4F\x57\x43\x54"
    "\x21\x05\x43\x4F\x4C\x43\x54\x21\x05\x50\x52\x44\x43\x54\x21\x05\x42\x43\x45\x51\x55\x21\x05\x4E"
    "\x55\x4C\x42\x43\x21\x04\x4D\x4C\x43\x4C"sv;
// L,3 {B "MID", B "IDTYP", L,1 {L,2 {B "RSINF1", B "BINLT1"}}}
constexpr auto kMapDataType1 =
    "\x01\x03\x21\x03\x4D\x49\x44\x21\x05\x49\x44\x54\x59\x50\x01\x01\x01\x02\x21\x06\x52\x53\x49\x4E"
    "\x46\x31\x21\x06\x42\x49\x4E\x4C\x54\x31"sv;
// L,4 {B "MID", B "IDTYP", B "STRP", B "BINLT"}
constexpr auto kMapDataType2 =
    "\x01\x04\x21\x03\x4D\x49\x44\x21\x05\x49\x44\x54\x59\x50\x21\x04\x53\x54\x52\x50\x21\x05\x42\x49"
    "\x4E\x4C\x54"sv;
// L,3 {B "MID", B "IDTYP", L,1 {L,2 {B "XYPOS1", B "BINLT1"}}}
constexpr auto kMapDataType3 =
    "\x01\x03\x21\x03\x4D\x49\x44\x21\x05\x49\x44\x54\x59\x50\x01\x01\x01\x02\x21\x06\x58\x59\x50\x4F"
    "\x53\x31\x21\x06\x42\x49\x4E\x4C\x54\x31"sv;

constexpr std::array kRows{
    Reply(1, "Map Setup Data Send", "Map Setup Data Acknowledge", kAck),
    LogOnly(2, "Map Setup Data Acknowledge"),
    Reply(3, "Map Setup Data Request", "Map Setup Data", kMapSetupData),
    LogOnly(4, "Map Setup Data"),
    Reply(5, "Map Transmit Inquire", "Map Transmit Grant", kAck),
    LogOnly(6, "Map Transmit Grant"),
    Reply(7, "Map Data Send Type 1", "Map Data Ack Type 1", kAck),
    LogOnly(8, "Map Data Ack Type 1"),
    Reply(9, "Map Data Send Type 2", "Map Data Ack Type 2", kAck),
    LogOnly(10, "Map Data Ack Type 2"),
    Reply(11, "Map Data Send Type 3", "Map Data Ack Type 3", kAck),
    LogOnly(12, "Map Data Ack Type 3"),
    Reply(13, "Map Data Request Type 1", "Map Data Type 1", kMapDataType1),
    LogOnly(14, "Map Data Type 1"),
    Reply(15, "Map Data Request Type 2", "Map Data Type 2", kMapDataType2),
    LogOnly(16, "Map Data Type 2"),
    Reply(17, "Map Data Request Type 3", "Map Data Type 3", kMapDataType3),
    LogOnly(18, "Map Data Type 3"),
    Reply(19, "Map Error Report Send", "Map Error Report Acknowledge", kAck),
    LogOnly(20, "Map Error Report Acknowledge"),
};

}  // namespace

const StreamReplies kStream12Replies{12, ErrorTexts::kResponse, kRows};

void HandlerS12(Connection& conn, std::uint16_t sessionID, std::uint8_t function,
                std::span<const std::uint8_t, 4> systemBytes, std::span<const std::uint8_t> secs2Data) {
  RespondByTable(conn, kStream12Replies, sessionID, function, systemBytes, secs2Data);
}

}  // namespace vorn::hsms
