#pragma once
// Package commands of the interpreter that run in this process.

#include "command.hpp"

namespace vorn {

// "save <name> [--path <folder>]": packs the folder (the working folder without "--path") into
// <data>/pkg/<name>.pkg when it directly holds a file ending ".dll", replacing an older archive of
// that name. One line "[CREATED][PACKAGE] <archive path>".
CommandResult SaveCommand(const CommandLine& line);

}  // namespace vorn
