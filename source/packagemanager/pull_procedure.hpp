#pragma once
// The pull of a repository: every kind of project file written back from the repository store into
// the project folder, then the .NET project of the working folder brought up to date.
//
// Order: whole files ".logger", ".cctv", ".pub", ".js", ".rule"; the enum files; whole files ".al",
// ".ce", ".dvv", ".ecv", ".sv", ".sml", ".vsml", ".vscl", ".gem" (a failure of one of these is logged
// and the pull goes on); the line files ".model" and ".msg"; the marker "<name>.vorn.md". Any other
// failure stops the pull, and the files written before it stay. Every name the pull would write is
// checked first, so a store holding a name that leaves the project folder writes nothing. The pull
// holds the repository's data folder locked from start to end, as a push does, so it waits for a
// push under way.

#include <string>

#include "base/error.hpp"

namespace vorn::packagemanager {

// Pulls the repository `name` from the store at `storePath` into `projectFolder`, then runs
// UpdateDotNetFile with `workFolder` and its folder "vorn" (its result is ignored) and logs
// "[PULL] %-30s" with the project folder.
base::Status PullRepository(const std::string& workFolder, const std::string& projectFolder, const std::string& name,
                            const std::string& storePath);

}  // namespace vorn::packagemanager
