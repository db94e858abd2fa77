#include "packagemanager/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_output.hpp"
#include "file_helpers.hpp"
#include "temp_dir.hpp"

namespace vorn::packagemanager {
namespace {

namespace fs = std::filesystem;
using vorn::testing::ModeOf;
using vorn::testing::ReadFile;
using vorn::testing::WriteFile;

struct Listed {
  std::string name;
  int type = 0;  // AE_IF*
  mode_t mode = 0;
  std::string data;
  std::string link;
  bool operator==(const Listed&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Listed& l) {
  return os << l.name << " type=" << std::oct << l.type << " mode=" << l.mode << std::dec << " data=" << l.data
            << " link=" << l.link;
}

// Every entry of a gzip-compressed tar file, read with the archive library on its own.
std::vector<Listed> List(const fs::path& pkg, int* filter = nullptr) {
  std::vector<Listed> out;
  archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  EXPECT_EQ(archive_read_open_filename(a, pkg.c_str(), 10240), ARCHIVE_OK) << archive_error_string(a);
  archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    Listed l{archive_entry_pathname(e), static_cast<int>(archive_entry_filetype(e)),
             static_cast<mode_t>(archive_entry_perm(e)), "", ""};
    if (archive_entry_symlink(e) != nullptr) l.link = archive_entry_symlink(e);
    char buf[4096];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) l.data.append(buf, static_cast<std::size_t>(n));
    out.push_back(l);
  }
  if (filter != nullptr) *filter = archive_filter_code(a, 0);
  archive_read_free(a);
  return out;
}

// An entry of a hand-made archive.
struct Made {
  std::string name;
  int type = AE_IFREG;
  mode_t mode = 0644;
  std::string data{};
  std::string link{};  // symbolic link target, or hard link target with type 0
  bool hardlink = false;
};

// A gzip-compressed tar archive holding exactly the given entries, names as given.
void MakeArchive(const fs::path& pkg, const std::vector<Made>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, pkg.c_str()), ARCHIVE_OK);
  for (const Made& m : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_filetype(e, static_cast<unsigned>(m.type));
    archive_entry_set_perm(e, m.mode);
    archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
    if (m.type == AE_IFLNK) archive_entry_set_symlink(e, m.link.c_str());
    if (m.hardlink) {
      archive_entry_set_hardlink(e, m.link.c_str());
      archive_entry_set_size(e, 0);
    }
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    if (!m.data.empty() && !m.hardlink) archive_write_data(a, m.data.data(), m.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// One gzip member holding the bytes.
std::string GzipMember(std::string_view bytes) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The bytes of an uncompressed tar archive holding the files (name, data).
std::string PlainTar(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string buffer(1 << 20, '\0');
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_set_bytes_in_last_block(a, 1);
  EXPECT_EQ(archive_write_open_memory(a, buffer.data(), buffer.size(), &used), ARCHIVE_OK);
  for (const auto& [name, data] : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  buffer.resize(used);
  return buffer;
}

class ArchiveTest : public ::testing::Test {
 protected:
  fs::path src() const { return tmp / "src"; }
  fs::path dest() const { return tmp / "dest"; }
  fs::path pkg() const { return tmp / "p.pkg"; }

  // Unpacks and returns the printed lines.
  base::Status Extract(const fs::path& archive, std::string* printed = nullptr) {
    base::Status s;
    const std::string out = testing::CaptureOutput([&] { s = ExtractAndOverwrite(archive.string(), dest().string()); });
    if (printed != nullptr) *printed = out;
    return s;
  }

  testing::TempDir tmp;
};

TEST_F(ArchiveTest, PacksFilesWithSlashNamesAndNoFolderEntries) {
  WriteFile(src() / "a.dll", "library", 0755);
  WriteFile(src() / "sub" / "b.txt", "text", 0640);
  WriteFile(src() / "sub" / "z" / "c", "", 0600);
  fs::create_directories(src() / "empty");
  fs::create_symlink("a.dll", src() / "link.dll");
  ASSERT_TRUE(compressToPkg(src().string(), pkg().string()));

  int filter = 0;
  EXPECT_EQ(List(pkg(), &filter), (std::vector<Listed>{{"/a.dll", AE_IFREG, 0755, "library", ""},
                                                       {"/link.dll", AE_IFLNK, ModeOf(src() / "link.dll"), "", "a.dll"},
                                                       {"/sub/b.txt", AE_IFREG, 0640, "text", ""},
                                                       {"/sub/z/c", AE_IFREG, 0600, "", ""}}));
  EXPECT_EQ(filter, ARCHIVE_FILTER_GZIP);

  // Unpacking gives the files back with their modes; the link entry is printed and skipped.
  std::string printed;
  ASSERT_TRUE(Extract(pkg(), &printed));
  EXPECT_EQ(printed, "50\n");
  EXPECT_EQ(ReadFile(dest() / "a.dll"), "library");
  EXPECT_EQ(ModeOf(dest() / "a.dll"), 0755u);
  EXPECT_EQ(ReadFile(dest() / "sub" / "b.txt"), "text");
  EXPECT_EQ(ModeOf(dest() / "sub" / "b.txt"), 0640u);
  EXPECT_TRUE(fs::is_regular_file(dest() / "sub" / "z" / "c"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest() / "link.dll")));
  EXPECT_FALSE(fs::exists(dest() / "empty"));
}

TEST_F(ArchiveTest, NamesAndLinkTargetsBeyondAsciiKeepTheirBytes) {
  const std::string accented = "\xc3\xa9t\xc3\xa9.txt";  // UTF-8
  const std::string notUtf8 = "bad\xff.txt";
  WriteFile(src() / "a.dll", "library");
  WriteFile(src() / accented, "accented");
  WriteFile(src() / notUtf8, "bytes");
  fs::create_symlink(accented, src() / "link");
  ASSERT_TRUE(compressToPkg(src().string(), pkg().string()));

  EXPECT_EQ(List(pkg()), (std::vector<Listed>{{"/a.dll", AE_IFREG, 0644, "library", ""},
                                              {"/" + notUtf8, AE_IFREG, 0644, "bytes", ""},
                                              {"/link", AE_IFLNK, ModeOf(src() / "link"), "", accented},
                                              {"/" + accented, AE_IFREG, 0644, "accented", ""}}));
  std::string printed;
  ASSERT_TRUE(Extract(pkg(), &printed));
  EXPECT_EQ(ReadFile(dest() / accented), "accented");
  EXPECT_EQ(ReadFile(dest() / notUtf8), "bytes");
}

// The header of an entry carries its file's whole mode, set-user-ID, set-group-ID and sticky bits
// included, and its owner and group.
TEST_F(ArchiveTest, EntriesKeepSpecialModeBitsAndOwners) {
  const std::vector<std::pair<std::string, mode_t>> files = {
      {"plain.dll", 0644}, {"setuid.dll", 04755}, {"setgid.dll", 02750}, {"sticky.dll", 01644}};
  for (const auto& [name, mode] : files) {
    WriteFile(src() / name, name, mode);
    ASSERT_EQ(ModeOf(src() / name), mode) << name;
    // Only root may give a file away; everyone else packs their own.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown((src() / name).c_str(), 1234, 5678), 0) << name;
    }
  }
  ASSERT_TRUE(compressToPkg(src().string(), pkg().string()));

  archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  ASSERT_EQ(archive_read_open_filename(a, pkg().c_str(), 10240), ARCHIVE_OK) << archive_error_string(a);
  std::vector<std::string> names;
  archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    const std::string name = archive_entry_pathname(e);
    names.push_back(name);
    struct stat st {};
    ASSERT_EQ(::lstat((src().string() + name).c_str(), &st), 0) << name;
    EXPECT_EQ(archive_entry_perm(e), st.st_mode & 07777) << name;
    EXPECT_EQ(archive_entry_uid(e), st.st_uid) << name;
    EXPECT_EQ(archive_entry_gid(e), st.st_gid) << name;
    if (::geteuid() == 0) {
      EXPECT_EQ(archive_entry_uid(e), 1234) << name;
      EXPECT_EQ(archive_entry_gid(e), 5678) << name;
    }
  }
  archive_read_free(a);
  EXPECT_EQ(names, (std::vector<std::string>{"/plain.dll", "/setgid.dll", "/setuid.dll", "/sticky.dll"}));
}

