#pragma once
// One push or pull of a repository at a time, in any processes: each holds the repository's data
// folder (the folder of its store) locked for its whole run. A pull thus reads the store one push
// left, never the old store for some files and the new one for others, and never writes project
// files while a push reads them.

#include <string>

#include "base/error.hpp"
#include "platform/unique_fd.hpp"

namespace vorn::packagemanager {

class RepositoryLock {
 public:
  // Waits for the lock on the folder that holds the store at `storePath`.
  static base::Result<RepositoryLock> Take(const std::string& storePath);
  // Makes a rename inside the folder durable.
  base::Status Sync() const;

 private:
  explicit RepositoryLock(platform::UniqueFd fd) : fd_(std::move(fd)) {}
  platform::UniqueFd fd_;  // closing it releases the lock
};

}  // namespace vorn::packagemanager
