#pragma once
// InputCommand, the one command interpreter. It takes the words of one command line (first word the
// command, then its arguments and "--name value" flags) and returns the output lines or an error.
// A command runs in this process or is forwarded to the command service of the local server, whose
// reply text is then the one line. Every call runs under a recovery guard: a fault inside a command
// is printed in green and the call returns no lines and no error.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "flags.hpp"

namespace vorn {

using Lines = std::vector<std::string>;
using CommandResult = base::Result<Lines>;

// What a command sees: the words as given (flags and their values included) and the flag table.
struct CommandLine {
  const std::vector<std::string>& words;
  const Flags& flags;
};

CommandResult InputCommand(const std::vector<std::string>& words);

// The words joined with single blanks.
std::string JoinWords(const std::vector<std::string>& words);
// The text from the last "." that comes after the last "/" to the end of the line; "" without one.
std::string_view LineEnding(std::string_view line);

// The function that sends {key, message} to the server (ForwardCommand). Replacing it serves tests;
// an empty function restores ForwardCommand. Returns the previous function.
using Forwarder = std::function<base::Result<std::string>(std::string_view key, std::string_view message)>;
Forwarder ReplaceForwarder(Forwarder forwarder);

}  // namespace vorn
