#pragma once
// The sub-commands of vorn-secs. A sub-command file defines one static Registration; main finds it by
// name, prints every summary and usage in --help, and runs it with the words after the name.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vorn::tools::secs {

struct Command {
  std::string_view name;
  std::string_view summary;  // one line for the command list
  std::string_view usage;    // the full help text of the command
  // Runs with the words after the command name; returns the process exit code.
  std::function<int(std::span<const std::string_view> args)> run;
};

// Every registered command, in name order.
std::vector<const Command*> Commands();

struct Registration {
  explicit Registration(const Command& command);
};

// The bytes as two upper-case hexadecimal digits each, separated by one blank.
std::string HexLine(std::span<const unsigned char> bytes);

// Prints the error's text and a line feed on standard error; gives `code`, the exit code to end with.
int Fail(const base::Error& e, int code);

}  // namespace vorn::tools::secs
