#pragma once
// The repository command "pull": writes the project files of the repository found below the working
// folder back from its repository store. "pull <name>" first makes what is missing of the scaffold
// of that repository in the folder "vorn".

#include "command.hpp"

namespace vorn {

// "pull" or "pull <name>"; no lines. Errors: the scaffold's, "Failed to get current directory: …",
// "multiple repo found", "Not exists : " when no repository is found, the data folder's and the
// pull's own.
CommandResult PullCommand(const CommandLine& line);

}  // namespace vorn
