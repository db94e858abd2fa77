#include "packagemanager/package_copy.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fmt/core.h>

#include "helper/fileservice/file_ops.hpp"
#include "platform/data_folder.hpp"

namespace vorn::packagemanager {
namespace {

struct Listed {
  std::string name;
  bool folder = false;
};

base::Result<std::vector<Listed>> List(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return base::Fail(fileservice::SystemError("open", path, errno));
  std::vector<Listed> entries;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      const int err = errno;
      ::closedir(dir);
      if (err != 0) return base::Fail(fileservice::SystemError("readdirent", path, err));
      break;
    }
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    bool folder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      folder = ::lstat(platform::JoinPath({path, n}).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back(Listed{std::string(n), folder});
  }
  std::sort(entries.begin(), entries.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
  return entries;
}

}  // namespace

base::Status CopyTo(const std::string& source, const std::string& dest) {
  struct stat st {};
  if (::stat(dest.c_str(), &st) != 0 && errno == ENOENT) {
    if (auto made = platform::MakeFolders(dest, 0755); !made) {
      return base::Fail(fmt::format("could not create destination directory: {}", made.error().Text()));
    }
  }
  auto entries = List(source);
  if (!entries) return base::Fail(fmt::format("could not read source directory: {}", entries.error().Text()));
  for (const Listed& e : *entries) {
    if (e.folder) continue;
    if (auto copied = CopyFile(platform::JoinPath({source, e.name}), platform::JoinPath({dest, e.name})); !copied) {
      return base::Fail(fmt::format("failed to copy file {}: {}", e.name, copied.error().Text()));
    }
  }
  return base::Ok();
}

base::Status CopyFile(const std::string& src, const std::string& dst) {
  return fileservice::CopyFileWith(src, dst, fileservice::CopyOptions{.flush = false, .keepMode = true});
}

}  // namespace vorn::packagemanager
