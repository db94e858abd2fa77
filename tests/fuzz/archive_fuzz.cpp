// Fuzz target of the package unpacker. The first input byte picks how the rest becomes a ".pkg":
// - 0: a list of entries (type, name, link target, mode, data) written by the archive library as
//      pax, ustar or GNU tar (the second byte picks) and gzip-compressed, so every header is sound;
// - 1: the rest compressed with gzip as it is (a damaged tar stream in a sound gzip stream);
// - 2: the rest as it is (a damaged gzip stream).
// It is unpacked into a destination that holds a file, a folder, and links to a folder and a file
// outside it. Whatever the outcome: nothing outside the destination changes, the destination holds
// only files and folders (besides the links it started with, when not replaced), no temporary file
// is left behind, a refused archive reports an error text, and an archive refused by the check that
// reads it through before writing leaves the destination as it was. Nothing else may happen (no crash,
// leak or undefined behaviour).

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "packagemanager/archive.hpp"
#include "require.hpp"

namespace {

std::string sandbox;  // holds "dest", "outside" and the package
std::string dest, outside, pkg;

void WriteFile(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Require(fd >= 0, "open for writing");
  Require(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "write");
  ::close(fd);
}

// The names in the folder, without "." and ".."; none when it cannot be opened.
std::vector<std::string> NamesIn(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(path.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
  }
  return names;
}

// Removes everything below the path (links removed, not followed), then the path itself.
void RemoveTree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0700);
    for (const auto& n : NamesIn(path)) RemoveTree(path + "/" + n);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

// The names and kinds of everything below the path, with the bytes of the files.
void Snapshot(const std::string& path, const std::string& shown, std::string& out) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  out += shown;
  if (S_ISLNK(st.st_mode)) {
    char target[256];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    out += " -> " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0) + "\n";
  } else if (S_ISREG(st.st_mode)) {
    out += " file\n";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char buf[256];
    ssize_t n;
    while (fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    if (fd >= 0) ::close(fd);
    out += "\n";
  } else if (S_ISDIR(st.st_mode)) {
    out += " folder\n";
    std::vector<std::string> names = NamesIn(path);
    std::sort(names.begin(), names.end());
    for (const auto& n : names) Snapshot(path + "/" + n, shown + "/" + n, out);
  } else {
    out += " other\n";
  }
}

// The destination after unpacking: files and folders only, apart from the two links it was given;
// no temporary file of the unpacker.
void CheckDestination(const std::string& path, bool top) {
  for (const auto& n : NamesIn(path)) {
    const std::string p = path + "/" + n;
    struct stat st {};
    Require(::lstat(p.c_str(), &st) == 0, "lstat in destination");
    Require(!(n.starts_with(".vorn-") && n.ends_with(".tmp")), "temporary file left behind");
    if (S_ISLNK(st.st_mode)) {
      Require(top && (n == "dirlink" || n == "filelink"), "a link made by unpacking");
      continue;
    }
    Require(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode), "an entry that is no file or folder");
    if (S_ISDIR(st.st_mode)) CheckDestination(p, false);
  }
}

void Prepare() {
  RemoveTree(dest);
  RemoveTree(outside);
  Require(::mkdir(outside.c_str(), 0755) == 0, "mkdir outside");
  WriteFile(outside + "/f", "outside");
  Require(::mkdir(dest.c_str(), 0755) == 0, "mkdir dest");
  WriteFile(dest + "/a", "a");
  Require(::mkdir((dest + "/d").c_str(), 0755) == 0, "mkdir dest/d");
  WriteFile(dest + "/d/b", "b");
  Require(::symlink("../outside", (dest + "/dirlink").c_str()) == 0, "symlink");
  Require(::symlink("../outside/f", (dest + "/filelink").c_str()) == 0, "symlink");
}

