#pragma once
// Listing one folder: the names it holds, sorted, with what kind of entry each is where the file
// system says so at no cost.

#include <string>
#include <vector>

#include "base/error.hpp"

namespace vorn::platform {

struct FolderEntry {
  std::string name;
  unsigned char type = 0;  // the dirent type (DT_DIR, DT_REG, ...); DT_UNKNOWN where not known
};

// The entries of the folder other than "." and "..", sorted byte-wise by name. Errors:
// "open <path>: …" when the folder cannot be opened, "readdirent <path>: …" when reading it fails
// part way (nothing of what was read is returned then).
base::Result<std::vector<FolderEntry>> ListFolder(const std::string& path);
// The same for a folder already open as `dirFd`, which stays open; the errors name `shown`. The
// descriptor must be open for reading: one held by path only (O_PATH, as MakeFolderAt gives) fails
// with "readdirent <shown>: Bad file descriptor".
base::Result<std::vector<FolderEntry>> ListFolderAt(int dirFd, const std::string& shown);

// Whether the entry of `folder` is a folder itself. A link is never followed; where the listing did
// not give the type, lstat on the entry decides and its failure is "lstat <folder>/<name>: …".
base::Result<bool> IsFolderEntry(const std::string& folder, const FolderEntry& entry);

}  // namespace vorn::platform
