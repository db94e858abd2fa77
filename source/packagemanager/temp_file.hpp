#pragma once
// New files written beside the file they are to replace. Their names are short, so one fits in any
// folder that holds the target, however long the target's own name.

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
// An error names `shown`, the file the new one is for.
base::Result<TempFile> CreateTempFile(int dirFd, std::string_view prefix, mode_t mode, const std::string& shown);

}  // namespace vorn::packagemanager
