#pragma once
// The help table of the console.

#include "command.hpp"

namespace vorn {

// Prints "You can run this command :" in magenta, then one info line per help row.
void PrintVornHelpCommand();

// "help": prints the help table and returns no lines.
CommandResult HelpCommand(const CommandLine& line);

}  // namespace vorn
