/*
 * Takes an exclusive flock on a store's folder and keeps the descriptor in the returned object,
 * which later syncs the folder through it.
 */
#include "packagemanager/repository_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

#include <fmt/core.h>

#include "platform/data_folder.hpp"

namespace vorn::packagemanager {

base::Result<RepositoryLock> RepositoryLock::Take(const std::string& storePath) {
  // The folder is locked, not the store file: a push puts a new file in the store's place, and a
  // lock on the old file would not cover it.
  const std::string folder = platform::DirName(storePath);
  platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return base::Fail(fmt::format("open {}: {}", folder, std::strerror(errno)));
  while (::flock(fd.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) return base::Fail(fmt::format("lock {}: {}", folder, std::strerror(errno)));
  }
  return RepositoryLock(std::move(fd));
}

base::Status RepositoryLock::Sync() const {
  if (::fsync(fd_.Get()) != 0) return base::Fail(fmt::format("sync folder: {}", std::strerror(errno)));
  return base::Ok();
}

}  // namespace vorn::packagemanager
