#pragma once
// A command-service client that keeps its connection: each request opens a stream of its own on it,
// with a 10-second deadline.

#include <chrono>
#include <memory>
#include <string_view>

#include <grpcpp/channel.h>

#include "base/error.hpp"
#include "helper/grpcclient/kv_pair_message.hpp"

namespace vorn::grpcclient {

inline constexpr std::chrono::seconds kSingleMsgDeadline{10};

class Client {
 public:
  // One request {key, message} and one answer on a fresh stream of the connection. Every failure
  // (opening, sending, receiving, the deadline passing) is the framework's error, and no record.
  base::Result<KvPairMessage> SendSingleMsg(std::string_view key, std::string_view message) const;

 private:
  friend base::Result<Client> New(std::string_view endpoint);
  explicit Client(std::shared_ptr<grpc::Channel> conn) : conn(std::move(conn)) {}

  // The connection; it closes when the last copy of the client is released.
  std::shared_ptr<grpc::Channel> conn;
};

// A client of the endpoint, over plain transport. Nothing is sent and no connection is awaited, so an
// unreachable server shows up at the first request.
base::Result<Client> New(std::string_view endpoint);

}  // namespace vorn::grpcclient
