#include "helper/hsms/stream19/stream19.hpp"

#include <array>
#include <string_view>

namespace vorn::hsms {
namespace {

using namespace std::literals;

constexpr auto kAck = "\x21\x01\x00"sv;  // B 0x00
constexpr auto kHeaderOnly = ""sv;       // no body: a header-only reply
// L,3 {B 0x00, A "Directory OK", L,0}
constexpr auto kDirectoryData =
    "\x01\x03\x21\x01\x00\x41\x0C\x44\x69\x72\x65\x63\x74\x6F\x72\x79\x20\x4F\x4B\x01\x00"sv;
// L,1 {L,3 {A "UID001", B 0x00, A "Delete OK"}}
constexpr auto kDeleteAck =
    "\x01\x01\x01\x03\x41\x06\x55\x49\x44\x30\x30\x31\x21\x01\x00\x41\x09\x44\x65\x6C\x65\x74\x65\x20"
    "\x4F\x4B"sv;
// L,2 {A "TCID001", L,1 {L,3 {A "UID001", U1 0, A "Header OK"}}}
constexpr auto kHeaderData =
    "\x01\x02\x41\x07\x54\x43\x49\x44\x30\x30\x31\x01\x01\x01\x03\x41\x06\x55\x49\x44\x30\x30\x31\xA5"
    "\x01\x00\x41\x09\x48\x65\x61\x64\x65\x72\x20\x4F\x4B"sv;
// L,2 {A "TCID002", L,1 {L,3 {A "UID001", U1 0, A "Transfer Ready"}}}
constexpr auto kTransferReply =
    "\x01\x02\x41\x07\x54\x43\x49\x44\x30\x30\x32\x01\x01\x01\x03\x41\x06\x55\x49\x44\x30\x30\x31\xA5"
    "\x01\x00\x41\x0E\x54\x72\x61\x6E\x73\x66\x65\x72\x20\x52\x65\x61\x64\x79"sv;
// L,3 {A "TCID003", U1 0, A "Permission Granted"}
constexpr auto kInitiateTransferReply =
    "\x01\x03\x41\x07\x54\x43\x49\x44\x30\x30\x33\xA5\x01\x00\x41\x12\x50\x65\x72\x6D\x69\x73\x73\x69"
    "\x6F\x6E\x20\x47\x72\x61\x6E\x74\x65\x64"sv;
// L,2 {L,0, L,1 {L,3 {A "UID001", U1 0, A "Resolution OK"}}}
constexpr auto kResolutionData =
    "\x01\x02\x01\x00\x01\x01\x01\x03\x41\x06\x55\x49\x44\x30\x30\x31\xA5\x01\x00\x41\x0D\x52\x65\x73"
    "\x6F\x6C\x75\x74\x69\x6F\x6E\x20\x4F\x4B"sv;
// L,2 {BOOLEAN true, L,1 {L,3 {A "UID001", U1 0, A "Verification OK"}}}
constexpr auto kVerificationResult =
    "\x01\x02\x25\x01\x01\x01\x01\x01\x03\x41\x06\x55\x49\x44\x30\x30\x31\xA5\x01\x00\x41\x0F\x56\x65"
    "\x72\x69\x66\x69\x63\x61\x74\x69\x6F\x6E\x20\x4F\x4B"sv;

constexpr std::array kRows{
    Reply(1, "Request Process Definition Element Directory", "PDE Directory Data", kDirectoryData),
    LogOnly(2, "PDE Directory Data"),
    Reply(3, "PDE Delete Request", "PDE Delete Acknowledge", kDeleteAck),
    LogOnly(4, "PDE Delete Acknowledge"),
    Reply(5, "PDE Header Data Request", "PDE Header Data Reply", kHeaderData),
    LogOnly(6, "PDE Header Data Reply"),
    Reply(7, "Request Transfer of PDEs via Stream 13", "PDE Transfer Reply", kTransferReply),
    LogOnly(8, "PDE Transfer Reply"),
    Reply(9, "Request to Send PDE", "Initiate PDE Transfer Reply", kInitiateTransferReply),
    LogOnly(10, "Initiate PDE Transfer Reply"),
    Reply(11, "Send PDE", "Send PDE Acknowledge", kHeaderOnly),
    LogOnly(12, "Send PDE Acknowledge"),
    Reply(13, "TransferContainer Report", "TransferContainer Report Acknowledge", kHeaderOnly),
    LogOnly(14, "TransferContainer Report Acknowledge"),
    Reply(15, "Request PDE Resolution", "PDE Resolution Data", kResolutionData),
    LogOnly(16, "PDE Resolution Data"),
    Reply(17, "Verify PDE Request", "PDE Verification Result", kVerificationResult),
    LogOnly(18, "PDE Verification Result"),
    Reply(19, "S19 Multi-block Inquire", "S19 Multi-block Grant", kAck),
    LogOnly(20, "S19 Multi-block Grant"),
};

}  // namespace

const StreamReplies kStream19Replies{19, ErrorTexts::kMessage, kRows};

void HandlerS19(Connection& conn, std::uint16_t sessionID, std::uint8_t, std::uint8_t function,
                std::span<const std::uint8_t, 4> systemBytes, std::span<const std::uint8_t> secs2Data) {
  RespondByTable(conn, kStream19Replies, sessionID, function, systemBytes, secs2Data);
}

}  // namespace vorn::hsms
