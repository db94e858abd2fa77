/*
 * Performs one request and answer on a channel made for that request alone. SyncSend waits for the
 * connection, opens the stream, turns the message value into text through RequestText, then writes
 * once and reads once. The result starts out as the failure record, and its reply is replaced only
 * after an answer has been decoded, so each early return already carries the right record. The
 * message is converted after the stream is open, so a server that is down is reported before an
 * unsupported message.
 */
#include "helper/grpcclient/sync_send.hpp"

#include <optional>
#include <string>

#include <fmt/core.h>
#include <grpcpp/client_context.h>

#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "helper/grpcclient/connect.hpp"
#include "helper/grpcclient/endpoint.hpp"
#include "helper/grpcclient/raw_stream.hpp"
#include "helper/grpcclient/status_text.hpp"
#include "query/query.grpc.pb.h"

namespace vorn::grpcclient {
namespace {

// True for an empty list too, which is why RequestText tests for emptiness itself before it takes
// the first element.
bool AllTexts(const base::ValueList& items) {
  for (const auto& item : items) {
    if (item.Kind() != base::ValueKind::kString) return false;
  }
  return true;
}

// An empty map passes, so RequestText sends it as an empty JSON object, whereas an empty list is
// refused.
bool AllTexts(const base::ValueMap& entries) {
  for (const auto& [name, item] : entries) {
    if (item.Kind() != base::ValueKind::kString) return false;
  }
  return true;
}

// The text sent for a message value, or the reason it cannot be sent.
base::Result<std::string> RequestText(const base::Value& message) {
  switch (message.Kind()) {
    case base::ValueKind::kString:
      return message.AsString();
    case base::ValueKind::kList:
      if (!message.Items().empty() && AllTexts(message.Items())) return message.Items().front().AsString();
      break;
    case base::ValueKind::kMap:
      if (AllTexts(message.Entries())) return base::ToJson(message);
      break;
    default:
      break;
  }
  return base::Fail("unsupported message");
}

}  // namespace

SyncSendResult SyncSend(std::string_view endpoint, std::string_view key, const base::Value& message) {
  SyncSendResult result{KvPairMessage{std::string(key), std::string(kSendFailed)}, base::Ok()};
  auto fail = [&](base::Error error) {
    result.status = base::Fail(std::move(error));
    return result;
  };

  auto channel = Dial(endpoint);
  if (!channel) return fail(base::Error("cannot create a connection to " + std::string(endpoint)));

  // One point in time bounds both the connecting and the call: if the connection takes 2 of the 3
  // seconds, 1 second is left for the request and its answer.
  const Deadline deadline = std::chrono::system_clock::now() + kSyncSendDeadline;
  if (auto failure = AwaitConnection(channel, deadline)) {
    return fail(base::Error(fmt::format("the vorn-api-server not running ({})", StatusText(*failure))));
  }
  grpc::ClientContext context;
  context.set_deadline(deadline);
  auto stream = OpenRawStream<query::StreamRequest>(channel, kSendStreamMethod, &context);
  // Releasing the deadline ends the stream; the call is not half-closed first.
  auto release = [&] {
    context.TryCancel();
    stream->Finish();
  };

  auto text = RequestText(message);
  if (!text) {
    release();
    return fail(text.error());
  }
  if (!base::IsValidUtf8(key) || !base::IsValidUtf8(*text)) {
    release();
    return fail(base::Error("failed to send message: string field contains invalid UTF-8"));
  }

  query::StreamRequest request;
  request.set_key(std::string(key));
  request.set_message(std::move(*text));
  if (!stream->Write(request)) {
    // The failed write has already shown that the stream is broken, so Finish is called without a
    // cancel in order to get the status that explains it.
    grpc::Status status = stream->Finish();
    return fail(base::Error(fmt::format("failed to send message: {}", ReceiveFailureText(status))));
  }
  query::StreamResponse response;
  switch (ReadResponse(*stream, &response)) {
    case ReadOutcome::kResponse:
      break;
    case ReadOutcome::kNone: {
      grpc::Status status = stream->Finish();
      return fail(base::Error(fmt::format("failed to receive response: {}", ReceiveFailureText(status))));
    }
    case ReadOutcome::kUndecodable:
      release();
      return fail(base::Error(fmt::format("failed to receive response: {}", StatusText(UndecodableResponse()))));
  }
  release();
  result.reply = KvPairMessage{response.key(), response.message()};
  return result;
}

}  // namespace vorn::grpcclient
