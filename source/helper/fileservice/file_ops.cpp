#include "helper/fileservice/file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/core.h>

#include "model/repository/walk.hpp"
#include "platform/data_folder.hpp"
#include "platform/unique_fd.hpp"
#include "platform/write_all.hpp"

namespace vorn::fileservice {
namespace {

constexpr mode_t kFolderMode = 0755;
constexpr std::size_t kCopyBuffer = 64 * 1024;

// Opens a regular file for reading without blocking on other kinds of file. Without `followLink`, a
// link at `path` itself is refused as the open refuses it (ELOOP).
base::Result<platform::UniqueFd> OpenRegular(const std::string& path, struct stat& st, bool followLink = true) {
  if ((followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    return base::Fail(base::SystemError("open", path, errno));
  }
  if (S_ISLNK(st.st_mode)) return base::Fail(base::SystemError("open", path, ELOOP));
  if (S_ISDIR(st.st_mode)) return base::Fail(base::SystemError("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return base::Fail(fmt::format("read {}: not a regular file", path));
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLink ? 0 : O_NOFOLLOW)));
  if (!fd) return base::Fail(base::SystemError("open", path, errno));
  // The path may have been replaced between the status query and the open.
  if (::fstat(fd.Get(), &st) != 0) return base::Fail(base::SystemError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return base::Fail(fmt::format("read {}: not a regular file", path));
  return fd;
}

// The copy that keeps the source's mode leaves a read-only destination behind a read-only source,
// which a later copy of the same file could not open. A destination that this user owns and may not
// write is opened after its owner write bit is set (the source's mode goes on it once copied); it
// keeps its mode when it cannot be opened after all. Otherwise the error of the first open stands.
platform::UniqueFd OpenOwnReadOnly(const std::string& dst, int& err) {
  platform::UniqueFd held(::open(dst.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!held || ::fstat(held.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & S_IWUSR) != 0) {
    return platform::UniqueFd();
  }
  // Through the descriptor held, so that the file changed is the one looked at.
  const std::string self = fmt::format("/proc/self/fd/{}", held.Get());
  if (::chmod(self.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) return platform::UniqueFd();
  platform::UniqueFd out(::open(self.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!out) {
    err = errno;
    (void)::chmod(self.c_str(), st.st_mode & 07777);
  }
  return out;
}

}  // namespace

std::string GetWithoutExt(std::string_view path) {
  // The base name as the path form defines it: trailing separators dropped, then the last element.
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return {};
  std::string_view base = path;
  if (base != "/") {
    if (const std::size_t slash = base.rfind('/'); slash != std::string_view::npos) base = base.substr(slash + 1);
  }
  return std::string(base.substr(0, base.find('.')));
}

bool VaildDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CheckFileName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

base::Status CopyFileWith(const std::string& src, const std::string& dst, CopyOptions options) {
  struct stat st {};
  auto in = OpenRegular(src, st);
  if (!in) return base::Fail(in.error());

  // Truncating the source itself would lose its content.
  struct stat dstSt {};
  if (::stat(dst.c_str(), &dstSt) == 0 && dstSt.st_dev == st.st_dev && dstSt.st_ino == st.st_ino) {
    return base::Fail(fmt::format("copy {} to {}: source and destination are the same file", src, dst));
  }

  platform::UniqueFd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!out) {
    int err = errno;
    if (err == EACCES && options.keepMode) out = OpenOwnReadOnly(dst, err);
    if (!out) return base::Fail(base::SystemError("open", dst, err));
  }

  if (const platform::CopyOutcome copied = platform::CopyAll(in->Get(), out.Get()); copied.err != 0) {
    return base::Fail(copied.reading ? base::SystemError("read", src, copied.err) : base::SystemError("write", dst, copied.err));
  }
  if (options.keepMode && ::fchmod(out.Get(), st.st_mode & 0777) != 0) {
    return base::Fail(base::SystemError("chmod", dst, errno));
  }
  if (options.flush && ::fsync(out.Get()) != 0) return base::Fail(base::SystemError("sync", dst, errno));
  if (const int err = out.Close(); err != 0) return base::Fail(base::SystemError("close", dst, err));
  return base::Ok();
}

base::Status CopyFile(const std::string& src, const std::string& dst) {
  return CopyFileWith(src, dst, CopyOptions{.flush = true, .keepMode = false});
}

base::Status OpenFolder(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Fail(base::SystemError("chmod", path, errno));
  if ((st.st_mode & S_IWUSR) != 0) return base::Ok();
  if (::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) return base::Fail(base::SystemError("chmod", path, errno));
  return base::Ok();
}

base::Status MoveFile(const std::string& src, const std::string& dst) {
  const std::string folder = platform::DirName(dst);
  if (auto made = platform::MakeFolders(folder, kFolderMode); !made) return made;
  if (auto opened = OpenFolder(folder); !opened) return opened;
  return CopyFile(src, dst);
}

base::Status CopyFileAll(const std::string& src, const std::string& dst) {
  const std::string root = platform::CleanPath(src);
  return repository::Walk(root, [&](const repository::WalkEntry& e) -> base::Result<repository::WalkStep> {
    if (e.error != nullptr) return base::Fail(*e.error);
    if (e.path == root) return repository::WalkStep::kContinue;
    std::string_view rel(e.path);
    rel.remove_prefix(root == "/" ? 1 : root.size() + 1);
    const std::string target = platform::JoinPath({dst, rel});
    if (e.folder) {
      if (auto made = platform::MakeFolders(target, kFolderMode); !made) return base::Fail(made.error());
      if (auto opened = OpenFolder(target); !opened) return base::Fail(opened.error());
      return repository::WalkStep::kContinue;
    }
    if (auto moved = MoveFile(e.path, target); !moved) return base::Fail(moved.error());
    return repository::WalkStep::kContinue;
  });
}

base::Result<std::string> ReadRegularFile(const std::string& path, bool followLink,
                                          const std::function<base::Status(const struct stat&)>& check) {
  struct stat st {};
  auto fd = OpenRegular(path, st, followLink);
  if (!fd) return base::Fail(fd.error());
  if (check) {
    if (auto s = check(st); !s) return base::Fail(s.error());
  }
  std::string content;
  if (st.st_size > 0) content.reserve(static_cast<std::size_t>(st.st_size));
  std::array<char, kCopyBuffer> buffer;
  for (;;) {
    const ssize_t n = ::read(fd->Get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::SystemError("read", path, errno));
    }
    if (n == 0) break;
    content.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return content;
}

}  // namespace vorn::fileservice
