#include "helper/grpcclient/endpoint.hpp"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

namespace vorn::grpcclient {
namespace {

// The host part of "host:port", "[v6]:port" or a bare host.
std::string_view HostOf(std::string_view endpoint) {
  if (!endpoint.empty() && endpoint.front() == '[') {
    auto close = endpoint.find(']');
    return close == std::string_view::npos ? endpoint : endpoint.substr(1, close - 1);
  }
  auto colon = endpoint.rfind(':');
  return colon == std::string_view::npos ? endpoint : endpoint.substr(0, colon);
}

bool IsLocalHost(std::string_view host) {
  return host.empty() || host == "localhost" || host == "0.0.0.0" || host == "::" || host == "::1" ||
         host.starts_with("127.");
}

}  // namespace

std::string DialTarget(std::string_view endpoint) {
  if (endpoint.starts_with(':')) return "127.0.0.1" + std::string(endpoint);
  return std::string(endpoint);
}

std::shared_ptr<grpc::Channel> Dial(std::string_view endpoint) {
  grpc::ChannelArguments args;
  // Connections to this machine never go through a proxy named in the environment.
  if (IsLocalHost(HostOf(DialTarget(endpoint)))) args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return grpc::CreateCustomChannel(DialTarget(endpoint), grpc::InsecureChannelCredentials(), args);
}

}  // namespace vorn::grpcclient
