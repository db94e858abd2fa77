#pragma once
// Command-service streams whose responses arrive as raw bytes and are decoded here. The framework's
// typed read answers a response that does not decode just as it answers the end of the stream, and
// leaves the call open: a broken answer would read as an orderly end, or as a wait for a status that
// the server never sends. Decoding the bytes here tells the two apart.

#include <memory>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/sync_stream.h>

namespace vorn::grpcclient {

// The full names of the bidirectional calls of the command service used here.
inline constexpr const char* kSendStreamMethod = "/query.StreamQuery/SendStream";
inline constexpr const char* kBeatStreamMethod = "/query.StreamQuery/BeatStream";

template <class Request>
using RawStream = grpc::ClientReaderWriter<Request, grpc::ByteBuffer>;

// Opens the bidirectional call `method` (one of the names above) on the channel under the context.
template <class Request>
std::unique_ptr<RawStream<Request>> OpenRawStream(const std::shared_ptr<grpc::Channel>& channel, const char* method,
                                                  grpc::ClientContext* context) {
  const grpc::internal::RpcMethod rpc(method, grpc::internal::RpcMethod::BIDI_STREAMING, channel);
  return std::unique_ptr<RawStream<Request>>(
      grpc::internal::ClientReaderWriterFactory<Request, grpc::ByteBuffer>::Create(channel.get(), rpc, context));
}

enum class ReadOutcome {
  kResponse,     // a response, decoded
  kNone,         // the stream ended or failed: Finish gives its status
  kUndecodable,  // a message came that is no response (UndecodableResponse is the receive error)
};

// Reads the next message of the stream and decodes it into `response`.
template <class Request, class Response>
ReadOutcome ReadResponse(RawStream<Request>& stream, Response* response) {
  grpc::ByteBuffer buffer;
  if (!stream.Read(&buffer)) return ReadOutcome::kNone;
  if (!grpc::SerializationTraits<Response>::Deserialize(&buffer, response).ok()) return ReadOutcome::kUndecodable;
  return ReadOutcome::kResponse;
}

// The receive error of a message that does not decode as a response.
inline grpc::Status UndecodableResponse() {
  return grpc::Status(grpc::StatusCode::INTERNAL, "the response could not be decoded");
}

}  // namespace vorn::grpcclient