// A name or link target longer than the ustar fields hold (100 bytes for a name's last part, 255 for
// the whole name, 100 for a link target) is packed whole.
TEST_F(ArchiveTest, LongNamesAndLinkTargetsArePackedWhole) {
  const std::string folder(100, 'f');
  const std::string file = std::string(200, 'n') + ".dll";
  const std::string target = folder + "/" + file;
  WriteFile(src() / folder / file, "long");
  fs::create_symlink(target, src() / "link");
  ASSERT_TRUE(compressToPkg(src().string(), pkg().string()));
  EXPECT_EQ(List(pkg()), (std::vector<Listed>{{"/" + target, AE_IFREG, 0644, "long", ""},
                                              {"/link", AE_IFLNK, ModeOf(src() / "link"), "", target}}));
}

// The same folder named with a trailing slash or a "." part gives the same entry names.
TEST_F(ArchiveTest, TheFolderNamedAnyWayGivesTheSameNames) {
  WriteFile(src() / "a.dll", "a");
  WriteFile(src() / "sub" / "b.txt", "b");
  for (const std::string spelling : {"", "/", "//", "/.", "/./"}) {
    SCOPED_TRACE("folder " + src().string() + spelling);
    ASSERT_TRUE(compressToPkg(src().string() + spelling, pkg().string()));
    EXPECT_EQ(List(pkg()), (std::vector<Listed>{{"/a.dll", AE_IFREG, 0644, "a", ""}, {"/sub/b.txt", AE_IFREG, 0644, "b", ""}}));
  }
}

