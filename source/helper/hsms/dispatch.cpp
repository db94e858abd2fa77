/*
 * Takes a complete HSMS message apart by its header and acts on it. A data message is decoded and
 * logged, then goes to the application if one is attached and a reply is wanted; without that, or
 * when the application gives no reply body, it ends at the dispatcher found for its stream. A
 * control message sends events to the link's state machine and moves its state record. Where a
 * request has a reply, the state that depends on it is set only once the reply has been written
 * and flushed.
 */
#include "helper/hsms/dispatch.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/number_text.hpp"
#include "base/text.hpp"
#include "helper/hsms/message/control/message.hpp"
#include "helper/hsms/message/frame.hpp"
#include "helper/hsms/stream_handler.hpp"

namespace vorn::hsms {
namespace {

// Needs at least four bytes, since first(4) is undefined on a shorter span. The bytes 00 00 00 2A
// give "0000002A".
std::string Hex4(std::span<const std::uint8_t> systemBytes) { return base::HexUpper(systemBytes.first(4)); }

// "<prefix>, SystemBytes=\"XXXXXXXX\"" as the control rows write it.
std::string ControlLine(std::string_view prefix, std::span<const std::uint8_t> systemBytes) {
  return fmt::format("{}, SystemBytes=\"{}\"", prefix, Hex4(systemBytes));
}

// "<tag> S<stream>F<function>", the start of the data-message lines (written on every message, so
// built without a format string).
std::string StreamFunction(std::string_view tag, int stream, int function, std::size_t more) {
  std::string line;
  // Ten covers the " S", the "F" and up to three digits for each number, enough for byte-sized
  // streams and functions. The caller passes in `more` the room for what it appends afterwards, so
  // the line is allocated once.
  line.reserve(tag.size() + 10 + more);
  line += tag;
  line += " S";
  line += base::FormatInt(stream);
  line += 'F';
  line += base::FormatInt(function);
  return line;
}

std::string DataLine(std::string_view tag, int stream, int function, std::span<const std::uint8_t> systemBytes) {
  // 24 is the exact length of the rest: 15 characters up to and including the opening quote, 8 hex
  // digits and the closing quote.
  std::string line = StreamFunction(tag, stream, function, 24);
  line += ", SystemBytes=\"";
  line += Hex4(systemBytes);
  line += '"';
  return line;
}

// "<tag> S<stream>F<function> (<message>)  ,SystemBytes=\"XXXXXXXX\"" of the reply rows.
std::string TransferLine(std::string_view tag, int stream, int function, std::string_view message,
                         std::string_view hex) {
  std::string line = StreamFunction(tag, stream, function, message.size() + 30);
  line += " (";
  line += message;
  line += ")  ,SystemBytes=\"";
  line += hex;
  line += '"';
  return line;
}

// Sets the link's state record and asks its manager for the same state.
void SetState(Connection& conn, ConnState state) {
  conn.state = state;
  // The record has already changed at this point, so a link without a manager still tracks its
  // state. The manager's call is picked by number, and a value outside 0 to 5 changes the record
  // alone.
  if (!conn.stateMgr) return;
  switch (state.Value()) {
    case 0: conn.stateMgr->ToNotConnectedAsync(); break;
    case 1: conn.stateMgr->ToNotSelectedAsync(); break;
    case 2: conn.stateMgr->ToSelectedAsync(); break;
    case 3: conn.stateMgr->ToAbortTransactionAsync(); break;
    case 4: conn.stateMgr->ToOnlineAsync(); break;
    case 5: conn.stateMgr->ToOfflineAsync(); break;
    default: break;
  }
}

// Does nothing on a link without a state machine, so callers need no check of their own.
void SendEvent(Connection& conn, HSMSEvent event) {
  if (conn.hsmsStateMachine) conn.hsmsStateMachine->SendEvent(event);
}

enum class ReplyStep { kCreate, kSend, kFlush };

// Writes and flushes one control reply; the failing step, if any.
std::optional<std::pair<ReplyStep, base::Error>> WriteControlReply(Connection& conn,
                                                                   const base::Result<control::Message>& reply) {
  // A reply that could not be built is reported as kCreate, and nothing is written.
  if (!reply) return std::pair(ReplyStep::kCreate, reply.error());
  const std::vector<std::uint8_t> frame = reply->ToBytes();
  // One acquired writer does both the write and the flush. It is given up on return, before the
  // caller logs the outcome or changes the state.
  auto out = conn.w.Acquire();
  if (auto written = out.Write(frame); !written) return std::pair(ReplyStep::kSend, written.error());
  if (auto flushed = out.Flush(); !flushed) return std::pair(ReplyStep::kFlush, flushed.error());
  return std::nullopt;
}

// Logs the failure of a control reply as "Failed to create|send|flush <name>".
void LogReplyFailure(const Connection& conn, std::string_view name, ReplyStep step, const base::Error& error) {
  const char* verb = step == ReplyStep::kCreate ? "create" : step == ReplyStep::kSend ? "send" : "flush";
  conn.logger->Error(fmt::format("Failed to {} {}", verb, name), {LogField::Error(error)});
}

}  // namespace

std::string ControlMessageName(std::uint8_t sType) {
  switch (sType) {
    case 1: return "Select.req";
    case 2: return "Select.rsp";
    case 3: return "Deselect.req";
    case 4: return "Deselect.rsp";
    case 5: return "Linktest.req";
    case 6: return "Linktest.rsp";
    case 7: return "Reject.req";
    case 9: return "Separate.req";
    // fmt prints an unsigned char as a number, not as a character, so 8 gives "Unknown.8".
    default: return fmt::format("Unknown.{}", sType);
  }
}

void PrintRecvLog(const Connection& conn, int stream, int function, std::string_view message,
                  std::uint16_t sessionID, std::span<const std::uint8_t> systemBytes) {
  // A LogField holds text as a view, so hex has to live until Info returns. It serves both the
  // line and the field.
  const std::string hex = Hex4(systemBytes);
  conn.logger->Info(TransferLine("[RECV]", stream, function, message, hex),
                    {LogField::Uint("sessionID", sessionID), LogField::Bool("waitBit", true),
                     LogField::String("SystemBytes", hex)});
}

void PrintSendLog(const Connection& conn, int stream, int function, std::string_view message,
                  std::uint16_t sessionID, std::span<const std::uint8_t> systemBytes) {
  const std::string hex = Hex4(systemBytes);
  conn.logger->Info(TransferLine("[SEND]", stream, function, message, hex),
                    {LogField::Uint("sessionID", sessionID), LogField::Bool("waitBit", false),
                     LogField::String("SystemBytes", hex)});
}

void handleHSMSMessage(Connection& conn, std::span<const std::uint8_t> message) {
  // Everything below indexes into the ten header bytes, so a shorter message is logged and dropped
  // before any of them is read.
  if (message.size() < message::kHeaderSize) {
    conn.logger->Error("Invalid HSMS message length", {LogField::Uint("length", message.size())});
    return;
  }
  const std::uint8_t sType = message[5];
  const auto systemBytes = std::span<const std::uint8_t, 4>(message.data() + 6, 4);
  // An SType of 0 marks a data message. Byte 2 holds the W-bit above a 7-bit stream number, so
  // 0x81 followed by 0x0D is S1F13 with a reply wanted. The session ID is big-endian: 01 02 gives
  // 258. The result can be ignored because handleDataMessage logs its own failures.
  if (sType == 0) {
    const auto sessionID = static_cast<std::uint16_t>((message[0] << 8) | message[1]);
    const auto stream = static_cast<std::uint8_t>(message[2] & 0x7F);
    const bool waitBit = (message[2] & 0x80) != 0;
    (void)handleDataMessage(conn, sessionID, stream, message[3], waitBit, systemBytes,
                            message.subspan(message::kHeaderSize));
    return;
  }
  conn.logger->Info(fmt::format("[RECV] {}, SystemBytes=\"{}\"", ControlMessageName(sType), Hex4(systemBytes)));
  // HSMS control messages consist of the header alone, so only those ten bytes are passed on.
  const control::Message hsmsMsg = control::NewControlMessage(message.first(message::kHeaderSize), false);
  handleControlMessage(conn, hsmsMsg);
}

base::Result<secsdata::SecsItem> handleDataMessage(Connection& conn, std::uint16_t sessionID, std::uint8_t stream,
                                                   std::uint8_t function, bool waitBit,
                                                   std::span<const std::uint8_t, 4> systemBytes,
                                                   std::span<const std::uint8_t> secs2Data) {
  const EngineLogger& log = *conn.logger;
  secsdata::SecsItem item;
  if (!secs2Data.empty()) {
    auto parsed = conn.converter.ParseFromSECS2(secs2Data);
    // A body that cannot be decoded is logged but does not end the handling: item stays empty and
    // the steps below go on with it.
    if (!parsed) {
      log.Error("Failed to parse SECS-II data",
                {LogField::Error(parsed.error()), LogField::String("hexData", base::HexUpper(secs2Data))});
    } else {
      item = std::move(*parsed);
      log.Info(DataLine("[RECV]", stream, function, systemBytes),
               {LogField::String("sml", conn.converter.ConvertToSMLStringCompact(item)),
                LogField::Uint("sessionID", sessionID), LogField::Uint("stream", stream),
                LogField::Uint("function", function)});
    }
  }

  // Messages without the W-bit expect no reply, so they skip the application and go straight to
  // the stream's dispatcher.
  if (conn.PipeHandler && waitBit) {
    // For S1F13 with system bytes 00 00 00 2A the request starts 01 0D 01 00 00 00 2A, and the
    // JSON text is appended to that.
    std::vector<std::uint8_t> request{stream, function, 1, systemBytes[0], systemBytes[1], systemBytes[2],
                                      systemBytes[3]};
    auto json = conn.converter.ConvertToJSONString(item);
    if (!json) {
      log.Error("[ERROR] Failed to convert to JSON", {LogField::Error(json.error())});
    } else {
      log.Info(DataLine("[SEND][APP]", stream, function, systemBytes),
               {LogField::String("json", *json),
                LogField::String("type", item ? secsdata::String(item->GetType()) : std::string_view("Unknown")),
                LogField::Uint("sessionID", sessionID), LogField::Uint("stream", stream),
                LogField::Uint("function", function)});
      request.insert(request.end(), json->begin(), json->end());
    }

    // Replies already written must not wait for the application.
    conn.Uncork();
    auto reply = conn.PipeHandler(request);
    // This view points into the bytes owned by reply, so reply must stay alive until the last use
    // of text in PrintSendLog. After a failed exchange the view is empty.
    const std::string_view text = reply ? std::string_view(reinterpret_cast<const char*>(reply->data()), reply->size())
                                        : std::string_view();
    // The branches for a failed exchange, "OK" and "TIMEOUT" only log and then run on to the
    // dispatcher below. A return added to one of them would leave the request without its default
    // answer.
    if (!reply) {
      log.Error("Failed to parse SECS-II data", {LogField::String("reply", ""), LogField::Error(reply.error())});
    } else if (text == "OK") {
      log.Info(DataLine("[RECV][APP]", stream, function, systemBytes), {LogField::String("reply", text)});
    } else if (text == "TIMEOUT") {
      log.Error(DataLine("[ERROR][APP]", stream, function, systemBytes), {LogField::String("reply", text)});
    } else if (!text.empty()) {
      // A reply carries the function after the request's and the same system bytes, which let the
      // peer match the two: S1F13 is answered by S1F14.
      const auto replyFunction = static_cast<std::uint8_t>(function + 1);
      auto replyItem = conn.converter.ConvertFromJSONString(text);
      if (!replyItem) {
        log.Error("Failed to convert from JSON", {LogField::Error(replyItem.error())});
        return base::Fail(replyItem.error());
      }
      auto frame = conn.converter.CreateMessageFromISecsData(sessionID, stream, replyFunction, *replyItem, systemBytes);
      if (!frame) {
        log.Error("Failed to create message", {LogField::Error(frame.error())});
        return base::Fail(frame.error());
      }
      auto out = conn.w.Acquire();
      if (auto written = out.Write(*frame); !written) {
        log.Error(fmt::format("Failed to send S{}F{} response", stream, replyFunction), {LogField::Error(written.error())});
        // Returning here keeps the dispatcher from adding a second reply behind a frame that may
        // be partly written.
        return base::Fail(written.error());
      }
      if (auto flushed = out.Flush(); !flushed) {
        log.Error(fmt::format("Failed to flush S{}F{} response", stream, replyFunction),
                  {LogField::Error(flushed.error())});
        return base::Fail(flushed.error());
      }
      PrintSendLog(conn, stream, replyFunction, text, sessionID, systemBytes);
      return std::move(*replyItem);
    }
  }

  // The dispatcher gets the undecoded body, so it also runs when the body failed to parse above. A
  // stream without a dispatcher is only logged.
  if (StreamDispatcher dispatcher = StreamHandlers().Find(stream)) {
    dispatcher(conn, sessionID, stream, function, systemBytes, secs2Data);
  } else {
    log.Warn("Unhandled stream", {LogField::Uint("stream", stream), LogField::Uint("function", function)});
  }
  // Empty when the message had no body or the body did not parse.
  return item;
}

void handleControlMessage(Connection& conn, const defined::HSMSMessage& hsmsMsg) {
  const EngineLogger& log = *conn.logger;
  const auto systemBytes = hsmsMsg.SystemBytes();
  switch (hsmsMsg.Type()) {
    case 1: {  // Select.req
      log.Info(ControlLine("[RECV]Select.req", systemBytes));
      // The link goes to UNSELECTED before the reply is written, even if it was selected before.
      // If the reply fails it stays there and the error event is sent; SELECTED is set only after
      // the flush has succeeded.
      SendEvent(conn, EVENT_SELECT_REQ);
      SetState(conn, ConnState::UNSELECTED);
      if (auto failed = WriteControlReply(conn, control::NewSelectRsp(hsmsMsg, control::SelectStatusSuccess))) {
        LogReplyFailure(conn, "Select.Response", failed->first, failed->second);
        SendEvent(conn, EVENT_SELECT_RSP_ERROR);
        return;
      }
      log.Info(ControlLine("[SEND] Select.rsp", systemBytes));
      SendEvent(conn, EVENT_SELECT_RSP_OK);
      SetState(conn, ConnState::SELECTED);
      return;
    }
    case 2:  // Select.rsp
      log.Info(ControlLine("[RECV]Select.rsp", systemBytes));
      // This message answers a Select.req from this side, so nothing is written back.
      SetState(conn, ConnState::SELECTED);
      return;
    case 3: {  // Deselect.req
      log.Info(ControlLine("[RECV]Deselect.req", systemBytes));
      SendEvent(conn, EVENT_DESELECT_REQ);
      // Unlike in the Select case, the state is left alone until the reply is out. A failed reply
      // returns with the state as it was and without EVENT_DESELECT_RSP.
      if (auto failed = WriteControlReply(conn, control::NewDeselectRsp(hsmsMsg, control::SelectStatusSuccess))) {
        LogReplyFailure(conn, "Deselect.Response", failed->first, failed->second);
        return;
      }
      log.Info(ControlLine("[SEND] Deselect.rsp", systemBytes));
      SendEvent(conn, EVENT_DESELECT_RSP);
      SetState(conn, ConnState::UNSELECTED);
      return;
    }
    case 4:  // Deselect.rsp
      log.Info(ControlLine("[RECV] Deselect.rsp", systemBytes));
      // The event and the state are the same as after answering a Deselect.req, so the procedure
      // ends alike whichever side began it.
      SendEvent(conn, EVENT_DESELECT_RSP);
      SetState(conn, ConnState::UNSELECTED);
      return;
    case 5: {  // Linktest.req
      log.Info(ControlLine("[RECV] Linktest.req", systemBytes));
      // A link test only probes the connection, so the state record is left alone whether or not
      // the reply goes out.
      SendEvent(conn, EVENT_LINKTEST_REQ);
      if (auto failed = WriteControlReply(conn, control::NewLinktestRsp(hsmsMsg))) {
        LogReplyFailure(conn, "LinkTest.Response", failed->first, failed->second);
        return;
      }
      log.Info(ControlLine("[SEND] Linktest.rsp", systemBytes));
      SendEvent(conn, EVENT_LINKTEST_RSP);
      return;
    }
    case 6:  // Linktest.rsp
      // No line is logged here because handleHSMSMessage has already logged the receipt.
      SendEvent(conn, EVENT_LINKTEST_RSP);
      return;
    case 7:  // Reject.req: logged, never answered (two peers answering each other's rejects would loop)
      log.Info(ControlLine("[RECV] Reject.req", systemBytes));
      SetState(conn, ConnState::UNSELECTED);
      return;
    case 9:  // Separate.req
      log.Info(ControlLine("[RECV]Separate.req", systemBytes));
      // Replies still held for the requests before it go out before the socket is shut.
      conn.Uncork();
      // HSMS defines no reply to Separate.req, so the link is closed straight away, and the state
      // is set after the close.
      conn.Close();
      SetState(conn, ConnState::DISCONNECTED);
      return;
    default:
      // Types without a case, such as 8 or 10, are logged here; nothing is sent back and the state
      // stays as it was.
      log.Warn("Unknown/Unsupported control message type", {LogField::Int("messageType", hsmsMsg.Type())});
      return;
  }
}

}  // namespace vorn::hsms
