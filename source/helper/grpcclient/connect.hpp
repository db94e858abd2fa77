#pragma once
// Opening a stream the way the client needs it: a stream counts as open once its connection is up.
// A connection that fails is reported at once with the framework's reason (a refused connection does
// not wait for the deadline); one that is still being made is awaited until the deadline.

#include <chrono>
#include <memory>
#include <optional>

#include <grpcpp/channel.h>
#include <grpcpp/support/status.h>

namespace vorn::grpcclient {

using Deadline = std::chrono::system_clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();

// No value when the channel is connected; otherwise why it is not (the framework's reason, or
// DEADLINE_EXCEEDED when the deadline passed while connecting).
std::optional<grpc::Status> AwaitConnection(const std::shared_ptr<grpc::Channel>& channel, Deadline deadline);

}  // namespace vorn::grpcclient
