/*
 * Builds paths as plain text and asks the system about folders. Joining and taking the folder of a
 * path both end in CleanPath, so their results share one form. That clean-up never looks at the
 * disk, so "link/.." vanishes even where the link leads elsewhere. The user folders are read from
 * the environment at each call, and nothing is cached.
 */
#include "platform/data_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/core.h>

namespace vorn::platform {
namespace {

// An unset variable and an empty one look the same here, so the fallbacks need to test for
// emptiness only. The view points into the environment, so callers copy it.
std::string_view Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string_view{} : std::string_view{v};
}

std::string ErrnoText(int err) { return std::strerror(err); }

}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." that has nothing to remove is kept in a relative path, and a later ".." does not
      // cancel it: "a/../../b" gives "../b", while "/a/../../b" gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  if (rooted) out = "/";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  if (out.empty()) out = ".";
  return out;
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  bool any = false;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    // A later part that starts with "/" does not restart the path: "a" and "/b" join to "a//b",
    // which is cleaned to "a/b".
    if (any) joined += '/';
    joined += p;
    any = true;
  }
  if (!any) return {};
  return CleanPath(joined);
}

std::string DirName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return CleanPath("");
  // The slash is kept so that "/x" leaves "/" and not an empty text, which would be cleaned to
  // ".". A path ending in a slash keeps its last name: "a/b/" gives "a/b".
  return CleanPath(path.substr(0, slash + 1));
}

std::string HomeFolder() {
  std::string home = JoinPath({Env("HOMEDRIVE"), Env("HOMEPATH")});
  if (!home.empty()) return home;
  if (auto profile = Env("USERPROFILE"); !profile.empty()) return std::string(profile);
  return std::string(Env("HOME"));
}

std::string DataFolder() { return JoinPath({HomeFolder(), "APPDATA", "Local", "vorn"}); }

std::string LocalAppDataFolder() {
  if (auto local = Env("LOCALAPPDATA"); !local.empty()) return std::string(local);
  return JoinPath({HomeFolder(), "APPDATA", "Local"});
}

base::Result<std::string> ExecutablePath() {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return base::Fail(fmt::format("readlink /proc/self/exe: {}", ErrnoText(errno)));
    // readlink cuts a long path without an error, so a completely filled buffer counts as cut: a
    // path of 256 bytes is read again with 512.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

base::Result<std::string> WorkingFolder() {
  std::string buf(256, '\0');
  for (;;) {
    // Copied up to the terminator, since the buffer itself is longer than the path.
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.c_str());
    if (errno != ERANGE) return base::Fail("getwd: " + ErrnoText(errno));
    buf.resize(buf.size() * 2);
  }
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

base::Status MakeFolders(const std::string& path, mode_t mode) {
  if (path.empty()) return base::Fail("mkdir : no such file or directory");
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return base::Ok();
    return base::Fail(base::SystemError("mkdir", path, ENOTDIR));
  }
  // Make the parent first, then this folder.
  std::string_view p(path);
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  // The recursion ends at the first ancestor that exists, at a bare name or at the root. With only
  // "a" present, "a/b/c" first makes "a/b" and then itself.
  if (const std::size_t slash = p.rfind('/'); slash != std::string_view::npos && slash > 0) {
    if (auto parent = MakeFolders(std::string(p.substr(0, slash)), mode); !parent) return parent;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Kept before the stat below can change errno.
    const int err = errno;
    // Somebody else may have made it meanwhile.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return base::Ok();
    return base::Fail(base::SystemError("mkdir", path, err));
  }
  return base::Ok();
}

base::Result<UniqueFd> MakeFolderAt(int parent, const std::string& name, const std::string& shown, mode_t mode) {
  // An existing name is no error yet; the open below decides whether it is a real folder.
  if (::mkdirat(parent, name.c_str(), mode) != 0 && errno != EEXIST) {
    return base::Fail(base::SystemError("mkdir", shown, errno));
  }
  UniqueFd folder(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    const int err = errno;
    if (err == ELOOP || err == ENOTDIR) return base::Fail(base::SystemError("mkdir", shown, ENOTDIR));
    return base::Fail(base::SystemError("open", shown, err));
  }
  return folder;
}

}  // namespace vorn::platform
