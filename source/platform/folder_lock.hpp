#pragma once
// An exclusive lock on a folder (flock on the folder itself), held for the life of the object and
// shared by every process and thread that takes it through its own FolderLock. Work that must not
// overlap in one folder (two servers binding one pipe name, a push and a pull of one repository)
// takes it around its steps.

#include <string>
#include <utility>

#include "base/error.hpp"
#include "platform/unique_fd.hpp"

namespace vorn::platform {

class FolderLock {
 public:
  // Waits for the lock on `folder`. Errors: "open <folder>: <reason>", "lock <folder>: <reason>".
  static base::Result<FolderLock> Take(const std::string& folder);
  // Makes a rename inside the folder durable.
  base::Status Sync() const;

 private:
  explicit FolderLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // closing it releases the lock
};

}  // namespace vorn::platform