// The archive is one gzip stream at the default level (neither the fastest nor the best, which the
// header's extra flags name) without a time stamp of its own.
TEST_F(ArchiveTest, TheArchiveIsOneGzipStreamAtTheDefaultLevel) {
  WriteFile(src() / "a.dll", std::string(10000, 'a'));
  ASSERT_TRUE(compressToPkg(src().string(), pkg().string()));
  const std::string bytes = ReadFile(pkg());
  ASSERT_GE(bytes.size(), 18u);
  EXPECT_EQ(bytes.substr(0, 3), "\x1f\x8b\x08");
  EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << "no modification time";
  EXPECT_EQ(bytes[8], '\0') << "extra flags: 2 is the best compression, 4 the fastest";
}

// The archive's file is made 0666 less the umask, as any new file, so other users can read it.
TEST_F(ArchiveTest, TheArchiveFileIsMadeUnderTheUmask) {
  WriteFile(src() / "a.dll", "a");
  ASSERT_TRUE(compressToPkg(src().string(), pkg().string()));
  EXPECT_EQ(ModeOf(pkg()), 0666u & ~testing::CurrentUmask());
}

TEST_F(ArchiveTest, PackingFailuresLeaveNoArchive) {
  // A missing folder.
  WriteFile(pkg(), "old");
  auto s = compressToPkg((tmp / "missing").string(), pkg().string());
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().Text(), ::testing::HasSubstr("No such file or directory"));
  EXPECT_FALSE(fs::exists(pkg()));

  // A socket after a file that was already packed.
  WriteFile(src() / "a.dll", "x");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock = (src() / "z.sock").string();
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::copy(sock.begin(), sock.end(), addr.sun_path);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  s = compressToPkg(src().string(), pkg().string());
  ::close(fd);
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().Text(), ::testing::HasSubstr("z.sock"));
  EXPECT_FALSE(fs::exists(pkg()));

  // A destination that is no regular file is neither written nor removed.
  fs::remove(sock);
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
  s = compressToPkg(src().string(), (tmp / "fifo").string());
  ASSERT_FALSE(s);
  EXPECT_TRUE(fs::is_fifo(tmp / "fifo"));
  // Nor is a link, or the file it leads to.
  WriteFile(tmp / "target.pkg", "old");
  fs::create_symlink("target.pkg", tmp / "link.pkg");
  s = compressToPkg(src().string(), (tmp / "link.pkg").string());
  ASSERT_FALSE(s);
  EXPECT_TRUE(fs::is_symlink(tmp / "link.pkg"));
  EXPECT_EQ(ReadFile(tmp / "target.pkg"), "old");

  // No unfinished archive is left beside the destination.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"fifo", "link.pkg", "src", "target.pkg"}));
}

