#pragma once
// New files written beside the file they are to replace. Their names are short, so one fits in any
// folder that holds the target, however long the target's own name. Every new file is known to the
// process until it is renamed over its target or dropped, so that a process ending on a signal can
// remove those still half written (RemoveLiveTempFiles).

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/unique_fd.hpp"

namespace vorn::packagemanager {

struct TempFile {
  platform::UniqueFd fd;
  std::string path;  // `prefix` and the name of the new file
};

// Makes a new file in the folder `dirFd` (AT_FDCWD for the working folder) under a name of its own,
// never through a link; `prefix` is put before that name (a folder path ending in "/", or nothing).
// An error names `shown`, the file the new one is for; `err`, when given, then gets its errno.
base::Result<TempFile> CreateTempFile(int dirFd, std::string_view prefix, mode_t mode, const std::string& shown,
                                      int* err = nullptr);

// Renames the new file `temp` (made by CreateTempFile in `dirFd`) over `target` in the same folder;
// returns 0, or the errno of the rename, and the new file is then removed.
int RenameTempFile(int dirFd, const std::string& temp, const std::string& target);

// Removes the new file `temp` of `dirFd` that will not be used.
void DropTempFile(int dirFd, const std::string& temp);

// Whether `name`, the last component of a path, is the name of a new file made by CreateTempFile (in
// this process or another): ".vorn-<process id>-<number>.tmp". Walks that record the files of a
// folder pass over these, since another process may be writing one there and rename it away.
bool IsTempFileName(std::string_view name);

// Removes every new file not yet renamed or dropped. Meant for the way out of a process that ends
// on a signal: from then on no new file is made, renamed or dropped (those calls wait for good).
void RemoveLiveTempFiles();

}  // namespace vorn::packagemanager
