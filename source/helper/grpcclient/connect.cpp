#include "helper/grpcclient/connect.hpp"

#include <algorithm>

#include <grpcpp/client_context.h>

#include "query/query.grpc.pb.h"

namespace vorn::grpcclient {
namespace {

// The reason the framework gives for a call on a channel whose connection failed: a call that does not
// wait for the connection ends at once with it.
grpc::Status FailureReason(const std::shared_ptr<grpc::Channel>& channel, Deadline deadline) {
  auto stub = query::StreamQuery::NewStub(channel);
  grpc::ClientContext context;
  context.set_deadline(std::min(deadline, std::chrono::system_clock::now() + std::chrono::seconds(3)));
  auto stream = stub->SendStream(&context);
  stream->WritesDone();
  grpc::Status status = stream->Finish();
  if (status.ok()) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "connection not ready");
  return status;
}

}  // namespace

std::optional<grpc::Status> AwaitConnection(const std::shared_ptr<grpc::Channel>& channel, Deadline deadline) {
  grpc_connectivity_state state = channel->GetState(true);
  while (state != GRPC_CHANNEL_READY) {
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) {
      return FailureReason(channel, deadline);
    }
    if (!channel->WaitForStateChange(state, deadline)) {
      return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded");
    }
    state = channel->GetState(true);
  }
  return std::nullopt;
}

}  // namespace vorn::grpcclient