// An archive that cannot be written whole (here a file size limit, as on a full disk) fails, whether
// the writes fail with the data of an entry or with the last ones at the close, and leaves neither
// an archive nor its unfinished file. The error names the archive and the system's cause, not the
// file being packed.
TEST_F(ArchiveTest, AnArchiveThatCannotBeWrittenWholeFailsAndLeavesNothing) {
  std::string noise(1 << 20, '\0');
  std::uint32_t x = 2024;
  for (char& c : noise) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  struct Case {
    std::string name, data;
    rlim_t limit;
  };
  const std::vector<Case> cases = {
      {"a small archive, written at the close", "small", 64},
      {"a large archive, written with its data", noise, 64 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(src());
    WriteFile(src() / "a.dll", c.data);
    WriteFile(pkg(), "old");
    base::Status s = base::Ok();
    {
      testing::ScopedFileSizeLimit limit(c.limit);
      s = compressToPkg(src().string(), pkg().string());
    }
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), "write " + pkg().string() + ": " + std::strerror(EFBIG));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"src"});
  }
}

// A file that reads shorter or longer than its status said (it changed while it was packed) is an
// error, not an entry padded or cut to the size in its header. Files of the kernel's folders stand in
// for such a file: those of /sys say 4096 bytes and read fewer, those of /proc say 0 and read more.
TEST_F(ArchiveTest, FilesThatReadShorterOrLongerThanTheirStatusAreErrors) {
  struct Case {
    std::string folder, error;
  };
  const std::vector<Case> cases = {
      {"/sys/module/kernel/parameters", "file shrank while it was packed"},
      {"/proc/sys/kernel/random", "file grew while it was packed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    // The first file of the walk, which must be readable and differ from its status.
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(c.folder, ec)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    if (files.empty() || !fs::is_regular_file(fs::symlink_status(files.front())) ||
        ReadFile(files.front()).size() == fs::file_size(files.front()) || ReadFile(files.front()).empty()) {
      std::cout << "[  SKIPPED ] " << c.folder << ": no readable first file of another length here\n";
      continue;
    }
    const auto s = compressToPkg(c.folder, pkg().string());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), "read " + files.front().string() + ": " + c.error);
    EXPECT_FALSE(fs::exists(pkg()));
  }
}

// A backslash is a slash in an entry's name, so a name part made only of backslashes would leave an
// empty part: such a file is refused rather than packed under a name that unpacks elsewhere (a long
// name of slashes only also made the archive library read before its buffer).
TEST_F(ArchiveTest, NamePartsOfBackslashesOnlyAreRefused) {
  const std::string backslashes(255, '\\');
  const std::vector<fs::path> refused = {src() / "\\", src() / "x\\", src() / "a" / "\\\\" / "b",
                                         src() / backslashes / backslashes};
  for (const fs::path& file : refused) {
    SCOPED_TRACE(file.string().substr(src().string().size()));
    fs::remove_all(src());
    WriteFile(src() / "a.dll", "x");
    WriteFile(file, "data");
    const auto s = compressToPkg(src().string(), pkg().string());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), file.string() + ": a name part made only of backslashes cannot be archived");
    EXPECT_FALSE(fs::exists(pkg()));
  }

  // A backslash between other bytes is a folder separator in the archive, as before.
  fs::remove_all(src());
  WriteFile(src() / "lib\\a.dll", "x");
  ASSERT_TRUE(compressToPkg(src().string(), pkg().string()));
  EXPECT_EQ(List(pkg()), (std::vector<Listed>{{"/lib/a.dll", AE_IFREG, 0644, "x", ""}}));
}

