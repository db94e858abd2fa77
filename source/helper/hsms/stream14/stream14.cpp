#include "helper/hsms/stream14/stream14.hpp"

#include <array>
#include <string_view>

namespace vorn::hsms {
namespace {

using namespace std::literals;

// L,2 {L,1 {B[2] 0x01 0x00}, L,2 {B 0x00, B[2] 0x01 0x00}}
constexpr auto kAttributeData = "\x01\x02\x01\x01\x21\x02\x01\x00\x01\x02\x21\x01\x00\x21\x02\x01\x00"sv;
// L,3 {A "", B[2] 0x01 0x00, L,2 {B 0x00, B[2] 0x01 0x00}}
constexpr auto kCreateObjectData = "\x01\x03\x41\x00\x21\x02\x01\x00\x01\x02\x21\x01\x00\x21\x02\x01\x00"sv;
// L,2 {B[2] 0x01 0x00, L,2 {B 0x00, B[2] 0x01 0x00}}
constexpr auto kObjectData = "\x01\x02\x21\x02\x01\x00\x01\x02\x21\x01\x00\x21\x02\x01\x00"sv;
// L,3 {U4 12345, B[2] 0x01 0x00, L,2 {B 0x00, B[2] 0x01 0x00}}
constexpr auto kAttachData = "\x01\x03\xB1\x04\x00\x00\x30\x39\x21\x02\x01\x00\x01\x02\x21\x01\x00\x21\x02\x01\x00"sv;
// L,4 {B 0x00, U4 0, B[2] 0x01 0x00, L,2 {B 0x00, B[2] 0x01 0x00}}
constexpr auto kGenericServiceAck =
    "\x01\x04\x21\x01\x00\xB1\x04\x00\x00\x00\x00\x21\x02\x01\x00\x01\x02\x21\x01\x00\x21\x02\x01\x00"sv;
constexpr auto kAck = "\x21\x01\x00"sv;  // B 0x00

constexpr std::array kRows{
    Reply(1, "Get Attribute Request", "Get Attribute Response", kAttributeData),
    LogOnly(2, "Get Attribute Response"),
    Reply(3, "Set Attribute Request", "Set Attribute Response", kAttributeData),
    LogOnly(4, "Set Attribute Response"),
    Reply(5, "Get Object Request", "Get Object Response", kAttributeData),
    LogOnly(6, "Get Object Response"),
    Reply(7, "Set Object Request", "Set Object Response", kAttributeData),
    LogOnly(8, "Set Object Response"),
    Reply(9, "Create Object Request", "Create Object Response", kCreateObjectData),
    LogOnly(10, "Create Object Response"),
    Reply(11, "Delete Object Request", "Delete Object Response", kObjectData),
    LogOnly(12, "Delete Object Response"),
    Reply(13, "Object Attach Request", "Object Attach Acknowledge", kAttachData),
    LogOnly(14, "Object Attach Acknowledge"),
    Reply(15, "Attached Object Action Request", "Attached Object Action Acknowledge", kObjectData),
    LogOnly(16, "Attached Object Action Acknowledge"),
    Reply(17, "Supervised Object Action Request", "Supervised Object Action Acknowledge", kObjectData),
    LogOnly(18, "Supervised Object Action Acknowledge"),
    Reply(19, "Generic Service Request", "Generic Service Acknowledge", kGenericServiceAck),
    LogOnly(20, "Generic Service Acknowledge"),
    Reply(21, "Generic Service Completion", "Generic Service Completion Acknowledge", kAck),
    LogOnly(22, "Generic Service Completion Acknowledge"),
    Reply(23, "Multi-block Generic Service Inquire", "Multi-block Generic Service Grant", kAck),
    LogOnly(24, "Multi-block Generic Service Grant"),
    Reply(25, "Service Name Request", "Service Name Data", kObjectData),
    LogOnly(26, "Service Name Data"),
    Reply(27, "Service Parameter Name Request", "Service Parameter Name Data", kObjectData),
    LogOnly(28, "Service Parameter Name Data"),
};

}  // namespace

const StreamReplies kStream14Replies{14, ErrorTexts::kResponse, kRows};

void HandlerS14(Connection& conn, std::uint16_t sessionID, std::uint8_t, std::uint8_t function,
                std::span<const std::uint8_t, 4> systemBytes, std::span<const std::uint8_t> secs2Data) {
  RespondByTable(conn, kStream14Replies, sessionID, function, systemBytes, secs2Data);
}

}  // namespace vorn::hsms
