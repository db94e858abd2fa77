/*
 * Builds the paths below the per-user data folder, making missing folders on request, and derives
 * the program's home folder and a time tag. Path requests start at UserAppDataDir;
 * GetAccessFolderDir turns its error into an empty string, onto which the repository and log paths
 * are joined, while the package folders join onto its result directly. Nothing is cached, so a
 * folder removed between two calls is made again by the next request for it.
 */
#include "helper/app/app.hpp"

#include <array>
#include <chrono>

#include "base/text.hpp"
#include "platform/data_folder.hpp"

namespace vorn::app {
namespace {

constexpr mode_t kFolderMode = 0755;

// Makes the folder when a status query on it fails; a creation failure is ignored.
void EnsureFolder(const std::string& path) {
  if (!platform::PathExists(path)) (void)platform::MakeFolders(path, kFolderMode);
}

std::string RepoFolder() {
  std::string repo = platform::JoinPath({GetAccessFolderDir(), "repo"});
  EnsureFolder(repo);
  return repo;
}

}  // namespace

base::Result<std::string> UserAppDataDir() {
  std::string dir = platform::DataFolder();
  if (!platform::PathExists(dir)) {
    if (auto made = platform::MakeFolders(dir, kFolderMode); !made) return base::Fail(made.error());
  }
  return dir;
}

std::string GetAccessFolderDir() {
  auto dir = UserAppDataDir();
  if (!dir) return {};
  std::string clean = platform::CleanPath(*dir);
  EnsureFolder(clean);
  return clean;
}

std::string GetRepoPath() { return RepoFolder(); }

std::string GetDBPath(std::string_view name) { return platform::JoinPath({RepoFolder(), name, ".pd"}); }

std::string GetLogsPath(std::string_view category) {
  std::string logs = platform::JoinPath({GetAccessFolderDir(), "logs", category});
  EnsureFolder(logs);
  return logs;
}

std::string GetPkgLogsPath(std::string_view name) {
  std::string logs = platform::JoinPath({GetAccessFolderDir(), "logs", "pkg", name});
  EnsureFolder(logs);
  return logs;
}

std::string GetPackageDir() {
  auto dir = UserAppDataDir();
  // Stopping here keeps a failed data folder from turning into a relative "pkg" made in the
  // working folder.
  if (!dir) return {};
  std::string pkg = platform::JoinPath({*dir, "pkg"});
  EnsureFolder(pkg);
  return pkg;
}

std::string GetPackageTempDir() {
  auto dir = UserAppDataDir();
  if (!dir) return {};
  std::string temp = platform::JoinPath({*dir, "pkg", "temp"});
  EnsureFolder(temp);
  return temp;
}

std::string Path::VornDB() const { return platform::JoinPath({RepoFolder(), RepoName, ".pd"}); }

std::string HomePathOf(std::string_view executable) {
  constexpr std::string_view kSource = "/source/";
  std::string path;
  path.reserve(executable.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = executable.find(kSource, pos);
    if (hit == std::string_view::npos) break;
    path.append(executable.substr(pos, hit - pos)).append("/");
    // The search resumes after the closing slash, so that slash cannot open another match:
    // "/a/source/source/b" becomes "/a/source/b", and the result is "/a/source".
    pos = hit + kSource.size();
  }
  path.append(executable.substr(pos));
  return platform::DirName(path);
}

std::string GetHomePath() {
  auto exe = platform::ExecutablePath();
  if (!exe) return {};
  return HomePathOf(*exe);
}

std::string SystemBytesOf(std::uint64_t unixMicros) {
  // The cast drops the high half: 0x102030405 leaves 0x02030405 and gives "02030405". The tag
  // therefore repeats after 2^32 microseconds, about 72 minutes.
  const auto low = static_cast<std::uint32_t>(unixMicros);
  const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(low >> 24), static_cast<std::uint8_t>(low >> 16),
                                          static_cast<std::uint8_t>(low >> 8), static_cast<std::uint8_t>(low)};
  return base::HexUpper(bytes);
}

std::string GetSystemBytes() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  return SystemBytesOf(static_cast<std::uint64_t>(micros));
}

}  // namespace vorn::app