// A part "." or ".." between backslashes is cleaned away on unpacking: packed, "z\..\y.dll" came back
// over the package's own y.dll, and "..\evil.dll" made the whole archive refused at install, though
// the packing had succeeded. Such a file is refused by the packer.
TEST_F(ArchiveTest, NamePartsDotAndDotDotBetweenBackslashesAreRefused) {
  struct Case {
    fs::path file;
    std::string part;
  };
  const std::vector<Case> refused = {
      {src() / "z\\..\\y.dll", ".."}, {src() / "..\\evil.dll", ".."}, {src() / ".\\y.dll", "."},
      {src() / "sub" / "a\\.", "."},  {src() / "a\\..", ".."},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.file.string().substr(src().string().size()));
    fs::remove_all(src());
    WriteFile(src() / "y.dll", "real");
    WriteFile(c.file, "other");
    const auto s = compressToPkg(src().string(), pkg().string());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), c.file.string() + ": a name part \"" + c.part + "\" cannot be archived");
    EXPECT_FALSE(fs::exists(pkg()));
  }

  // Dots inside a part are part of the name.
  fs::remove_all(src());
  WriteFile(src() / "...\\a..dll", "x");
  ASSERT_TRUE(compressToPkg(src().string(), pkg().string()));
  EXPECT_EQ(List(pkg()), (std::vector<Listed>{{"/.../a..dll", AE_IFREG, 0644, "x", ""}}));
}

TEST_F(ArchiveTest, TheArchiveNeverPacksItself) {
  WriteFile(src() / "a.dll", "x");
  ASSERT_TRUE(compressToPkg(src().string(), (src() / "self.pkg").string()));
  EXPECT_EQ(List(src() / "self.pkg"), (std::vector<Listed>{{"/a.dll", AE_IFREG, 0644, "x", ""}}));
}

// Two packings into one name at once (two saves of one package) leave one of the two archives
// whole, never the bytes of both in one file.
TEST_F(ArchiveTest, PackingsIntoOneNameAtOnceLeaveOneArchiveWhole) {
  const fs::path big = tmp / "big";
  const fs::path small = tmp / "small";
  std::string noise(3 << 20, '\0');
  std::uint32_t x = 12345;
  for (char& c : noise) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  WriteFile(big / "a.dll", "big");
  WriteFile(big / "noise.bin", noise);
  WriteFile(small / "b.dll", "small");
  WriteFile(small / "part.bin", noise.substr(0, 100000));
  ASSERT_TRUE(compressToPkg(big.string(), pkg().string()));
  const std::string bigArchive = ReadFile(pkg());
  ASSERT_TRUE(compressToPkg(small.string(), pkg().string()));
  const std::string smallArchive = ReadFile(pkg());

  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> ready{0};
    auto pack = [&](const fs::path& from) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      return compressToPkg(from.string(), pkg().string());
    };
    std::thread other([&] { EXPECT_TRUE(pack(big)); });
    EXPECT_TRUE(pack(small));
    other.join();
    const std::string now = ReadFile(pkg());
    EXPECT_TRUE(now == bigArchive || now == smallArchive) << now.size() << " bytes";
  }
}

