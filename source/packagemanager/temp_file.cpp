#include "packagemanager/temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

#include <fmt/core.h>

#include "base/error.hpp"

namespace vorn::packagemanager {
namespace {

std::atomic<unsigned> tempCounter{0};

constexpr std::string_view kTempStart = ".vorn-";
constexpr std::string_view kTempEnd = ".tmp";

// One or more decimal digits at the start of `text`, taken off it.
bool TakeDigits(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  text.remove_prefix(n);
  return n > 0;
}

// The new files not yet renamed or dropped, each with its folder (held open, so that a working
// folder changed meanwhile does not matter). Making, renaming and dropping one and the removal of
// all are serialised, so a file is either in place under the target's name or removed.
struct LiveFiles {
  std::mutex mutex;
  std::map<std::string, platform::UniqueFd> folders;  // by the file's name as made (unique in the process)
};

LiveFiles& Live() {
  static LiveFiles* live = new LiveFiles();
  return *live;
}

platform::UniqueFd HoldFolder(int dirFd) {
  return platform::UniqueFd(dirFd == AT_FDCWD ? ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                              : ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
}

}  // namespace

base::Result<TempFile> CreateTempFile(int dirFd, std::string_view prefix, mode_t mode, const std::string& shown,
                                      int* err) {
  LiveFiles& live = Live();
  std::lock_guard lock(live.mutex);
  // A name taken already (left by an earlier process of the same id) moves on to the next number.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = fmt::format("{}{}{}-{}{}", prefix, kTempStart, ::getpid(), tempCounter.fetch_add(1), kTempEnd);
    platform::UniqueFd fd(::openat(dirFd, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd) {
      // A folder that cannot be held leaves the file unknown, as before: only a signal misses it.
      if (platform::UniqueFd folder = HoldFolder(dirFd)) live.folders.insert_or_assign(path, std::move(folder));
      return TempFile{std::move(fd), std::move(path)};
    }
    if (errno != EEXIST) {
      if (err != nullptr) *err = errno;
      return base::Fail(base::SystemError("open", shown, errno));
    }
  }
  if (err != nullptr) *err = EEXIST;
  return base::Fail(base::SystemError("open", shown, EEXIST));
}

int RenameTempFile(int dirFd, const std::string& temp, const std::string& target) {
  LiveFiles& live = Live();
  std::lock_guard lock(live.mutex);
  const int err = ::renameat(dirFd, temp.c_str(), dirFd, target.c_str()) == 0 ? 0 : errno;
  live.folders.erase(temp);
  if (err != 0) ::unlinkat(dirFd, temp.c_str(), 0);
  return err;
}

void DropTempFile(int dirFd, const std::string& temp) {
  LiveFiles& live = Live();
  std::lock_guard lock(live.mutex);
  ::unlinkat(dirFd, temp.c_str(), 0);
  live.folders.erase(temp);
}

bool IsTempFileName(std::string_view name) {
  if (!name.starts_with(kTempStart) || !name.ends_with(kTempEnd)) return false;
  name = name.substr(kTempStart.size(), name.size() - kTempStart.size() - kTempEnd.size());
  if (!TakeDigits(name) || !name.starts_with('-')) return false;
  name.remove_prefix(1);
  return TakeDigits(name) && name.empty();
}

void RemoveLiveTempFiles() {
  LiveFiles& live = Live();
  // Taken for good: the process is on its way out.
  live.mutex.lock();
  for (const auto& [path, folder] : live.folders) ::unlinkat(folder.Get(), path.c_str(), 0);
  live.folders.clear();
}

}  // namespace vorn::packagemanager
