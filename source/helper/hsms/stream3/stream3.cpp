/*
 * Gives stream 3, the material and carrier messages, its default answers. A message passes from
 * HandlerS3 to RespondByTable together with kStream3Replies, whose rows link odd functions 1 to 35
 * to a reply name and one of five constant bodies, and list the even functions by name. The
 * answers do not depend on the material, port or carrier named in the request, because no row
 * refers to the request data.
 */
#include "helper/hsms/stream3/stream3.hpp"

#include <array>
#include <string_view>

namespace vorn::hsms {
namespace {

using namespace std::literals;

// The empty text is an item too: 0x41 0x00 has to stay, or the list would hold one item while its
// count says 2.
constexpr auto kEmptyTextAndList = "\x01\x02\x41\x00\x01\x00"sv;                 // L,2 {A "", L,0}
constexpr auto kAck = "\x21\x01\x00"sv;                                          // B 0x00
// Nine bytes: two for the list header, two for each empty text and three for the BOOLEAN.
constexpr auto kMatlIdAck = "\x01\x03\x41\x00\x25\x01\x00\x41\x00"sv;            // L,3 {A "", BOOLEAN false, A ""}
// Shared by nine carrier, port, pod and reticle requests, so editing these bytes changes all of
// their answers at once. A request that needs its own result should get its own constant.
constexpr auto kCarrierAck = "\x01\x02\x25\x01\x00\x01\x00"sv;                   // L,2 {BOOLEAN false, L,0}
// The last seven bytes equal kCarrierAck, nested here behind an empty text. The copy is written
// out, so a change to one does not reach the other.
constexpr auto kTagReadData = "\x01\x02\x41\x00\x01\x02\x25\x01\x00\x01\x00"sv;  // L,2 {A "", L,2 {BOOLEAN false, L,0}}

constexpr std::array kRows{
    Reply(1, "Material Status Request", "Material Status Data", kEmptyTextAndList),
    LogOnly(2, "Material Status Data"),
    Reply(3, "Time to Completion Request", "Time to Completion Data", kEmptyTextAndList),
    LogOnly(4, "Time to Completion Data"),
    Reply(5, "Material Found Send", "Material Found Acknowledge", kAck),
    LogOnly(6, "Material Found Acknowledge"),
    Reply(7, "Material Lost Send", "Material Lost Ack", kAck),
    LogOnly(8, "Material Lost Ack"),
    Reply(9, "Matl ID Equate Send", "Matl ID Equate Ack", kAck),
    LogOnly(10, "Matl ID Equate Ack"),
    Reply(11, "Matl ID Request", "Matl ID Request Ack", kMatlIdAck),
    LogOnly(12, "Matl ID Request Ack"),
    Reply(13, "Matl ID Send", "Matl ID Ack", kAck),
    LogOnly(14, "Matl ID Ack"),
    Reply(15, "SECS-I Matls Multi-block Inquire", "Matls Multi-block Grant", kAck),
    LogOnly(16, "Matls Multi-block Grant"),
    Reply(17, "Carrier Action Request", "Carrier Action Ack", kCarrierAck),
    LogOnly(18, "Carrier Action Ack"),
    Reply(19, "Cancel All Carrier Out Req", "Cancel All Carrier Out Ack", kCarrierAck),
    LogOnly(20, "Cancel All Carrier Out Ack"),
    Reply(21, "Port Group Defn", "Port Group Defn Ack", kCarrierAck),
    LogOnly(22, "Port Group Defn Ack"),
    Reply(23, "Port Group Action Req", "Port Group Action Ack", kCarrierAck),
    LogOnly(24, "Port Group Action Ack"),
    Reply(25, "Port Action Req", "Port Action Ack", kCarrierAck),
    LogOnly(26, "Port Action Ack"),
    Reply(27, "Change Access", "Change Access Ack", kCarrierAck),
    LogOnly(28, "Change Access Ack"),
    Reply(29, "Carrier Tag Read Req", "Carrier Tag Read Data", kTagReadData),
    LogOnly(30, "Carrier Tag Read Data"),
    Reply(31, "Carrier Tag Write Data", "Carrier Tag Write Ack", kCarrierAck),
    LogOnly(32, "Carrier Tag Write Ack"),
    Reply(33, "Cancel All Pod Out Req", "Cancel All Pod Out Ack", kCarrierAck),
    LogOnly(34, "Cancel All Pod Out Ack"),
    Reply(35, "Reticle Transfer Job Req", "Reticle Transfer Job Ack", kCarrierAck),
    LogOnly(36, "Reticle Transfer Job Ack"),
};

}  // namespace

const StreamReplies kStream3Replies{3, ErrorTexts::kResponse, kRows};

void HandlerS3(Connection& conn, std::uint16_t sessionID, std::uint8_t, std::uint8_t function,
               std::span<const std::uint8_t, 4> systemBytes, std::span<const std::uint8_t> secs2Data) {
  RespondByTable(conn, kStream3Replies, sessionID, function, systemBytes, secs2Data);
}

}  // namespace vorn::hsms
