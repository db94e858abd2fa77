#include "packagemanager/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/core.h>
#include <zlib.h>

#include "base/error.hpp"
#include "model/repository/walk.hpp"
#include "packagemanager/temp_file.hpp"
#include "platform/data_folder.hpp"
#include "platform/folder_list.hpp"
#include "platform/unique_fd.hpp"
#include "platform/write_all.hpp"

namespace vorn::packagemanager {
namespace {

using platform::UniqueFd;

constexpr std::size_t kBlock = 64 * 1024;
constexpr mode_t kFolderMode = 0755;

struct ArchiveFree {
  void operator()(archive* a) const {
    if (a != nullptr) archive_free(a);
  }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

struct EntryFree {
  void operator()(archive_entry* e) const {
    if (e != nullptr) archive_entry_free(e);
  }
};
using EntryPtr = std::unique_ptr<archive_entry, EntryFree>;

base::Error ArchiveError(archive* a, std::string_view context) {
  const char* text = archive_error_string(a);
  return base::Error(fmt::format("{}: {}", context, text != nullptr ? text : "archive error"));
}

// ---- packing -------------------------------------------------------------------------------------

// The archive file the writer's output goes into. The first write that fails is kept: an error of
// the writer then names the archive file and the system's cause, where the library says only "Write
// error", whatever entry it was adding when its buffers were written out.
struct ArchiveSink {
  int fd = -1;
  std::string path;
  std::optional<base::Error> failure;
};

la_ssize_t WriteOut(archive* a, void* client, const void* buffer, std::size_t length) {
  auto* sink = static_cast<ArchiveSink*>(client);
  if (const int err = platform::WriteAll(sink->fd, std::string_view(static_cast<const char*>(buffer), length)); err != 0) {
    if (!sink->failure) sink->failure = base::SystemError("write", sink->path, err);
    archive_set_error(a, err, "%s", sink->failure->Text().c_str());
    return -1;
  }
  return static_cast<la_ssize_t>(length);
}

// The failed write into the archive file when there was one, else the writer's own error.
base::Error WriteError(archive* a, const ArchiveSink& sink, std::string_view context) {
  if (sink.failure) return *sink.failure;
  return ArchiveError(a, context);
}

// Copies exactly `size` bytes of the open file into the current entry; a file that is shorter or
// longer than its status said is an error.
base::Status WriteData(archive* a, const ArchiveSink& sink, int fd, const std::string& path, std::uint64_t size) {
  std::array<char, kBlock> buffer;
  std::uint64_t left = size;
  while (left > 0) {
    const std::size_t want = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
    const ssize_t n = ::read(fd, buffer.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::SystemError("read", path, errno));
    }
    if (n == 0) return base::Fail(fmt::format("read {}: file shrank while it was packed", path));
    if (archive_write_data(a, buffer.data(), static_cast<std::size_t>(n)) != n) {
      return base::Fail(WriteError(a, sink, fmt::format("write {}", path)));
    }
    left -= static_cast<std::uint64_t>(n);
  }
  char extra;
  for (;;) {
    const ssize_t n = ::read(fd, &extra, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) return base::Fail(fmt::format("read {}: file grew while it was packed", path));
    return base::Ok();
  }
}

base::Status AddEntry(archive* a, const ArchiveSink& sink, const std::string& path, std::string_view name,
                      const struct stat& st) {
  if (S_ISSOCK(st.st_mode)) return base::Fail(fmt::format("{}: a socket cannot be archived", path));
  EntryPtr entry(archive_entry_new());
  if (!entry) return base::Fail("archive entry: out of memory");
  std::string entryName(name);
  for (char& c : entryName) {
    if (c == '\\') c = '/';
  }
  // A name part made only of backslashes leaves an empty part ("//" or a trailing "/"): such an entry
  // would not unpack to this file, and a long name of slashes only makes the archive library's header
  // writer read before its buffer.
  if (entryName.find("//") != std::string::npos || entryName.ends_with('/')) {
    return base::Fail(fmt::format("{}: a name part made only of backslashes cannot be archived", path));
  }
  // Likewise a part "." or ".." between backslashes ("z\..\y.dll"): unpacking cleans it away, so the
  // entry would land on another file of the package ("y.dll") or leave the destination and make the
  // whole archive refused.
  for (std::size_t start = 1; start <= entryName.size();) {
    std::size_t end = entryName.find('/', start);
    if (end == std::string::npos) end = entryName.size();
    const std::string_view part = std::string_view(entryName).substr(start, end - start);
    if (part == "." || part == "..") {
      return base::Fail(fmt::format("{}: a name part \"{}\" cannot be archived", path, part));
    }
    start = end + 1;
  }
  // Names and link targets go in as their bytes: the process runs in the C locale, where the
  // archive library cannot convert a UTF-8 text to the locale's form (a name then crashes the
  // header writer, a link target is lost). Bytes beyond ASCII are written as binary pax texts.
  archive_entry_copy_pathname(entry.get(), entryName.c_str());
  archive_entry_set_filetype(entry.get(), st.st_mode & S_IFMT);
  archive_entry_set_perm(entry.get(), st.st_mode & 07777);
  archive_entry_set_uid(entry.get(), st.st_uid);
  archive_entry_set_gid(entry.get(), st.st_gid);
  archive_entry_set_mtime(entry.get(), st.st_mtim.tv_sec, 0);
  archive_entry_set_size(entry.get(), S_ISREG(st.st_mode) ? st.st_size : 0);
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) archive_entry_set_rdev(entry.get(), st.st_rdev);

