#include "packagemanager/temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/core.h>

#include "helper/fileservice/file_ops.hpp"

namespace vorn::packagemanager {
namespace {

std::atomic<unsigned> tempCounter{0};

}  // namespace

base::Result<TempFile> CreateTempFile(int dirFd, std::string_view prefix, mode_t mode, const std::string& shown) {
  // A name taken already (left by an earlier process of the same id) moves on to the next number.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = fmt::format("{}.vorn-{}-{}.tmp", prefix, ::getpid(), tempCounter.fetch_add(1));
    platform::UniqueFd fd(::openat(dirFd, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd) return TempFile{std::move(fd), std::move(path)};
    if (errno != EEXIST) return base::Fail(fileservice::SystemError("open", shown, errno));
  }
  return base::Fail(fileservice::SystemError("open", shown, EEXIST));
}

}  // namespace vorn::packagemanager
