#pragma once
// The command pipe of a running instance: other local processes send console command lines and value
// writes, one request message each, and get one reply message. A request of fewer than two words is
// answered "INVALID_COMMAND"; one whose first word is "set" goes to the set function with the words
// after "set"; every other one goes to the command interpreter with all its words (the reply is its
// lines joined by "\n"). A failure is answered "ERROR: <text>". Every request is counted and timed in
// the metrics "vorn_command_total", "vorn_command_duration_seconds" and "vorn_command_errors_total"
// (label "command_type": the first word, or "invalid").
//
// The interpreter and the set function come from the start-up of the run command, which owns them.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "helper/pipe/server.hpp"

namespace vorn::pipe {

// Takes the words after "set"; returns the result text.
using SetFunc = std::function<base::Result<std::string>(const std::vector<std::string>& words)>;
// Takes all the words of a command line; returns its output lines.
using CommandFunc = std::function<base::Result<std::vector<std::string>>(const std::vector<std::string>& words)>;

// Serves the command pipe `pipename` until an interrupt or terminate signal arrives, then closes it
// (its socket file goes) and returns no error. Returns the error that kept the server from being made
// (also logged as "Failed to create transaction server: <error>"). The pipes whose stem is "vorn" or
// "rozedez" belong to the attached applications and are refused.
base::Status Run(std::string_view pipename, SetFunc setFunc, CommandFunc InputCommand);

// Installs the command handler described above on the server.
void TransactionHandler(WindowsNamedPipeTransactionServer& server, SetFunc setFunc, CommandFunc InputCommand);

}  // namespace vorn::pipe
