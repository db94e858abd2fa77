/*
 * Supplies the stream 4 answers for material transfer and handoff messages. Odd functions 1 to 41
 * each have a reply row, mostly with the one-byte acknowledge, and even functions are listed by
 * name. HandlerS4 forwards the message with kStream4Replies to RespondByTable. No handshake
 * progress is tracked here, so the table gives the same body for a step whatever came before it.
 */
#include "helper/hsms/stream4/stream4.hpp"

#include <array>
#include <string_view>

namespace vorn::hsms {
namespace {

using namespace std::literals;

// Used by all but three of the requests, so a changed code here affects nearly the whole
// handshake.
constexpr auto kAck = "\x21\x01\x00"sv;  // B 0x00
// L,3 {A "", L,0, L,2 {BOOLEAN false, L,0}}
constexpr auto kTransferJobAck = "\x01\x03\x41\x00\x01\x00\x01\x02\x25\x01\x00\x01\x00"sv;
// Seven bytes that also form the third item of kTransferJobAck; keep the two alike if the status
// layout changes.
constexpr auto kJobCommandAck = "\x01\x02\x25\x01\x00\x01\x00"sv;  // L,2 {BOOLEAN false, L,0}
constexpr auto kHeaderOnly = ""sv;                                 // no body: a header-only reply

// Names do not identify a row, only numbers do. "Handoff Cancel Ready Ack" is both the reply in
// function 36 and the request in function 37, and "Handoff Halt Ack" is likewise shared by 40 and
// 41. Anyone searching logs or this table by text has to check the function number as well.
constexpr std::array kRows{
    Reply(1, "Ready to Send Materials", "Ready to Send Ack", kAck),
    LogOnly(2, "Ready to Send Ack"),
    Reply(3, "Send Material", "Send Material Ack", kAck),
    LogOnly(4, "Send Material Ack"),
    Reply(5, "Handshake Complete", "Handshake Complete Ack", kAck),
    LogOnly(6, "Handshake Complete Ack"),
    Reply(7, "Not Ready to Send", "Not Ready to Send Ack", kAck),
    LogOnly(8, "Not Ready to Send Ack"),
    Reply(9, "Stuck in Sender", "Stuck in Sender Ack", kAck),
    LogOnly(10, "Stuck in Sender Ack"),
    Reply(11, "Stuck in Receiver", "Stuck in Receiver Ack", kAck),
    LogOnly(12, "Stuck in Receiver Ack"),
    Reply(13, "Send Incomplete Timeout", "Send Incomplete Timeout Ack", kAck),
    LogOnly(14, "Send Incomplete Timeout Ack"),
    Reply(15, "Material Received", "Material Received Ack", kAck),
    LogOnly(16, "Material Received Ack"),
    Reply(17, "Request to Receive", "Request to Receive Ack", kAck),
    LogOnly(18, "Request to Receive Ack"),
    Reply(19, "Transfer Job Create", "Transfer Job Acknowledge", kTransferJobAck),
    LogOnly(20, "Transfer Job Acknowledge"),
    Reply(21, "Transfer Job Command", "Transfer Job Command Ack", kJobCommandAck),
    LogOnly(22, "Transfer Job Command Ack"),
    Reply(23, "Transfer Command Alert", "Transfer Alert Ack", kHeaderOnly),
    LogOnly(24, "Transfer Alert Ack"),
    Reply(25, "Multi-block Inquire", "Multi-block Grant", kAck),
    LogOnly(26, "Multi-block Grant"),
    Reply(27, "Handoff Ready", "Handoff Ready Ack", kAck),
    LogOnly(28, "Handoff Ready Ack"),
    Reply(29, "Handoff Command", "Handoff Command Ack", kAck),
    LogOnly(30, "Handoff Command Ack"),
    Reply(31, "Handoff Command Complete", "Handoff Command Complete Ack", kAck),
    LogOnly(32, "Handoff Command Complete Ack"),
    Reply(33, "Handoff Verified", "Handoff Verified Ack", kAck),
    LogOnly(34, "Handoff Verified Ack"),
    Reply(35, "Handoff Cancel Ready", "Handoff Cancel Ready Ack", kAck),
    LogOnly(36, "Handoff Cancel Ready Ack"),
    Reply(37, "Handoff Cancel Ready Ack", "Handoff Cancel Ready Ack Response", kAck),
    LogOnly(38, "Handoff Cancel Ready Ack Response"),
    Reply(39, "Handoff Halt", "Handoff Halt Ack", kAck),
    LogOnly(40, "Handoff Halt Ack"),
    Reply(41, "Handoff Halt Ack", "Handoff Halt Ack Response", kAck),
    LogOnly(42, "Handoff Halt Ack Response"),
};

}  // namespace

// Must follow kRows, which it takes as an argument. The rows have static storage, so they last as
// long as the program even where only a view of them is held.
const StreamReplies kStream4Replies{4, ErrorTexts::kResponse, kRows};

void HandlerS4(Connection& conn, std::uint16_t sessionID, std::uint8_t, std::uint8_t function,
               std::span<const std::uint8_t, 4> systemBytes, std::span<const std::uint8_t> secs2Data) {
  RespondByTable(conn, kStream4Replies, sessionID, function, systemBytes, secs2Data);
}

}  // namespace vorn::hsms