  UniqueFd file;
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return base::Fail(base::SystemError("readlink", path, errno));
    target.resize(static_cast<std::size_t>(n));
    archive_entry_copy_symlink(entry.get(), target.c_str());
  } else if (S_ISREG(st.st_mode)) {
    // Opened before the header is written, so a file that is gone leaves no entry behind.
    file = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!file) return base::Fail(base::SystemError("open", path, errno));
    struct stat now {};
    if (::fstat(file.Get(), &now) != 0) return base::Fail(base::SystemError("stat", path, errno));
    if (!S_ISREG(now.st_mode) || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
      return base::Fail(fmt::format("open {}: file was replaced while it was packed", path));
    }
  }
  if (archive_write_header(a, entry.get()) < ARCHIVE_WARN) {
    return base::Fail(WriteError(a, sink, fmt::format("write header {}", path)));
  }
  if (file) {
    if (auto written = WriteData(a, sink, file.Get(), path, static_cast<std::uint64_t>(st.st_size)); !written) {
      return written;
    }
  }
  if (archive_write_finish_entry(a) < ARCHIVE_WARN) return base::Fail(WriteError(a, sink, fmt::format("write {}", path)));
  return base::Ok();
}

base::Status Pack(archive* a, const ArchiveSink& sink, const std::string& sourceDir, const struct stat& self) {
  const std::string root = platform::CleanPath(sourceDir);
  return repository::Walk(root, [&](const repository::WalkEntry& e) -> base::Result<repository::WalkStep> {
    if (e.error != nullptr) return base::Fail(*e.error);
    if (e.folder) return repository::WalkStep::kContinue;
    struct stat st {};
    if (::lstat(e.path.c_str(), &st) != 0) return base::Fail(base::SystemError("lstat", e.path, errno));
    // The archive being written never packs itself.
    if (st.st_dev == self.st_dev && st.st_ino == self.st_ino) return repository::WalkStep::kContinue;
    std::string_view name(e.path);
    if (root != "/") name.remove_prefix(root.size());
    if (auto added = AddEntry(a, sink, e.path, name, st); !added) return base::Fail(added.error());
    return repository::WalkStep::kContinue;
  });
}