TEST_F(ArchiveTest, UnpackingReplacesSameNamesAndKeepsOthers) {
  WriteFile(dest() / "a.dll", "old");
  WriteFile(dest() / "keep.txt", "kept");
  WriteFile(dest() / "ro.dll", "old", 0444);
  MakeArchive(pkg(), {{"/a.dll", AE_IFREG, 0644, "new"}, {"/ro.dll", AE_IFREG, 0444, "new ro"}});
  ASSERT_TRUE(Extract(pkg()));
  EXPECT_EQ(ReadFile(dest() / "a.dll"), "new");
  EXPECT_EQ(ReadFile(dest() / "keep.txt"), "kept");
  // A read-only file of an earlier install is replaced, and stays read-only.
  EXPECT_EQ(ReadFile(dest() / "ro.dll"), "new ro");
  EXPECT_EQ(ModeOf(dest() / "ro.dll"), 0444u);
  // Nothing is left beside the targets.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dest())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.dll", "keep.txt", "ro.dll"}));
}

TEST_F(ArchiveTest, FolderEntryEmptiesTheFolder) {
  WriteFile(dest() / "sub" / "stale.dll", "stale");
  WriteFile(dest() / "sub" / "deep" / "old", "stale");
  WriteFile(dest() / "other" / "x", "kept");
  MakeArchive(pkg(), {{"sub/", AE_IFDIR, 0700}, {"sub/a.dll", AE_IFREG, 0644, "a"}, {"sub/b.dll", AE_IFREG, 0644, "b"}});
  ASSERT_TRUE(Extract(pkg()));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dest() / "sub")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.dll", "b.dll"}));
  EXPECT_EQ(ModeOf(dest() / "sub"), 0755u & ~testing::CurrentUmask());
  EXPECT_EQ(ReadFile(dest() / "other" / "x"), "kept");
}

// A folder entry empties a tree of any depth while holding few descriptors: the removal held one
// open folder per level, so a tree nested deeper than the process may open files (a package
// unpacked before, with a file some hundreds of folders down) stopped the next unpack with "Too many
// open files" and left the tree half removed.
TEST_F(ArchiveTest, FolderEntryEmptiesATreeDeeperThanTheDescriptorLimit) {
  constexpr int kDepth = 300;
  std::string deep = "sub";
  for (int i = 0; i < kDepth; ++i) deep += "/a";
  MakeArchive(pkg(), {{deep + "/f", AE_IFREG, 0644, "f"}, {"sub/b/g", AE_IFREG, 0644, "g"}});
  ASSERT_TRUE(Extract(pkg()));
  ASSERT_EQ(ReadFile(dest() / deep / "f"), "f");

  const fs::path again = tmp / "again.pkg";
  MakeArchive(again, {{"sub/", AE_IFDIR, 0700}, {"sub/c", AE_IFREG, 0644, "c"}});
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const base::Status s = Extract(again);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(s) << s.error().Text();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dest() / "sub")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"c"}));
}

// The destination and every folder made on the way, for a folder entry or a file's path, are 0755
// under any umask, never open to every user (a folder entry's own mode is not taken).
TEST_F(ArchiveTest, FoldersMadeWhileUnpackingAreMadeForTheOwnerToWriteUnderAnyUmask) {
  MakeArchive(pkg(), {{"/open/", AE_IFDIR, 0777}, {"/sub/deep/a.dll", AE_IFREG, 0644, "a"}});
  const mode_t old = ::umask(0);
  const base::Status s = Extract(pkg());
  ::umask(old);
  ASSERT_TRUE(s) << s.error().Text();
  for (const fs::path& folder : {dest(), dest() / "open", dest() / "sub", dest() / "sub" / "deep"}) {
    EXPECT_EQ(ModeOf(folder), 0755u) << folder;
  }
  EXPECT_EQ(ModeOf(dest() / "sub" / "deep" / "a.dll"), 0644u);
}

TEST_F(ArchiveTest, EntryModesKeepOnlyPermissionBits) {
  MakeArchive(pkg(), {{"/suid.dll", AE_IFREG, 06755, "s"}, {"/ro.dll", AE_IFREG, 0444, "r"}});
  ASSERT_TRUE(Extract(pkg()));
  EXPECT_EQ(ModeOf(dest() / "suid.dll"), 0755u);
  EXPECT_EQ(ModeOf(dest() / "ro.dll"), 0444u);
  EXPECT_EQ(ReadFile(dest() / "ro.dll"), "r");
}