// Reads the input front to back.
class Input {
 public:
  explicit Input(std::string_view data) : data_(data) {}
  bool empty() const { return data_.empty(); }
  std::uint8_t Byte() {
    if (data_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(data_[0]);
    data_.remove_prefix(1);
    return b;
  }
  std::string Text(std::size_t max) {
    // The count byte is taken before the size left is read: as two arguments of one call their order
    // would be unspecified, and a compiler that reads the size first lets the count pass the end.
    const std::size_t want = Byte() % (max + 1);
    const std::size_t n = std::min(want, data_.size());
    std::string out(data_.substr(0, n));
    data_.remove_prefix(n);
    return out;
  }
  std::string_view Rest() const { return data_; }

 private:
  std::string_view data_;
};

// Names drawn from a few pieces that matter to the path check, or taken as bytes, and repeated.
std::string Name(Input& in) {
  static const char* const kPieces[] = {"..", ".", "/", "\\", "a", "d", "dirlink", "filelink", "C:", "x", "", "b"};
  const std::uint8_t how = in.Byte();
  std::string name;
  if (how & 0x80) {
    name = in.Text(40);
  } else {
    for (int i = 0, n = how % 7; i < n; ++i) name += kPieces[in.Byte() % std::size(kPieces)];
  }
  // Repeated, for names beyond the 100 bytes of a plain tar header and for deep paths.
  if (how & 0x40) {
    const std::string once = name;
    for (int i = 0, n = 2 + in.Byte() % 32; i < n; ++i) name += once;
  }
  // The archive library's header writer reads before its buffer on a name of over 256 slashes only
  // (the packer refuses such names); the unpacker meets them at 256.
  if (name.size() > 256 && name.find_first_not_of('/') == std::string::npos) name.resize(256);
  return name;
}

la_ssize_t Collect(archive*, void* client, const void* buffer, std::size_t length) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

// A gzip-compressed tar archive of the entries the input describes.
std::string Entries(Input& in) {
  std::string out;
  archive* a = archive_write_new();
  const std::uint8_t format = in.Byte() % 3;
  if (format == 0) archive_write_set_format_pax_restricted(a);
  if (format == 1) archive_write_set_format_ustar(a);
  if (format == 2) archive_write_set_format_gnutar(a);
  archive_write_add_filter_gzip(a);
  archive_write_set_bytes_in_last_block(a, 1);  // no zero padding after the gzip stream
  archive_write_open2(a, &out, nullptr, Collect, nullptr, nullptr);
  static const mode_t kTypes[] = {AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFREG, AE_IFCHR, AE_IFIFO, AE_IFREG, AE_IFDIR};
  for (int count = 0; !in.empty() && count < 8; ++count) {
    const std::uint8_t kind = in.Byte();
    archive_entry* e = archive_entry_new();
    const std::string name = Name(in);
    archive_entry_copy_pathname(e, name.c_str());
    archive_entry_set_filetype(e, kTypes[kind % std::size(kTypes)]);
    archive_entry_set_perm(e, (static_cast<mode_t>(in.Byte()) << 1 | 0400) & 0777);
    if (kind & 0x10) {
      const std::string target = Name(in);
      archive_entry_copy_hardlink(e, target.c_str());
    } else if (kTypes[kind % std::size(kTypes)] == AE_IFLNK) {
      const std::string target = Name(in);
      archive_entry_copy_symlink(e, target.c_str());
    }
    const std::string data = kTypes[kind % std::size(kTypes)] == AE_IFREG ? in.Text(64) : std::string();
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    if (archive_write_header(a, e) >= ARCHIVE_WARN && !data.empty()) {
      archive_write_data(a, data.data(), data.size());
    }
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::string Gzip(std::string_view raw) {
  z_stream z{};
  Require(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK,
          "deflateInit2");
  std::string out(deflateBound(&z, raw.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  Require(deflate(&z, Z_FINISH) == Z_STREAM_END, "deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/vorn-archive-fuzz-XXXXXX";
  Require(::mkdtemp(folder) != nullptr, "mkdtemp");
  sandbox = folder;
  std::atexit([] { RemoveTree(sandbox); });
  dest = sandbox + "/dest";
  outside = sandbox + "/outside";
  pkg = sandbox + "/in.pkg";
  // The unpacker prints the type of every entry it skips.
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) ::dup2(null, STDOUT_FILENO);
  ::umask(022);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Input in(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::uint8_t mode = in.Byte() % 3;
  std::string bytes;
  if (mode == 0) bytes = Entries(in);
  if (mode == 1) bytes = Gzip(in.Rest());
  if (mode == 2) bytes = std::string(in.Rest());

  Prepare();
  WriteFile(pkg, bytes);
  std::string outsideBefore;
  Snapshot(outside, "outside", outsideBefore);
  std::string destBefore;
  Snapshot(dest, "dest", destBefore);
  const auto result = vorn::packagemanager::ExtractAndOverwrite(pkg, dest);
  if (!result) {
    const std::string& e = result.error().Text();
    Require(!e.empty(), "an empty error text");
    // The check reads the whole archive before anything is written: a refusal naming the package
    // or an entry's name leaves the destination as it was, and no entry's data fails to read once
    // the check has passed.
    if (e.starts_with(pkg) || e.starts_with("archive entry ")) {
      std::string destAfter;
      Snapshot(dest, "dest", destAfter);
      Require(destAfter == destBefore, "a refused archive changed the destination");
    }
    Require(!e.starts_with("read " + dest), "entry data that failed to read after the check");
  }

  std::string outsideAfter;
  Snapshot(outside, "outside", outsideAfter);
  Require(outsideAfter == outsideBefore, "the folder outside the destination changed");
  Require(NamesIn(sandbox).size() == 3, "an entry written beside the destination");
  CheckDestination(dest, true);
  return 0;
}
