#pragma once
// The repository commands "new" and "push". "new <name>" makes the scaffold of a repository in the
// folder "vorn" of the working folder; "push" finds the repository below the working folder (or the
// given folder with "--debug") and pushes it into its repository store.

#include <string_view>

#include "base/error.hpp"
#include "command.hpp"

namespace vorn {

// How a scaffold treats what is already there: "new" empties the scaffold files and rewrites the GEM
// files; a push or pull given a name only adds what is missing.
enum class ScaffoldMode { kReset, kAddMissing };

// Makes the scaffold of repository `name` in <working folder>/vorn. Errors: the folder "vorn" cannot
// be made, ErrInvalidNaming for a name that is not made of ASCII letters, digits, "_" and "-", a
// folder or file of the scaffold that cannot be made or written (a link in place of one is refused).
// Once the scaffold is there, the first "*.csproj" of the working folder gets its files
// (UpdateDotNetFile; its result is ignored).
base::Status MakeScaffold(std::string_view name, ScaffoldMode mode);

// "new <name>": the scaffold in kReset mode; no lines.
CommandResult NewCommand(const CommandLine& line);
// "push", "push <name>" (the scaffold in kAddMissing mode first), "push <folder> --debug"; no lines.
CommandResult PushCommand(const CommandLine& line);

}  // namespace vorn
