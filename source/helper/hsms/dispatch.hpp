#pragma once
// Handling of every complete HSMS message a link's reader task reads: control messages drive the
// Select, Deselect, Linktest, Reject and Separate procedures and the link's two state records; data
// messages are logged, offered to the attached application when they carry the W-bit, and answered
// with the application's reply or by the stream's default responder. All of it runs on the reader
// task, one message at a time; every reply is written and flushed before the next message is handled,
// though while the reader task corks the link (Connection::Cork) the flushed replies to requests that
// arrived together wait in the writer's buffer and go out together.
//
// Application hook request: stream, function, 1, the 4 system bytes, then the body item as JSON
// ("null" without an item; nothing when the conversion failed). A reply other than "OK", "TIMEOUT" or
// empty is the JSON of the reply body; a failed exchange, "OK", "TIMEOUT" and an empty reply leave the
// answer to the default responder.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "helper/hsms/connection.hpp"
#include "helper/hsms/defined/hsms_message.hpp"
#include "helper/hsms/secsdata/item.hpp"

namespace vorn::hsms {

// `message` is the 10-byte header and the body, without the length field.
void handleHSMSMessage(Connection& conn, std::span<const std::uint8_t> message);

// Returns the decoded body item (or the application's reply item when that was sent) and, when sending
// the application's reply failed, the failing step's error.
base::Result<secsdata::SecsItem> handleDataMessage(Connection& conn, std::uint16_t sessionID, std::uint8_t stream,
                                                   std::uint8_t function, bool waitBit,
                                                   std::span<const std::uint8_t, 4> systemBytes,
                                                   std::span<const std::uint8_t> secs2Data);

void handleControlMessage(Connection& conn, const defined::HSMSMessage& hsmsMsg);

// "[RECV] S%dF%d (%s)  ,SystemBytes=\"%s\"" with "sessionID", "waitBit" true and "SystemBytes".
void PrintRecvLog(const Connection& conn, int stream, int function, std::string_view message,
                  std::uint16_t sessionID, std::span<const std::uint8_t> systemBytes);
// "[SEND] S%dF%d (%s)  ,SystemBytes=\"%s\"" with "sessionID", "waitBit" false and "SystemBytes".
void PrintSendLog(const Connection& conn, int stream, int function, std::string_view message,
                  std::uint16_t sessionID, std::span<const std::uint8_t> systemBytes);

// The receipt-line name of a control message's SType ("Select.req" ... "Separate.req", "Unknown.%d").
std::string ControlMessageName(std::uint8_t sType);

}  // namespace vorn::hsms