TEST_F(ArchiveTest, EntriesLeavingTheDestinationAreRefusedWithNothingWritten) {
  const std::vector<std::string> names = {"../evil.dll",   "..\\evil.dll", "sub/../../evil.dll", "/../evil.dll",
                                          "C:\\evil.dll", "c:/evil.dll",  "..",                 "a/b/../../../evil"};
  for (const std::string& name : names) {
    for (const int type : {AE_IFREG, AE_IFDIR}) {
      fs::remove_all(dest());
      MakeArchive(pkg(), {{"/good.dll", AE_IFREG, 0644, "good"}, {name, type, 0644, type == AE_IFREG ? "evil" : ""}});
      auto s = Extract(pkg());
      ASSERT_FALSE(s) << name;
      // (folder names come back with a trailing "/")
      EXPECT_THAT(s.error().Text(), ::testing::HasSubstr("\"" + name)) << name;
      EXPECT_FALSE(fs::exists(dest())) << name;
      EXPECT_FALSE(fs::exists(tmp / "evil.dll")) << name;
    }
  }
  // Names that stay inside once cleaned are fine.
  MakeArchive(pkg(), {{"sub/../in.dll", AE_IFREG, 0644, "in"}, {"./x//y.dll", AE_IFREG, 0644, "y"}});
  ASSERT_TRUE(Extract(pkg()));
  EXPECT_EQ(ReadFile(dest() / "in.dll"), "in");
  EXPECT_EQ(ReadFile(dest() / "x" / "y.dll"), "y");
}

TEST_F(ArchiveTest, LinksInTheDestinationAreNeverFollowed) {
  fs::create_directories(tmp / "outside");
  WriteFile(tmp / "outside" / "target.dll", "outside");
  fs::create_directories(dest());
  fs::create_symlink(tmp / "outside" / "target.dll", dest() / "a.dll");
  fs::create_symlink(tmp / "outside", dest() / "sub");

  // A link at the target is replaced by the file; what it pointed to stays.
  MakeArchive(pkg(), {{"/a.dll", AE_IFREG, 0644, "inside"}});
  ASSERT_TRUE(Extract(pkg()));
  EXPECT_FALSE(fs::is_symlink(dest() / "a.dll"));
  EXPECT_EQ(ReadFile(dest() / "a.dll"), "inside");
  EXPECT_EQ(ReadFile(tmp / "outside" / "target.dll"), "outside");

  // A link on the way to a target is an error, for files and for folders.
  for (const Made& m : {Made{"/sub/target.dll", AE_IFREG, 0644, "evil"}, Made{"/sub/deeper/", AE_IFDIR, 0755, ""}}) {
    MakeArchive(pkg(), {m});
    EXPECT_FALSE(Extract(pkg())) << m.name;
    EXPECT_EQ(ReadFile(tmp / "outside" / "target.dll"), "outside");
    EXPECT_FALSE(fs::exists(tmp / "outside" / "deeper"));
  }
  // A folder entry naming the link removes the link only.
  MakeArchive(pkg(), {{"/sub/", AE_IFDIR, 0755, ""}});
  ASSERT_TRUE(Extract(pkg()));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(dest() / "sub")));
  EXPECT_EQ(ReadFile(tmp / "outside" / "target.dll"), "outside");
}

TEST_F(ArchiveTest, OtherEntryKindsArePrintedAndSkipped) {
  MakeArchive(pkg(), {{"/a.dll", AE_IFREG, 0644, "a"},
                      {"/ln", AE_IFLNK, 0777, "", "/etc/passwd"},
                      {"/hard", AE_IFREG, 0644, "", "/a.dll", true},
                      {"/fifo", AE_IFIFO, 0644, ""},
                      {"../outside-link", AE_IFLNK, 0777, "", "x"}});
  std::string printed;
  ASSERT_TRUE(Extract(pkg(), &printed));
  EXPECT_EQ(printed, "50\n49\n54\n50\n");
  EXPECT_EQ(ReadFile(dest() / "a.dll"), "a");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest() / "ln")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest() / "hard")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest() / "fifo")));
}

