#pragma once
// The default replies of the equipment side as data. Each stream has one table of rows, function ->
// what to do; one interpreter runs every row the same way:
//   reply: receive log (PrintRecvLog with the received name), build S<s>F<reply> with the request's
//          session ID and system bytes around the row's body, write it, flush it, send log
//          (PrintSendLog with the sent name), then the row's state step;
//   log:   receive log only (a data-set acknowledge adds the line with its name and code);
//   a function without a row: the info line "[RECV]Not defined S<s>F<f>" and nothing else.
// A failed build, write or flush is logged once in the stream's error-text family and the reply is
// dropped; nothing is retried and the link stays open. The request's W-bit is not consulted.
//
// A stream's rows are sorted by function, each function at most once.

#include <cstdint>
#include <span>
#include <string_view>

namespace vorn::hsms {

class Connection;

enum class ReplyAction : std::uint8_t {
  kReply,
  kLogOnly,
  // The receive log, then "Received Data Set Ack: DSNAME=%s, ACKC13=%d" from the received body
  // L,2 {A DSNAME, U1 ACKC13} (an empty name and 0 where the body has another form).
  kLogDataSetAck,
};

enum class ReplyBody : std::uint8_t {
  kBytes,         // the row's bytes as they stand
  kEcho,          // the request's body, unread and unchanged
  kLocalClock,    // A of 14 digits: the local date and time as yyyyMMddhhmmss
  kEstablishAck,  // L,2 {B 0x00, L,2 {A MDLN, A SOFTREV}} from the predefined values
};

enum class StateStep : std::uint8_t {
  kNone,
  kOffline,  // after the send log: OFFLINE is requested
  kOnline,   // after the send log: ONLINE is requested
};

// How a stream words its failures.
enum class ErrorTexts : std::uint8_t {
  // "Failed to create|send|flush S<s>F<r> response" at error level with the field "error".
  kResponse,
  // "Failed to create|write|flush S<s>F<r> message: <error>" at error level without fields.
  kMessage,
};

struct ReplyRow {
  std::uint8_t function = 0;
  ReplyAction action = ReplyAction::kLogOnly;
  std::string_view received;  // name of the receive log line
  std::uint8_t reply = 0;     // function of the reply
  std::string_view sent;      // name of the send log line
  ReplyBody body = ReplyBody::kBytes;
  std::string_view bytes;     // the whole reply body for kBytes (may be empty: a header-only reply)
  StateStep state = StateStep::kNone;
};

struct StreamReplies {
  std::uint8_t stream = 0;
  ErrorTexts errors = ErrorTexts::kResponse;
  std::span<const ReplyRow> rows;
};

// A reply row with a fixed body.
constexpr ReplyRow Reply(std::uint8_t function, std::string_view received, std::string_view sent,
                         std::string_view bytes, StateStep state = StateStep::kNone) {
  return ReplyRow{function, ReplyAction::kReply, received, static_cast<std::uint8_t>(function + 1), sent,
                  ReplyBody::kBytes, bytes, state};
}
// A reply row whose body is made at the time of the reply.
constexpr ReplyRow Reply(std::uint8_t function, std::string_view received, std::string_view sent, ReplyBody body) {
  return ReplyRow{function, ReplyAction::kReply, received, static_cast<std::uint8_t>(function + 1), sent, body,
                  {}, StateStep::kNone};
}
// A row that is only logged on receipt.
constexpr ReplyRow LogOnly(std::uint8_t function, std::string_view received) {
  return ReplyRow{function, ReplyAction::kLogOnly, received, 0, {}, ReplyBody::kBytes, {}, StateStep::kNone};
}

// A row that logs a received data-set acknowledge with its name and code.
constexpr ReplyRow LogDataSetAck(std::uint8_t function, std::string_view received) {
  return ReplyRow{function, ReplyAction::kLogDataSetAck, received, 0, {}, ReplyBody::kBytes, {}, StateStep::kNone};
}

// The row of a function, or nullptr.
const ReplyRow* FindReplyRow(const StreamReplies& table, std::uint8_t function);

// Handles one data message of the table's stream as its row says.
void RespondByTable(Connection& conn, const StreamReplies& table, std::uint16_t sessionID, std::uint8_t function,
                    std::span<const std::uint8_t, 4> systemBytes, std::span<const std::uint8_t> secs2Data);

// The body the row sends for a request body (kBytes: the row's bytes).
std::string ReplyBodyBytes(const ReplyRow& row, std::span<const std::uint8_t> secs2Data);

}  // namespace vorn::hsms
