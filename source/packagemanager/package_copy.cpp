/*
 * Copies a folder's own files one by one through CopyFile and stops at the first failure, leaving
 * the files copied so far in dest.
 */
#include "packagemanager/package_copy.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/core.h>

#include "helper/fileservice/file_ops.hpp"
#include "platform/data_folder.hpp"
#include "platform/folder_list.hpp"

namespace vorn::packagemanager {

base::Status CopyTo(const std::string& source, const std::string& dest) {
  struct stat st {};
  // Only a missing dest is made here; another stat error, or a dest that is a plain file, shows up
  // when a copy into it fails.
  if (::stat(dest.c_str(), &st) != 0 && errno == ENOENT) {
    if (auto made = platform::MakeFolders(dest, 0755); !made) {
      return base::Fail(fmt::format("could not create destination directory: {}", made.error().Text()));
    }
  }
  // Listed after dest is made, so a source that cannot be read can leave a new, empty dest behind.
  auto entries = platform::ListFolder(source);
  if (!entries) return base::Fail(fmt::format("could not read source directory: {}", entries.error().Text()));
  for (const platform::FolderEntry& e : *entries) {
    // An entry lstat cannot describe is copied, so that the copy reports what is wrong with it.
    if (platform::IsFolderEntry(source, e).value_or(false)) continue;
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
