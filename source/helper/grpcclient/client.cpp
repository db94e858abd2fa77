/*
 * Sends one key and message over a connection that is kept between requests. New dials the channel
 * and wraps it in a Client; SendSingleMsg opens a stream on that channel, writes the request,
 * reads one answer and ends the call. The context and stream are local to each request, so
 * requests share nothing but the channel.
 */
#include "helper/grpcclient/client.hpp"

#include <string>

#include <grpcpp/client_context.h>

#include "base/text.hpp"
#include "helper/grpcclient/endpoint.hpp"
#include "helper/grpcclient/raw_stream.hpp"
#include "helper/grpcclient/status_text.hpp"
#include "query/query.grpc.pb.h"

namespace vorn::grpcclient {

base::Result<Client> New(std::string_view endpoint) {
  auto conn = Dial(endpoint);
  if (!conn) return base::Fail("cannot create a connection to " + std::string(endpoint));
  return Client(std::move(conn));
}

base::Result<KvPairMessage> Client::SendSingleMsg(std::string_view key, std::string_view message) const {
  grpc::ClientContext context;
  // The deadline covers the whole call, from opening the stream to its final status, and includes
  // any connecting the channel still has to do.
  context.set_deadline(std::chrono::system_clock::now() + kSingleMsgDeadline);
  auto stream = OpenRawStream<query::StreamRequest>(conn, kSendStreamMethod, &context);

  query::StreamRequest request;
  request.set_key(std::string(key));
  request.set_message(std::string(message));
  // Every way out half-closes the stream, then releases the deadline. A failed call's status is the
  // framework's error.
  auto failed = [&]() -> base::Result<KvPairMessage> {
    stream->WritesDone();
    return base::Fail(ReceiveFailureText(stream->Finish()));
  };
  // The other ways out end the call here, whatever the server would still send.
  auto release = [&] {
    stream->WritesDone();
    context.TryCancel();
    stream->Finish();
  };
  // Checked before the write, so a text that a protobuf string field may not carry is not sent.
  if (!base::IsValidUtf8(key) || !base::IsValidUtf8(message)) {
    release();
    return base::Fail("string field contains invalid UTF-8");
  }
  if (!stream->Write(request)) return failed();
  query::StreamResponse response;
  switch (ReadResponse(*stream, &response)) {
    case ReadOutcome::kResponse:
      break;
    case ReadOutcome::kNone:
      return failed();
    case ReadOutcome::kUndecodable:
      release();
      return base::Fail(StatusText(UndecodableResponse()));
  }
  release();
  return KvPairMessage{response.key(), response.message()};
}

}  // namespace vorn::grpcclient