TEST_F(ArchiveTest, GzipMembersInARowAreReadAsOneStream) {
  // gzip streams may be joined (cat a.gz b.gz): the tar archive runs on across the members, and the
  // checksum of every member is checked.
  const std::string tar = PlainTar({{"/a.dll", std::string(70000, 'a')}, {"/sub/b.dll", "b"}});
  const std::size_t cut = tar.size() / 3;
  const std::string first = GzipMember(tar.substr(0, cut));
  const std::string second = GzipMember(tar.substr(cut));
  WriteFile(pkg(), first + second);
  ASSERT_TRUE(Extract(pkg()));
  EXPECT_EQ(ReadFile(dest() / "a.dll"), std::string(70000, 'a'));
  EXPECT_EQ(ReadFile(dest() / "sub" / "b.dll"), "b");

  // A damaged second member refuses the whole archive, with nothing written.
  std::string damaged = second;
  damaged[damaged.size() - 5] ^= 0x55;  // its checksum
  fs::remove_all(dest());
  WriteFile(pkg(), first + damaged);
  EXPECT_FALSE(Extract(pkg()));
  EXPECT_FALSE(fs::exists(dest()));
}

TEST_F(ArchiveTest, AFileEntryNamingTheDestinationItselfIsRefused) {
  // (a file name ending in "/" is read as no name at all, and refused as such)
  for (const std::string name : {".", "sub/..", "a/./..", "/", "./"}) {
    fs::remove_all(dest());
    MakeArchive(pkg(), {{"/good.dll", AE_IFREG, 0644, "good"}, {name, AE_IFREG, 0644, "data"}});
    auto s = Extract(pkg());
    ASSERT_FALSE(s) << name;
    if (!name.ends_with('/')) {
      EXPECT_EQ(s.error().Text(), "archive entry \"" + name + "\" names the destination folder " + dest().string());
    }
    EXPECT_FALSE(fs::exists(dest())) << name;
  }
}

TEST_F(ArchiveTest, DamagedArchivesAreErrorsWithNothingWritten) {
  MakeArchive(pkg(), {{"/a.dll", AE_IFREG, 0644, std::string(100000, 'a')}, {"/b.dll", AE_IFREG, 0644, "b"}});
  const std::string good = ReadFile(pkg());
  struct Case {
    std::string name;
    std::string bytes;
  };
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x55;
  // A plain tar stream, not compressed.
  const fs::path plainTar = tmp / "plain.tar";
  {
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_open_filename(a, plainTar.c_str());
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, "/a.dll");
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_size(e, 1);
    archive_write_header(a, e);
    archive_write_data(a, "a", 1);
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
  }
  const std::vector<Case> cases = {
      {"empty file", ""},
      {"not gzip", "this is not an archive at all"},
      {"plain tar", ReadFile(plainTar)},
      {"cut in half", good.substr(0, good.size() / 2)},
      {"cut short", good.substr(0, 40)},
      {"damaged", flipped},
      {"gzip of garbage", [] {
         // gzip header, stored block with garbage, no valid tar inside.
         return std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + std::string("\x01\x05\x00\xfa\xffhello", 10);
       }()},
  };
  for (const Case& c : cases) {
    fs::remove_all(dest());
    WriteFile(pkg(), c.bytes);
    EXPECT_FALSE(Extract(pkg())) << c.name;
    EXPECT_FALSE(fs::exists(dest())) << c.name;
  }
  EXPECT_FALSE(Extract(tmp / "missing.pkg"));
}

}  // namespace
}  // namespace vorn::packagemanager
