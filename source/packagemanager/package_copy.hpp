#pragma once
// Copying a package given as a folder into its destination.

#include <string>

#include "base/error.hpp"

namespace vorn::packagemanager {

// Copies the files directly inside `source` (not its sub-folders) into `dest`, in name
// order, making `dest` with its parents (0755) when it does not exist. Errors:
// "could not create destination directory: %v", "could not read source directory: %v",
// "failed to copy file %s: %v" (the entry's name).
base::Status CopyTo(const std::string& source, const std::string& dest);

// Copies one file and gives the copy the source's permission bits. A link at `dst` is an error.
base::Status CopyFile(const std::string& src, const std::string& dst);

}  // namespace vorn::packagemanager
