/*
 * Answers a data message by looking its function up in the stream's table and carrying out the row
 * found. RespondByTable logs the receipt, picks or makes the body, wraps it in a frame with the
 * request's session ID and system bytes, and writes it through the connection's writer. The send
 * log and the state step come last and are reached only when build, write and flush have
 * succeeded. The helpers keep no state of their own apart from the establish acknowledge, which is
 * encoded once and shared by all connections.
 */
#include "helper/hsms/default_reply.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/time_text.hpp"
#include "helper/hsms/connection.hpp"
#include "helper/hsms/dispatch.hpp"
#include "helper/hsms/message/data_message.hpp"
#include "helper/hsms/message/encoder.hpp"
#include "helper/hsms/storage/predefined.hpp"

namespace vorn::hsms {
namespace {

// An unknown name and a value that is not a string both give an empty text, so a reply can still
// be built without them.
std::string PredefinedText(std::string_view name) {
  auto it = storage::preDefinedValue.find(name);
  if (it == storage::preDefinedValue.end()) return {};
  const std::string* text = it->second.Value.As<std::string>();
  return text ? *text : std::string();
}

// L,2 {COMMACK 0, L,2 {MDLN, SOFTREV}}: the establish-communications acknowledge a host expects.
const std::string& EstablishAckBody() {
  // Encoded on the first call and kept for the life of the process, so later changes to the
  // predefined values do not reach it. The language makes this initialization run once even when
  // several reader tasks arrive together.
  static const std::string body = [] {
    using secsdata::PlainList;
    using secsdata::PlainValue;
    const PlainValue value(PlainList{PlainValue(secsdata::Bytes{0x00}),
                                     PlainValue(PlainList{PlainValue(PredefinedText("MDLN")),
                                                          PlainValue(PredefinedText("SOFTREV"))})});
    auto encoded = message::SerializeToSECS2(value);
    return encoded ? std::string(encoded->begin(), encoded->end()) : std::string();
  }();
  return body;
}

std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void LogFailure(const Connection& conn, ErrorTexts texts, std::string_view step, int stream, int reply,
                const base::Error& error) {
  if (texts == ErrorTexts::kResponse) {
    conn.logger->Error(fmt::format("Failed to {} S{}F{} response", step, stream, reply), {LogField::Error(error)});
  } else {
    // Callers name the step create, send or flush; this family words send as write, so a failed
    // write of S1F2 reads "Failed to write S1F2 message: ..." with the error inside the text.
    const std::string_view verb = step == "send" ? std::string_view("write") : step;
    conn.logger->Error(fmt::format("Failed to {} S{}F{} message: {}", verb, stream, reply, error.Text()));
  }
}

// Sets conn.state, which belongs to the reader task, so a row with a state step has to be handled
// on that task. Without a state manager only this field changes.
void RequestState(Connection& conn, StateStep step) {
  if (step == StateStep::kNone) return;
  const ConnState state = step == StateStep::kOffline ? ConnState::OFFLINE : ConnState::ONLINE;
  conn.state = state;
  if (!conn.stateMgr) return;
  if (step == StateStep::kOffline) {
    conn.stateMgr->ToOfflineAsync();
  } else {
    conn.stateMgr->ToOnlineAsync();
  }
}

void LogDataSetAck(const Connection& conn, std::span<const std::uint8_t> secs2Data) {
  std::string name;
  unsigned code = 0;
  // The body must parse to a list of exactly two items. Each item is then tested on its own, so a
  // wrong type in one leaves the other's value in the log line.
  if (auto item = conn.converter.ParseFromSECS2(secs2Data); item && *item) {
    if (const auto* list = secsdata::As<secsdata::ListData>(*item); list && list->Value.size() == 2) {
      if (const auto* text = secsdata::As<secsdata::AsciiData>(list->Value[0])) name = text->Value;
      if (const auto* number = secsdata::As<secsdata::U1Data>(list->Value[1])) code = number->Value;
    }
  }
  conn.logger->Info(fmt::format("Received Data Set Ack: DSNAME={}, ACKC13={}", name, code));
}

}  // namespace

const ReplyRow* FindReplyRow(const StreamReplies& table, std::uint8_t function) {
  // Binary search, which relies on the rows being sorted by function. With rows 1, 13 and 17,
  // function 14 lands on row 17, and the equality test below turns that into nullptr.
  auto it = std::lower_bound(table.rows.begin(), table.rows.end(), function,
                             [](const ReplyRow& row, std::uint8_t f) { return row.function < f; });
  // The pointer leads into the table's own rows and is valid as long as they are.
  return it != table.rows.end() && it->function == function ? &*it : nullptr;
}

std::string ReplyBodyBytes(const ReplyRow& row, std::span<const std::uint8_t> secs2Data) {
  switch (row.body) {
    case ReplyBody::kBytes: return std::string(row.bytes);
    case ReplyBody::kEcho: return std::string(secs2Data.begin(), secs2Data.end());
    // 0x41 is the header of an ASCII item with one length byte, and 0x0E is its length, 14; the
    // compact time text must therefore be exactly 14 characters.
    case ReplyBody::kLocalClock: return std::string("\x41\x0E", 2) + base::FormatCompact(base::Now());
    case ReplyBody::kEstablishAck: return EstablishAckBody();
  }
  // Each enumerator returns above, so only a value outside the enumeration gets here.
  return {};
}

void RespondByTable(Connection& conn, const StreamReplies& table, std::uint16_t sessionID, std::uint8_t function,
                    std::span<const std::uint8_t, 4> systemBytes, std::span<const std::uint8_t> secs2Data) {
  const int stream = table.stream;
  const ReplyRow* row = FindReplyRow(table, function);
  if (!row) {
    conn.logger->Info(fmt::format("[RECV]Not defined S{}F{}", stream, function));
    return;
  }
  PrintRecvLog(conn, stream, function, row->received, sessionID, systemBytes);
  if (row->action == ReplyAction::kLogOnly) return;
  if (row->action == ReplyAction::kLogDataSetAck) {
    LogDataSetAck(conn, secs2Data);
    return;
  }

  // Fixed bodies go out without a copy; the others are made now.
  std::string made;
  std::span<const std::uint8_t> body = AsBytes(row->bytes);
  // The body is only a view, so the string behind it is declared outside this block and lives
  // until the frame is built.
  if (row->body != ReplyBody::kBytes) {
    made = ReplyBodyBytes(*row, secs2Data);
    body = AsBytes(made);
  }
  auto frame = message::NewMessageWithSystemBytesRawData(sessionID, stream, row->reply, body, systemBytes);
  if (!frame) {
    LogFailure(conn, table.errors, "create", stream, row->reply, frame.error());
    return;
  }
  {
    // One lock covers both write and flush, so no other task's frame comes between them. The block
    // ends before the send log and the state step, which run without the writer's lock.
    auto out = conn.w.Acquire();
    if (auto written = out.Write(*frame); !written) {
      LogFailure(conn, table.errors, "send", stream, row->reply, written.error());
      return;
    }
    if (auto flushed = out.Flush(); !flushed) {
      LogFailure(conn, table.errors, "flush", stream, row->reply, flushed.error());
      return;
    }
  }
  // On a corked link a successful flush may only have left the frame in the buffer, so this log
  // can precede the actual send.
  PrintSendLog(conn, stream, row->reply, row->sent, sessionID, systemBytes);
  RequestState(conn, row->state);
}

}  // namespace vorn::hsms