// ---- unpacking -----------------------------------------------------------------------------------

bool IsDriveLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The elements of the entry's target below the destination (empty: the destination itself), or the
// error that names an entry leaving it.
base::Result<std::vector<std::string>> TargetOf(std::string_view name, const std::string& destDir) {
  auto leaves = [&] {
    return base::Error(fmt::format("archive entry \"{}\" leaves the destination folder {}", name, destDir));
  };
  if (name.size() >= 2 && IsDriveLetter(name[0]) && name[1] == ':') return base::Fail(leaves());
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) return base::Fail(leaves());
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  return parts;
}

std::string Describe(const std::string& destDir, const std::vector<std::string>& parts, std::size_t count) {
  std::string path = destDir;
  for (std::size_t i = 0; i < count; ++i) {
    path += '/';
    path += parts[i];
  }
  return path;
}

// Opens the folder that holds the target's last element, making missing folders on the way (0755).
// An element that is a link or no folder is an error.
base::Result<UniqueFd> OpenParent(int destFd, const std::string& destDir, const std::vector<std::string>& parts) {
  UniqueFd dir(::fcntl(destFd, F_DUPFD_CLOEXEC, 0));
  if (!dir) return base::Fail(base::SystemError("open", destDir, errno));
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (::mkdirat(dir.Get(), parts[i].c_str(), kFolderMode) != 0 && errno != EEXIST) {
      return base::Fail(base::SystemError("mkdir", Describe(destDir, parts, i + 1), errno));
    }
    UniqueFd next(::openat(dir.Get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return base::Fail(base::SystemError("open", Describe(destDir, parts, i + 1), errno));
    dir = std::move(next);
  }
  return dir;
}

// Removes everything inside the open folder; links are removed, never followed. The walk holds the
// folder it is in and no other: it goes down one folder at a time and back up through "..", checked
// to be the folder it came from, so a tree of any depth neither runs out of descriptors nor of
// stack.
base::Status RemoveContents(int dirFd, const std::string& shown) {
  struct Level {
    std::string name;                            // its name in the folder above
    std::vector<platform::FolderEntry> entries;  // its entries, removed up to `next`
    std::size_t next = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    std::size_t pathSize = 0;  // the size of `path` above it
  };
  std::string path = shown;  // the innermost folder, as errors name it
  std::vector<Level> levels;
  {
    auto entries = platform::ListFolderAt(dirFd, shown);
    if (!entries) return base::Fail(entries.error());
    levels.push_back({"", std::move(*entries), 0, 0, 0, 0});
  }
  UniqueFd inner;  // the innermost folder when it is below `dirFd`
  const auto here = [&] { return levels.size() == 1 ? dirFd : inner.Get(); };
  for (;;) {
    Level& level = levels.back();
    if (level.next < level.entries.size()) {
      const std::string name = level.entries[level.next++].name;
      const std::string entryPath = path + "/" + name;
      struct stat st {};
      if (::fstatat(here(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return base::Fail(base::SystemError("lstat", entryPath, errno));
      }
      if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(here(), name.c_str(), 0) != 0 && errno != ENOENT) {
          return base::Fail(base::SystemError("remove", entryPath, errno));
        }
        continue;
      }
      UniqueFd sub(::openat(here(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub || ::fstat(sub.Get(), &st) != 0) return base::Fail(base::SystemError("open", entryPath, errno));
      auto entries = platform::ListFolderAt(sub.Get(), entryPath);
      if (!entries) return base::Fail(entries.error());
      levels.push_back({name, std::move(*entries), 0, st.st_dev, st.st_ino, path.size()});
      path = entryPath;
      inner = std::move(sub);
      continue;
    }
    if (levels.size() == 1) return base::Ok();
    // The innermost folder is empty: up to the folder above, which removes it.
    const Level done = std::move(levels.back());
    levels.pop_back();
    const std::string donePath = path;
    path.resize(done.pathSize);
    UniqueFd up;
    if (levels.size() > 1) {
      up = UniqueFd(::openat(inner.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      struct stat st {};
      if (!up || ::fstat(up.Get(), &st) != 0) return base::Fail(base::SystemError("open", path, errno));
      if (st.st_dev != levels.back().dev || st.st_ino != levels.back().ino) {
        return base::Fail(fmt::format("remove {}: the folder was moved while it was emptied", donePath));
      }
    }
    inner = std::move(up);
    if (::unlinkat(here(), done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return base::Fail(base::SystemError("remove", donePath, errno));
    }
  }
}

// Removes the entry of the folder with everything in it; links are removed, never followed.
base::Status RemoveAllAt(int dirFd, const std::string& name, const std::string& shown) {
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return base::Ok();
    return base::Fail(base::SystemError("lstat", shown, errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) return base::Fail(base::SystemError("remove", shown, errno));
    return base::Ok();
  }
  UniqueFd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub) return base::Fail(base::SystemError("open", shown, errno));
  if (auto emptied = RemoveContents(sub.Get(), shown); !emptied) return emptied;
  sub.Reset();
  if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return base::Fail(base::SystemError("remove", shown, errno));
  }
  return base::Ok();
}

// Writes one unpacked file: the entry's data goes to a new file beside the target, which gets the
// mode first, then replaces the target.
base::Status writeFile(archive* a, int parentFd, const std::string& leaf, const std::string& targetPath, mode_t fileMode) {
  auto made = CreateTempFile(parentFd, "", 0600, targetPath);
  if (!made) return base::Fail(made.error());
  UniqueFd out = std::move(made->fd);
  const std::string temp = std::move(made->path);
  auto fail = [&](base::Error error) -> base::Status {
    out.Reset();
    DropTempFile(parentFd, temp);
    return base::Fail(std::move(error));
  };
  if (::fchmod(out.Get(), fileMode) != 0) return fail(base::SystemError("chmod", targetPath, errno));

  std::array<char, kBlock> buffer;
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
    if (n < 0) return fail(ArchiveError(a, fmt::format("read {}", targetPath)));
    if (n == 0) break;
    if (const int err = platform::WriteAll(out.Get(), std::string_view(buffer.data(), static_cast<std::size_t>(n))); err != 0) {
      return fail(base::SystemError("write", targetPath, err));
    }
  }
  if (const int err = out.Close(); err != 0) return fail(base::SystemError("close", targetPath, err));
  if (const int err = RenameTempFile(parentFd, temp, leaf); err != 0) return base::Fail(base::SystemError("rename", targetPath, err));
  return base::Ok();
}

// A folder entry: the folder is deleted with everything in it and made again.
base::Status ResetFolder(int destFd, const std::string& destDir, const std::vector<std::string>& parts) {
  if (parts.empty()) return RemoveContents(destFd, destDir);
  auto parent = OpenParent(destFd, destDir, parts);
  if (!parent) return base::Fail(parent.error());
  const std::string shown = Describe(destDir, parts, parts.size());
  if (auto removed = RemoveAllAt(parent->Get(), parts.back(), shown); !removed) return removed;
  if (::mkdirat(parent->Get(), parts.back().c_str(), kFolderMode) != 0) return base::Fail(base::SystemError("mkdir", shown, errno));
  return base::Ok();
}

// The tar type byte of an entry as the archive reader describes it.
int TypeByte(archive_entry* e) {
  if (archive_entry_hardlink(e) != nullptr) return '1';
  switch (archive_entry_filetype(e)) {
    case AE_IFREG: return '0';
    case AE_IFLNK: return '2';
    case AE_IFCHR: return '3';
    case AE_IFBLK: return '4';
    case AE_IFDIR: return '5';
    case AE_IFIFO: return '6';
    default: return 0;
  }
}

const char* EntryName(archive_entry* e) {
  const char* name = archive_entry_pathname_utf8(e);
  return name != nullptr ? name : archive_entry_pathname(e);
}

// The decompressed bytes of a gzip file (one member or several in a row), checked as zlib checks
// them: a bad header, damaged data, a wrong checksum or length, or a stream cut short is an error.
class GzipSource {
 public:
  GzipSource(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~GzipSource() {
    if (initialised_) inflateEnd(&z_);
  }
  GzipSource(const GzipSource&) = delete;
  GzipSource& operator=(const GzipSource&) = delete;

  // The next bytes; empty at the end of the last member.
  base::Result<std::string_view> Read() {
    if (!initialised_) {
      if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) return base::Fail(fmt::format("{}: gzip: out of memory", path_));
      initialised_ = true;
    }
    for (;;) {
      if (finished_) return std::string_view();
      if (z_.avail_in == 0 && !inputEnd_) {
        const ssize_t n = ::read(fd_, in_.data(), in_.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          return base::Fail(base::SystemError("read", path_, errno));
        }
        if (n == 0) {
          inputEnd_ = true;
        } else {
          z_.next_in = in_.data();
          z_.avail_in = static_cast<uInt>(n);
        }
      }
      if (memberDone_) {
        if (z_.avail_in == 0) {
          if (inputEnd_) finished_ = true;
          continue;
        }
        // Another member follows.
        if (inflateReset(&z_) != Z_OK) return base::Fail(fmt::format("{}: gzip: reset failed", path_));
        memberDone_ = false;
      }
      if (z_.avail_in == 0 && inputEnd_) return base::Fail(fmt::format("{}: gzip: unexpected end of file", path_));
      z_.next_out = out_.data();
      z_.avail_out = static_cast<uInt>(out_.size());
      const int rc = inflate(&z_, Z_NO_FLUSH);
      const std::size_t produced = out_.size() - z_.avail_out;
      if (rc == Z_STREAM_END) {
        memberDone_ = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return base::Fail(fmt::format("{}: gzip: {}", path_, z_.msg != nullptr ? z_.msg : "invalid data"));
      }
      if (produced > 0) return std::string_view(reinterpret_cast<const char*>(out_.data()), produced);
    }
  }

  // Reads to the end, so the checksum of the last member is checked too.
  base::Status Drain() {
    for (;;) {
      auto bytes = Read();
      if (!bytes) return base::Fail(bytes.error());
      if (bytes->empty()) return base::Ok();
    }
  }

  const std::optional<base::Error>& Failure() const { return failure_; }
  void SetFailure(base::Error e) { failure_ = std::move(e); }

 private:
  int fd_;
  std::string path_;
  z_stream z_{};
  bool initialised_ = false;
  bool inputEnd_ = false;
  bool memberDone_ = false;
  bool finished_ = false;
  std::array<unsigned char, kBlock> in_{};
  std::array<unsigned char, kBlock> out_{};
  std::optional<base::Error> failure_;
};

la_ssize_t ReadGzip(archive* a, void* client, const void** buffer) {
  auto* source = static_cast<GzipSource*>(client);
  auto bytes = source->Read();
  if (!bytes) {
    archive_set_error(a, EIO, "%s", bytes.error().Text().c_str());
    source->SetFailure(bytes.error());
    return -1;
  }
  *buffer = bytes->data();
  return static_cast<la_ssize_t>(bytes->size());
}

// A tar reader over the gzip stream of the archive file.
struct Reader {
  std::unique_ptr<GzipSource> source;
  ArchivePtr archive;
};

base::Result<Reader> OpenReader(int fd, const std::string& pkgPath) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return base::Fail(base::SystemError("seek", pkgPath, errno));
  Reader r{std::make_unique<GzipSource>(fd, pkgPath), ArchivePtr(archive_read_new())};
  if (!r.archive) return base::Fail("archive reader: out of memory");
  archive_read_support_format_tar(r.archive.get());
  if (archive_read_open(r.archive.get(), r.source.get(), nullptr, ReadGzip, nullptr) != ARCHIVE_OK) {
    if (r.source->Failure()) return base::Fail(*r.source->Failure());
    return base::Fail(ArchiveError(r.archive.get(), pkgPath));
  }
  return r;
}

// The failure of the gzip stream when there was one, else the reader's.
base::Error ReadError(archive* a, const GzipSource& source, const std::string& pkgPath) {
  if (source.Failure()) return *source.Failure();
  return ArchiveError(a, pkgPath);
}

// Next entry; nullopt at the end of the archive.
base::Result<std::optional<archive_entry*>> NextEntry(archive* a, const GzipSource& source, const std::string& pkgPath) {
  archive_entry* e = nullptr;
  const int rc = archive_read_next_header(a, &e);
  if (rc == ARCHIVE_EOF) return std::optional<archive_entry*>();
  if (rc < ARCHIVE_WARN) return base::Fail(ReadError(a, source, pkgPath));
  if (EntryName(e) == nullptr) return base::Fail(fmt::format("{}: an entry without a readable name", pkgPath));
  return std::optional<archive_entry*>(e);
}

bool ActedOn(int type) { return type == '0' || type == '5'; }

// The path of a file or folder entry below the destination; a file entry must name something in it.
// Both passes over the archive ask this, so an archive changed between them fails in the second one.
base::Result<std::vector<std::string>> EntryTarget(archive_entry* e, int type, const std::string& destDir) {
  auto parts = TargetOf(EntryName(e), destDir);
  if (!parts) return parts;
  if (type == '0' && parts->empty()) {
    return base::Fail(fmt::format("archive entry \"{}\" names the destination folder {}", EntryName(e), destDir));
  }
  return parts;
}

// Reads the whole archive once: every entry must be readable and every file or folder entry must
// stay inside the destination.
base::Status Check(int fd, const std::string& pkgPath, const std::string& destDir) {
  auto reader = OpenReader(fd, pkgPath);
  if (!reader) return base::Fail(reader.error());
  archive* a = reader->archive.get();
  for (;;) {
    auto next = NextEntry(a, *reader->source, pkgPath);
    if (!next) return base::Fail(next.error());
    if (!*next) break;
    archive_entry* e = **next;
    const int type = TypeByte(e);
    if (ActedOn(type)) {
      if (auto parts = EntryTarget(e, type, destDir); !parts) return base::Fail(parts.error());
    }
    if (archive_read_data_skip(a) < ARCHIVE_WARN) return base::Fail(ReadError(a, *reader->source, pkgPath));
  }
  return reader->source->Drain();
}

}  // namespace

base::Status compressToPkg(const std::string& sourceDir, const std::string& destPkg) {
  // The archive is written into a new file beside the destination and renamed over it once whole,
  // so that two packings into one name never write into one file: the one renamed last is there
  // whole. What is at the destination and is no regular file is neither written into nor removed;
  // an old archive is gone before the packing starts, as truncating it did.
  struct stat old {};
  if (::lstat(destPkg.c_str(), &old) == 0) {
    if (S_ISLNK(old.st_mode)) return base::Fail(base::SystemError("open", destPkg, ELOOP));
    if (S_ISDIR(old.st_mode)) return base::Fail(base::SystemError("open", destPkg, EISDIR));
    if (!S_ISREG(old.st_mode)) return base::Fail(fmt::format("open {}: not a regular file", destPkg));
    if (::unlink(destPkg.c_str()) != 0 && errno != ENOENT) return base::Fail(base::SystemError("open", destPkg, errno));
  } else if (errno != ENOENT) {
    return base::Fail(base::SystemError("open", destPkg, errno));
  }
  const std::size_t slash = destPkg.rfind('/');
  const std::string_view folder = slash == std::string::npos ? std::string_view{} : std::string_view(destPkg).substr(0, slash + 1);
  auto made = CreateTempFile(AT_FDCWD, folder, 0666, destPkg);
  if (!made) return base::Fail(made.error());
  UniqueFd fd = std::move(made->fd);
  const std::string temp = std::move(made->path);
  struct stat self {};
  if (::fstat(fd.Get(), &self) != 0) {
    const int err = errno;
    DropTempFile(AT_FDCWD, temp);
    return base::Fail(base::SystemError("stat", destPkg, err));
  }
  // Removes the unfinished archive. The writer goes before the descriptor: freeing a writer that
  // was not closed writes out what it still holds, into whatever the descriptor's number names then.
  ArchiveSink sink{fd.Get(), destPkg, std::nullopt};
  ArchivePtr a;
  auto fail = [&](base::Error error) -> base::Status {
    a.reset();
    fd.Reset();
    DropTempFile(AT_FDCWD, temp);
    return base::Fail(std::move(error));
  };

  a.reset(archive_write_new());
  if (!a) return fail(base::Error("archive writer: out of memory"));
  if (archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK || archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK ||
      archive_write_set_filter_option(a.get(), "gzip", "timestamp", nullptr) < ARCHIVE_WARN ||
      archive_write_open(a.get(), &sink, nullptr, WriteOut, nullptr) != ARCHIVE_OK) {
    return fail(WriteError(a.get(), sink, destPkg));
  }
  if (auto packed = Pack(a.get(), sink, sourceDir, self); !packed) return fail(packed.error());
  if (archive_write_close(a.get()) != ARCHIVE_OK) return fail(WriteError(a.get(), sink, destPkg));
  a.reset();
  // On disk before the rename, so that a crash leaves the whole archive or none, never an empty one.
  if (::fsync(fd.Get()) != 0) return fail(base::SystemError("sync", destPkg, errno));
  if (const int err = fd.Close(); err != 0) return fail(base::SystemError("close", destPkg, err));
  if (const int err = RenameTempFile(AT_FDCWD, temp, destPkg); err != 0) return base::Fail(base::SystemError("rename", destPkg, err));
  return base::Ok();
}

base::Status ExtractAndOverwrite(const std::string& pkgPath, const std::string& destDir) {
  UniqueFd fd(::open(pkgPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return base::Fail(base::SystemError("open", pkgPath, errno));
  if (auto checked = Check(fd.Get(), pkgPath, destDir); !checked) return checked;

  auto reader = OpenReader(fd.Get(), pkgPath);
  if (!reader) return base::Fail(reader.error());
  archive* a = reader->archive.get();
  UniqueFd dest;
  for (;;) {
    auto next = NextEntry(a, *reader->source, pkgPath);
    if (!next) return base::Fail(next.error());
    if (!*next) break;
    archive_entry* e = **next;
    const int type = TypeByte(e);
    if (!ActedOn(type)) {
      fmt::print("{}\n", type);
      std::fflush(stdout);
      continue;
    }
    auto parts = EntryTarget(e, type, destDir);
    if (!parts) return base::Fail(parts.error());
    if (!dest) {
      if (auto made = platform::MakeFolders(destDir, kFolderMode); !made) return made;
      dest = UniqueFd(::open(destDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!dest) return base::Fail(base::SystemError("open", destDir, errno));
    }
    if (type == '5') {
      if (auto reset = ResetFolder(dest.Get(), destDir, *parts); !reset) return reset;
      continue;
    }
    auto parent = OpenParent(dest.Get(), destDir, *parts);
    if (!parent) return base::Fail(parent.error());
    const mode_t mode = archive_entry_perm(e) & 0777;
    if (auto written = writeFile(a, parent->Get(), parts->back(), Describe(destDir, *parts, parts->size()), mode);
        !written) {
      return written;
    }
  }
  return base::Ok();
}

}  // namespace vorn::packagemanager
