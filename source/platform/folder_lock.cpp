/*
 * Opens a folder and takes flock on that descriptor, which the returned object then owns. Each
 * Take opens the folder anew, so a thread that already holds the lock and takes it again waits for
 * itself.
 */
#include "platform/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

#include <fmt/core.h>

namespace vorn::platform {

base::Result<FolderLock> FolderLock::Take(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return base::Fail(base::SystemError("open", folder, errno));
  // A signal can break off the wait with EINTR; the loop then waits again.
  while (::flock(fd.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) return base::Fail(base::SystemError("lock", folder, errno));
  }
  return FolderLock(std::move(fd));
}

base::Status FolderLock::Sync() const {
  if (::fsync(fd_.Get()) != 0) return base::Fail(fmt::format("sync folder: {}", std::strerror(errno)));
  return base::Ok();
}

}  // namespace vorn::platform
