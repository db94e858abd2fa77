#include "platform/folder_list.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace vorn::platform {
namespace {

// Reads the open listing to its end and closes it.
base::Result<std::vector<FolderEntry>> ReadAll(DIR* dir, const std::string& shown) {
  std::vector<FolderEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      const int err = errno;
      ::closedir(dir);
      if (err != 0) return base::Fail(base::SystemError("readdirent", shown, err));
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back(FolderEntry{std::string(name), e->d_type});
  }
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace

base::Result<std::vector<FolderEntry>> ListFolder(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return base::Fail(base::SystemError("open", path, errno));
  return ReadAll(dir, path);
}

base::Result<std::vector<FolderEntry>> ListFolderAt(int dirFd, const std::string& shown) {
  // The listing owns a descriptor of its own, so closing it leaves dirFd open.
  const int listFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (listFd < 0) return base::Fail(base::SystemError("open", shown, errno));
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(listFd);
    return base::Fail(base::SystemError("open", shown, err));
  }
  // A duplicate shares the file position, which an earlier listing may have moved.
  ::rewinddir(dir);
  return ReadAll(dir, shown);
}

base::Result<bool> IsFolderEntry(const std::string& folder, const FolderEntry& entry) {
  if (entry.type != DT_UNKNOWN) return entry.type == DT_DIR;
  // Joined as given, not cleaned: the entry of "." is "./name", as the walk shows it.
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += entry.name;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return base::Fail(base::SystemError("lstat", path, errno));
  return S_ISDIR(st.st_mode);
}

}  // namespace vorn::platform
