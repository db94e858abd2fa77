#pragma once
// Forwarding of console commands to the running server's command service.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vorn {

// Sends one request {key, message} to the command service of the local server and returns the reply's
// value text. A failed exchange gives the error "[SERVER]An error occurred <cause>".
base::Result<std::string> ForwardCommand(std::string_view key, std::string_view message);

}  // namespace vorn
