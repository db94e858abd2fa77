#pragma once
// Endpoints of the command service and the connections the client makes to them.

#include <memory>
#include <string>
#include <string_view>

#include <grpcpp/channel.h>

namespace vorn::grpcclient {

// The command service of the server on this machine. A fixed value: it does not follow the request
// endpoint the server is configured with.
inline constexpr std::string_view remote_vorn_endpoint = ":51000";

// The target the framework dials for an endpoint text: an empty host means this machine
// (":51000" -> "127.0.0.1:51000"); every other endpoint is used as it is.
std::string DialTarget(std::string_view endpoint);

// A plain-text connection to the endpoint (no TLS, no call credentials). Nothing is sent and no
// connection is awaited here. The connection belongs to this channel alone (it is never shared with
// another channel, nor its connection failures), and releasing the channel closes it.
std::shared_ptr<grpc::Channel> Dial(std::string_view endpoint);

}  // namespace vorn::grpcclient
