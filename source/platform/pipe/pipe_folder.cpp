/*
 * Turns a pipe name into the path of a socket file inside a folder that belongs to the effective
 * user. PipeSocketPath reduces the name to its stem, has EnsurePipeFolder make and check the
 * folder, and joins the two. The folder comes from VORN_PIPE_DIR, else XDG_RUNTIME_DIR, else a
 * folder in /tmp named by user id.
 */
#include "platform/pipe/pipe_folder.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace vorn::pipe {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string SystemText(int err) { return std::strerror(err); }

// Makes one folder (mode 0700) when missing, then checks that it is a folder of ours and narrows
// its mode. The parents must exist.
base::Status EnsureOwnFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::Fail(fmt::format("cannot make the pipe folder {}: {}", path, SystemText(errno)));
  }
  struct stat st {};
  // A folder that already existed gets the same checks as a new one. lstat describes a symbolic
  // link itself, so a link named without a trailing slash fails the folder test.
  if (::lstat(path.c_str(), &st) != 0) {
    return base::Fail(fmt::format("cannot read the pipe folder {}: {}", path, SystemText(errno)));
  }
  if (!S_ISDIR(st.st_mode)) {
    return base::Fail(fmt::format("the pipe folder {} is not a folder", path));
  }
  if (st.st_uid != ::geteuid()) {
    return base::Fail(fmt::format("the pipe folder {} belongs to user {}, not to user {}", path, st.st_uid,
                                  ::geteuid()));
  }
  // The mask takes in the set-id and sticky bits, so 0755 and 02700 are both reset to 0700.
  if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
    return base::Fail(fmt::format("cannot set the mode of the pipe folder {}: {}", path, SystemText(errno)));
  }
  return base::Ok();
}

// Makes the parents of a folder below a trusted base with mode 0700 (each missing one only).
base::Status EnsureParents(const std::string& base, const std::string& rest) {
  std::string path = base;
  std::size_t pos = 0;
  // With "vorn/pipe" this handles base/vorn, then base/vorn/pipe, so the last folder is included;
  // base itself is neither made nor checked.
  while (pos < rest.size()) {
    std::size_t next = rest.find('/', pos);
    if (next == std::string::npos) next = rest.size();
    path += '/';
    path.append(rest, pos, next - pos);
    if (auto st = EnsureOwnFolder(path); !st) return st;
    pos = next + 1;
  }
  return base::Ok();
}

}  // namespace

std::string PipeFolderPath() {
  if (std::string dir = Env("VORN_PIPE_DIR"); !dir.empty()) return dir;
  if (std::string runtime = Env("XDG_RUNTIME_DIR"); !runtime.empty()) return runtime + "/vorn/pipe";
  return fmt::format("/tmp/vorn-pipe-{}", ::geteuid());
}

// The order of the variables must match PipeFolderPath, or the two would name different folders.
base::Result<std::string> EnsurePipeFolder() {
  if (std::string dir = Env("VORN_PIPE_DIR"); !dir.empty()) {
    // Parents of an explicit folder are the caller's business; only the folder itself is ours.
    if (auto st = EnsureOwnFolder(dir); !st) return base::Fail(st.error());
    return dir;
  }
  if (std::string runtime = Env("XDG_RUNTIME_DIR"); !runtime.empty()) {
    if (auto st = EnsureParents(runtime, "vorn/pipe"); !st) return base::Fail(st.error());
    return runtime + "/vorn/pipe";
  }
  std::string dir = PipeFolderPath();
  if (auto st = EnsureOwnFolder(dir); !st) return base::Fail(st.error());
  return dir;
}

// Drops the folders and the last extension: "/a/chat.v1.sock" gives "chat.v1", and "chat/" gives
// "chat". Names that differ only in those parts share one socket, and ".sock" gives an empty stem.
std::string PipeStem(std::string_view name) {
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name);
}

base::Result<std::string> PipeSocketPath(std::string_view name) {
  const std::string stem = PipeStem(name);
  // The stem of "..." is "..", which would lead out of the folder, and a NUL would cut the path
  // short. Testing before EnsurePipeFolder means a bad name creates nothing.
  if (stem.empty() || stem == "." || stem == ".." || stem.find('\0') != std::string::npos) {
    return base::Fail(fmt::format("invalid pipe name \"{}\"", std::string(name.substr(0, name.find('\0')))));
  }
  auto folder = EnsurePipeFolder();
  if (!folder) return base::Fail(folder.error());
  std::string path = *folder + "/" + stem;
  // One byte of sun_path stays free for the closing NUL: with 108 bytes, a path of 107 fits and
  // one of 108 is refused.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    return base::Fail(fmt::format("pipe path {} is longer than {} bytes", path, sizeof(sockaddr_un::sun_path) - 1));
  }
  return path;
}

}  // namespace vorn::pipe
