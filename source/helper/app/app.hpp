#pragma once
// Paths of the per-user data folder (<home>/APPDATA/Local/vorn) and below it. Each operation makes
// the folder it names when it is missing, so callers can open files there without further checks.
// Only UserAppDataDir reports an error; the others return a path (or "" where noted) even when a
// folder cannot be made, and the caller meets the failure when it opens a file there. When the data
// folder itself cannot be made, the paths built on GetAccessFolderDir (GetRepoPath, GetDBPath,
// GetLogsPath, GetPkgLogsPath, Path::VornDB) lose it and are relative to the working folder ("repo",
// "logs/<category>", ...), and those folders are made there.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vorn::app {

// The data folder, made with its parents when a status query on it fails. On a creation failure:
// the creation error (and no path).
base::Result<std::string> UserAppDataDir();
// The data folder cleaned, made again when still missing; "" when UserAppDataDir fails.
std::string GetAccessFolderDir();
// <data>/repo, made when missing (a failure is ignored).
std::string GetRepoPath();
// <data>/repo/<name>/.pd; makes <data>/repo but not the repository's own folder.
std::string GetDBPath(std::string_view name);
// <data>/logs/<category>, made when missing (a failure is ignored).
std::string GetLogsPath(std::string_view category);
// <data>/logs/pkg/<name>, made when missing (a failure is ignored).
std::string GetPkgLogsPath(std::string_view name);
// <data>/pkg, made when missing; "" when UserAppDataDir fails.
std::string GetPackageDir();
// <data>/pkg/temp, made when missing; "" when UserAppDataDir fails.
std::string GetPackageTempDir();

// A repository's place: Root plays no part in VornDB.
struct Path {
  std::string Root;
  std::string RepoName;

  // <data>/repo/<RepoName>/.pd; makes <data>/repo when missing.
  std::string VornDB() const;
};

// The folder of the running executable, every "/source/" in its path replaced by "/"; "" when the
// executable's path cannot be obtained.
std::string GetHomePath();
// The same for a given executable path.
std::string HomePathOf(std::string_view executable);

// The transaction tag of log lines: the low 32 bits of the current Unix time in microseconds as
// eight upper-case hexadecimal digits, most significant byte first.
std::string GetSystemBytes();
// The tag for a given Unix time in microseconds.
std::string SystemBytesOf(std::uint64_t unixMicros);

}  // namespace vorn::app
