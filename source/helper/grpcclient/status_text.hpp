#pragma once
// Text forms of the framework's call outcomes, as the client's errors carry them.

#include <string>

#include <grpcpp/support/status.h>

namespace vorn::grpcclient {

// "UNAVAILABLE: failed to connect to all addresses; ..." (the code's name, then the framework's
// message when it has one).
std::string StatusText(const grpc::Status& status);

// The text of a receive that got no message: "end of stream" when the server ended the call with
// success, else the status text.
std::string ReceiveFailureText(const grpc::Status& status);

}  // namespace vorn::grpcclient
