#pragma once
// The push of a repository: change detection against the current store, then a new store built from
// the project folder beside the current one ("<store>.new"), the change history written into the
// marker, the marker stored, the message collector compiled into the new store, and finally the new
// store put in place of the old one. Any failure while building leaves the current store as it was,
// and takes back the history entry written into the marker. A push that ended before its new store
// was in place without taking the entry back (killed) is taken back by the next push.

#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace vorn::packagemanager {

// The endings that change detection compares, in order; the first fourteen are stored as whole
// files, ".msg" as a line file.
const std::vector<std::string>& PushEndings();

// Compiles the message collector from the store at the given path and saves it into that store. The
// program installs none yet (only tests do); while none is installed, a push stores no compiled
// collector. The path is the store being built: open, write and close it within the call.
using CollectorCompiler = std::function<base::Status(const std::string& storePath)>;
// Installs the compiler (an empty function removes it); returns the one installed before.
CollectorCompiler SetCollectorCompiler(CollectorCompiler compiler);

// Pushes the project in `projectFolder` of the repository `name` into the store at `storePath`.
// Logs "[PUSH] %-30s" with the store path when done. Errors: every failure that stops the push,
// wrapped in "push stopped, the repository store is unchanged".
base::Status PushRepository(const std::string& projectFolder, const std::string& name, const std::string& storePath);

}  // namespace vorn::packagemanager
