#include "packagemanager/project_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/core.h>

#include "helper/fileservice/file_ops.hpp"
#include "model/repository/walk.hpp"
#include "packagemanager/temp_file.hpp"
#include "platform/data_folder.hpp"
#include "platform/unique_fd.hpp"
#include "platform/write_all.hpp"

namespace vorn::packagemanager {
namespace {

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool HasSuffixFold(std::string_view text, std::string_view suffix) {
  if (suffix.size() > text.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (FoldAscii(tail[i]) != FoldAscii(suffix[i])) return false;
  }
  return true;
}

base::Result<std::vector<std::string>> find(const std::string& dir, std::string_view ext) {
  std::vector<std::string> files;
  auto walked = repository::Walk(dir, [&](const repository::WalkEntry& e) -> base::Result<repository::WalkStep> {
    if (e.error != nullptr) return base::Fail(*e.error);
    if (!e.folder && HasSuffixFold(e.path, ext)) files.push_back(e.path);
    return repository::WalkStep::kContinue;
  });
  if (!walked) return base::Fail(walked.error());
  return files;
}

base::Result<std::string> StoredName(const std::string& root, const std::string& path) {
  const std::string clean = platform::CleanPath(root);
  std::string_view rest(path);
  if (!rest.starts_with(clean)) return base::Fail(fmt::format("{}: not below {}", path, clean));
  // Below the root "/" the name has no leading separator, as below a drive's root.
  rest.remove_prefix(clean == "/" ? 1 : clean.size());
  if (rest.find('\\') != std::string_view::npos) {
    return base::Fail(fmt::format("{}: a file or folder name holding \"\\\" cannot be stored", path));
  }
  std::string name(rest);
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

base::Result<std::string> ReadProjectFile(const std::string& path) {
  auto text = fileservice::ReadRegularFile(path, false);
  struct stat link {};
  if (text || ::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return text;
  if (link.st_uid == ::geteuid()) return fileservice::ReadRegularFile(path);
  // The owner is checked on the file opened, so a link changed after its status was taken gains nothing.
  return fileservice::ReadRegularFile(path, true, [&](const struct stat& file) -> base::Status {
    if (file.st_uid == link.st_uid) return base::Ok();
    return base::Fail(fmt::format("read {}: a link of user {} to a file of user {} is not followed", path,
                                  link.st_uid, file.st_uid));
  });
}

std::string ChangePath(std::string_view storedName) {
  std::string out(storedName);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  if (!out.empty() && out.front() == '/') out.erase(0, 1);
  return out;
}

namespace {

// Writes `content` over the regular file `target` of `dirFd` where it is, keeping its mode and owner.
base::Status WriteInPlace(int dirFd, const std::string& target, const std::string& shown, std::string_view content) {
  platform::UniqueFd fd(::openat(dirFd, target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return base::Fail(base::SystemError("open", shown, errno));
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return base::Fail(base::SystemError("stat", shown, errno));
  if (!S_ISREG(st.st_mode)) return base::Fail(fmt::format("open {}: not a regular file", shown));
  if (::ftruncate(fd.Get(), 0) != 0) return base::Fail(base::SystemError("truncate", shown, errno));
  if (const int err = platform::WriteAll(fd.Get(), content); err != 0) return base::Fail(base::SystemError("write", shown, err));
  if (::fsync(fd.Get()) != 0) return base::Fail(base::SystemError("sync", shown, errno));
  if (const int err = fd.Close(); err != 0) return base::Fail(base::SystemError("close", shown, err));
  return base::Ok();
}

// Replaces `target`, a name relative to `dirFd`, through a new file made there: under the folder part
// `tempFolder` of `target` (empty when `target` has none). Errors name `shown`.
base::Status Replace(int dirFd, std::string_view tempFolder, const std::string& target, const std::string& shown,
                     std::string_view content, unsigned mode) {
  // A file in place keeps its permission bits, owner and group, as it would when written over in
  // place: a file the user keeps private must not come back readable by others, nor one that root
  // writes in the user's project belong to root. A file its owner could not read and write is
  // replaced as a new one would be, except that the group and others get no permission the file in
  // place did not give them (one kept from others, 0400 say, does not come back readable by all).
  // Where the owner cannot be kept (a process that is not root), the group is tried alone; the new
  // file keeps what the system allows.
  struct stat old {};
  const bool inPlace = ::fstatat(dirFd, target.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
  const bool keepMode = inPlace && (old.st_mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR);
  mode_t newMode = static_cast<mode_t>(mode);
  if (inPlace) newMode &= old.st_mode | S_IRWXU;
  int tempErr = 0;
  auto made = CreateTempFile(dirFd, tempFolder, keepMode ? S_IRUSR | S_IWUSR : newMode, shown, &tempErr);
  if (!made) {
    // A folder that takes no new entry from this user but holds a file the user may write (mode 0555,
    // as folders copied from Windows with the read-only attribute come) has that file written over
    // where it is. Only a refusal by permission: a full disk could leave the file cut short.
    if (inPlace && (tempErr == EACCES || tempErr == EPERM)) return WriteInPlace(dirFd, target, shown, content);
    return base::Fail(made.error());
  }
  platform::UniqueFd fd = std::move(made->fd);
  const std::string temp = std::move(made->path);
  auto fail = [&](std::string_view op, int err) {
    DropTempFile(dirFd, temp);
    return base::Fail(base::SystemError(op, shown, err));
  };
  if (inPlace && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    if (::fchown(fd.Get(), old.st_uid, old.st_gid) != 0) (void)::fchown(fd.Get(), static_cast<uid_t>(-1), old.st_gid);
  }
  if (keepMode && ::fchmod(fd.Get(), old.st_mode & 0777) != 0) return fail("chmod", errno);
  if (const int err = platform::WriteAll(fd.Get(), content); err != 0) return fail("write", err);
  if (::fsync(fd.Get()) != 0) return fail("sync", errno);
  if (const int err = fd.Close(); err != 0) return fail("close", err);
  if (const int err = RenameTempFile(dirFd, temp, target); err != 0) return base::Fail(base::SystemError("rename", shown, err));
  return base::Ok();
}

}  // namespace

base::Status ReplaceFile(const std::string& path, std::string_view content, unsigned mode) {
  // The new file's name is one of its own, not the target's with more after it, which would not fit
  // beside a target whose name is already as long as a name may be.
  const std::size_t slash = path.rfind('/');
  const std::string_view folder = slash == std::string::npos ? std::string_view{} : std::string_view(path).substr(0, slash + 1);
  return Replace(AT_FDCWD, folder, path, path, content, mode);
}

base::Status ReplaceFileAt(int dirFd, const std::string& name, const std::string& shown, std::string_view content,
                           unsigned mode) {
  return Replace(dirFd, {}, name, shown, content, mode);
}

}  // namespace vorn::packagemanager
