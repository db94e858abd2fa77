#pragma once
// Small local commands: "version", "env" and "sleep".

#include "command.hpp"

namespace vorn {

// "vorn version %-30s"
CommandResult VersionCommand(const CommandLine& line);
// "VERSION=<version>" and "HOMEPATH=<folder of the program file>".
CommandResult EnvCommand(const CommandLine& line);
// Does nothing.
CommandResult SleepCommand(const CommandLine& line);

}  // namespace vorn
