#include "platform/kv/store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "file_helpers.hpp"
#include "platform/kv/format.hpp"
#include "raw_store_file.hpp"
#include "temp_dir.hpp"

namespace vorn::kv {
namespace {

using namespace std::chrono_literals;
using vorn::testing::ReadFile;
using vorn::testing::TempDir;
using vorn::testing::WriteBytes;

std::string ReadValue(const Store& store, std::string_view bucket, std::string_view key) {
  std::string out = "<none>";
  auto s = store.View([&](Tx& tx) -> base::Status {
    auto b = tx.FindBucket(bucket);
    if (!b) return base::Fail(ErrBucketNotFound);
    if (auto v = b->Get(key)) out = std::string(*v);
    return base::Ok();
  });
  if (!s) return "error: " + s.error().Text();
  return out;
}

base::Status PutValue(const Store& store, std::string_view bucket, std::string_view key, std::string_view value) {
  return store.Update([&](Tx& tx) -> base::Status {
    auto b = tx.CreateBucketIfNotExists(bucket);
    if (!b) return base::Fail(b.error());
    return b->Put(key, value);
  });
}

// An LMDB file of another program, or of another version of this one, holding `records`.
void WriteLmdbFile(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& records) {
  testing::RawStoreFile file(path.string(), true);
  for (const auto& [k, v] : records) file.Change(k, v);
}

TEST(StoreOpen, CreatesOneFileExactlyAtThePathWithTheMode) {
  TempDir dir;
  const auto path = dir / ".pd";
  const mode_t old = ::umask(022);
  auto store = Open(path.string(), 0600);
  ::umask(old);
  ASSERT_TRUE(store) << store.error().Text();
  ASSERT_TRUE(PutValue(*store, "b", "k", "v"));
  ASSERT_TRUE(store->Close());

  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{".pd"});
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto again = Open(path.string(), 0644);
  ASSERT_TRUE(again);
  EXPECT_EQ(ReadValue(*again, "b", "k"), "v");
}

TEST(StoreOpen, BadPlacesAndFilesGiveClearErrorsAndWriteNothing) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  WriteBytes(dir / "text.pd", std::string(20000, 'x'));
  WriteBytes(dir / "short.pd", "x");
  std::string formatKey;
  detail::RecordKey(formatKey, detail::kMetaTable, detail::kFormatKey);
  WriteLmdbFile(dir / "other-version.pd", {{formatKey, "vorn kv 2"}});
  WriteLmdbFile(dir / "other-program.pd", {{"settings", "kept"}});

  auto missing = Open((dir / "no" / "such" / ".pd").string(), 0644);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Text().find("No such file or directory"), std::string::npos) << missing.error().Text();
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));

  auto folder = Open((dir / "folder").string(), 0644);
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().Text().find("Is a directory"), std::string::npos) << folder.error().Text();

  for (const char* name : {"text.pd", "short.pd", "other-version.pd", "other-program.pd"}) {
    const std::string before = ReadFile(dir / name);
    auto foreign = Open((dir / name).string(), 0644);
    ASSERT_FALSE(foreign) << name;
    EXPECT_TRUE(foreign.error().Is(ErrNotStore)) << foreign.error().Text();
    EXPECT_EQ(foreign.error().Text(), "open " + (dir / name).string() + ": not a store file");
    EXPECT_TRUE(ReadFile(dir / name) == before) << name;
  }

  auto absentReadOnly = Open((dir / "absent.pd").string(), 0644, std::nullopt, true);
  ASSERT_FALSE(absentReadOnly);
  EXPECT_FALSE(std::filesystem::exists(dir / "absent.pd"));
}

// A named pipe in place of the file is refused at once, read-write and read-only alike, instead of
// the open waiting for a process to write into the pipe.
TEST(StoreOpen, NamedPipeInPlaceOfTheFileIsRefused) {
  TempDir dir;
  const auto path = dir / "pipe.pd";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  for (const bool readOnly : {false, true}) {
    auto opening = std::async(std::launch::async, [&] { return Open(path.string(), 0644, 200ms, readOnly); });
    if (opening.wait_for(60s) != std::future_status::ready) {
      // Give the waiting open its writer, so the test ends.
      const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      (void)opening.wait();
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << "the open waited for a writer (read-only " << readOnly << ")";
      continue;
    }
    auto store = opening.get();
    ASSERT_FALSE(store) << readOnly;
    EXPECT_EQ(store.error().Text(), "open " + path.string() + ": not a store file");
  }
}

TEST(StoreOpen, TruncatedAndForeignStoresAreRefused) {
  TempDir dir;
  const auto path = dir / "big.pd";
  {
    auto store = Open(path.string(), 0644);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->Update([&](Tx& tx) -> base::Status {
      auto b = tx.CreateBucket("b");
      if (!b) return base::Fail(b.error());
      for (int i = 0; i < 2000; ++i) {
        if (auto s = b->Put("key" + std::to_string(i), std::string(100, 'v')); !s) return s;
      }
      return base::Ok();
    }));
  }
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
  auto cut = Open(path.string(), 0644);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().Is(ErrNotStore)) << cut.error().Text();

  // An empty file opened read-write becomes a store; read-only it is refused.
  WriteBytes(dir / "empty.pd", "");
  auto emptyReadOnly = Open((dir / "empty.pd").string(), 0644, std::nullopt, true);
  ASSERT_FALSE(emptyReadOnly);
  EXPECT_TRUE(emptyReadOnly.error().Is(ErrNotStore));
  auto empty = Open((dir / "empty.pd").string(), 0644);
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_EQ(ReadValue(*empty, "b", "k"), "error: bucket not found");
}

// A new file whose first open fails as it is written (a full disk, stood in for by a file size
// limit) becomes a store at the next open, once there is room. A limit of one page lets only the
// first of the two meta pages in; such a file was left behind and refused from then on.
TEST(StoreOpen, NewFileWhoseFirstOpenRanOutOfRoomOpensLater) {
  const auto page = static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
  for (const rlim_t limit : {rlim_t{0}, page / 2, page, 2 * page}) {
    SCOPED_TRACE(limit);
    TempDir dir;
    const auto path = dir / ".pd";
    {
      vorn::testing::ScopedFileSizeLimit room(limit);
      auto failed = Open(path.string(), 0644);
      ASSERT_FALSE(failed);
      EXPECT_NE(failed.error().Text().find(path.string()), std::string::npos) << failed.error().Text();
    }
    auto store = Open(path.string(), 0644);
    ASSERT_TRUE(store) << store.error().Text();
    ASSERT_TRUE(PutValue(*store, "b", "k", "v"));
    EXPECT_EQ(ReadValue(*store, "b", "k"), "v");
  }
}

// Offsets inside an LMDB meta page (64-bit build): the page header takes 16 bytes.
constexpr std::size_t kMetaMagic = 16, kMetaPageSize = 40, kMetaLastPage = 136;

// A small store file with one record, its bytes and its page size.
struct SmallStoreFile {
  std::string bytes;
  std::uint32_t pageSize = 0;
};

SmallStoreFile MakeSmallStoreFile(const std::filesystem::path& path) {
  SmallStoreFile file;
  {
    auto store = Open(path.string(), 0644);
    EXPECT_TRUE(store);
    if (!store) return file;
    EXPECT_TRUE(PutValue(*store, "b", "k", "v"));
    EXPECT_TRUE(store->Close());
  }
  file.bytes = ReadFile(path);
  if (file.bytes.size() < kMetaLastPage + 8) {
    ADD_FAILURE() << "store file of " << file.bytes.size() << " bytes";
    return file;
  }
  std::uint32_t magic = 0;
  std::memcpy(&magic, file.bytes.data() + kMetaMagic, 4);
  std::memcpy(&file.pageSize, file.bytes.data() + kMetaPageSize, 4);
  EXPECT_EQ(magic, 0xBEEFC0DEu);
  EXPECT_TRUE(file.pageSize >= 512 && (file.pageSize & (file.pageSize - 1)) == 0) << file.pageSize;
  EXPECT_GE(file.bytes.size(), 2u * file.pageSize);
  return file;
}

// Both meta pages name a last page far beyond the file, whose end times the page size wraps the
// 64-bit count to a size the file has.
TEST(StoreOpen, LastPageBeyondTheFileIsRefusedAlsoWhenItsSizeWraps) {
  for (const std::uint64_t wrappedPages : {0, 1}) {
    SCOPED_TRACE(wrappedPages);
    TempDir dir;
    const auto path = dir / ".pd";
    SmallStoreFile file = MakeSmallStoreFile(path);
    if (::testing::Test::HasFailure()) return;
    // (last page + 1) * page size is then wrappedPages * page size, modulo 2^64.
    const std::uint64_t lastPage = std::numeric_limits<std::uint64_t>::max() / file.pageSize + wrappedPages;
    for (std::size_t meta = 0; meta < 2; ++meta) {
      std::memcpy(file.bytes.data() + meta * file.pageSize + kMetaLastPage, &lastPage, 8);
    }
    WriteBytes(path, file.bytes);

    auto damaged = Open(path.string(), 0644);
    ASSERT_FALSE(damaged);
    EXPECT_TRUE(damaged.error().Is(ErrNotStore)) << damaged.error().Text();
    EXPECT_TRUE(ReadFile(path) == file.bytes);
  }
}

// A first meta page whose page size reads 0: LMDB then takes the same page for the second meta page
// and divides by the size as it opens the file.
TEST(StoreOpen, MetaPageWithPageSizeZeroIsRefused) {
  TempDir dir;
  const auto path = dir / ".pd";
  SmallStoreFile file = MakeSmallStoreFile(path);
  if (::testing::Test::HasFailure()) return;
  std::memset(file.bytes.data() + kMetaPageSize, 0, 4);
  WriteBytes(path, file.bytes);

  for (const bool readOnly : {false, true}) {
    auto damaged = Open(path.string(), 0644, std::nullopt, readOnly);
    ASSERT_FALSE(damaged) << readOnly;
    EXPECT_TRUE(damaged.error().Is(ErrNotStore)) << damaged.error().Text();
  }
  EXPECT_TRUE(ReadFile(path) == file.bytes);
}

TEST(StoreOpen, SamePathTwiceSharesOneEnvironment) {
  TempDir dir;
  const auto path = dir / ".ud";
  auto first = Open(path.string(), 0644);
  ASSERT_TRUE(first);
  // Another spelling of the same file shares it as well, without waiting for the lock.
  auto second = Open((dir.path() / "." / ".ud").string(), 0644, 0ms);
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(first->Stats()->handles, 2u);

  ASSERT_TRUE(PutValue(*first, "Users", "ann", "1"));
  EXPECT_EQ(ReadValue(*second, "Users", "ann"), "1");

  ASSERT_TRUE(first->Close());
  EXPECT_FALSE(first->IsOpen());
  EXPECT_TRUE(first->View([](Tx&) { return base::Ok(); }).error().Is(ErrDatabaseNotOpen));
  EXPECT_TRUE(first->Close());  // closing twice is no error
  EXPECT_EQ(second->Stats()->handles, 1u);
  ASSERT_TRUE(PutValue(*second, "Users", "bob", "2"));
  EXPECT_EQ(ReadValue(*second, "Users", "ann"), "1");
  ASSERT_TRUE(second->Close());

  // The last close released the file: a fresh environment sees what was committed.
  auto third = Open(path.string(), 0644);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->Stats()->handles, 1u);
  EXPECT_EQ(ReadValue(*third, "Users", "bob"), "2");
}

TEST(StoreOpen, CopiesOfAHandleCloseTogether) {
  TempDir dir;
  auto store = Open((dir / "a.pd").string(), 0644);
  ASSERT_TRUE(store);
  Store copy = *store;
  ASSERT_TRUE(store->Close());
  EXPECT_FALSE(copy.IsOpen());
  EXPECT_TRUE(copy.Update([](Tx&) { return base::Ok(); }).error().Is(ErrDatabaseNotOpen));
  Store never;
  EXPECT_TRUE(never.View([](Tx&) { return base::Ok(); }).error().Is(ErrDatabaseNotOpen));
  EXPECT_EQ(never.Path(), "");
}

TEST(StoreOpen, ReadOnlyHandles) {
  TempDir dir;
  const auto path = (dir / "r.pd").string();
  {
    auto w = Open(path, 0644);
    ASSERT_TRUE(w);
    ASSERT_TRUE(PutValue(*w, "b", "k", "v"));
    // A read-only open shares the read-write environment but cannot update.
    auto r = Open(path, 0644, std::nullopt, true);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ReadOnly());
    EXPECT_TRUE(r->Update([](Tx&) { return base::Ok(); }).error().Is(ErrDatabaseReadOnly));
    EXPECT_EQ(ReadValue(*r, "b", "k"), "v");
  }
  auto r = Open(path, 0644, std::nullopt, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(ReadValue(*r, "b", "k"), "v");
  auto w = Open(path, 0644);
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().Is(ErrOpenReadOnly)) << w.error().Text();
  EXPECT_TRUE(r->View([](Tx& tx) -> base::Status {
    EXPECT_FALSE(tx.Writable());
    return base::Ok();
  }));
}

TEST(StoreOpen, LockHeldElsewhereGivesTimeoutOrWaits) {
  TempDir dir;
  const auto path = (dir / "locked.pd").string();
  ASSERT_TRUE(Open(path, 0644)->Close());
  // A lock on another open file description stands for another process.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);

  auto timedOut = Open(path, 0644, 50ms);
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(timedOut.error().Text(), "timeout");
  EXPECT_TRUE(timedOut.error().Is(ErrTimeout));
  auto readOnly = Open(path, 0644, 0ms, true);
  ASSERT_FALSE(readOnly);
  EXPECT_TRUE(readOnly.error().Is(ErrTimeout));

  std::thread release([fd] {
    std::this_thread::sleep_for(100ms);
    ::flock(fd, LOCK_UN);
  });
  auto waited = Open(path, 0644);  // no time-out: waits for the release
  release.join();
  ::close(fd);
  ASSERT_TRUE(waited) << waited.error().Text();
  EXPECT_TRUE(PutValue(*waited, "b", "k", "v"));
}

// Readers of one file share it and a writer has it alone. A lock on another open file description
// stands for another process's open: shared for a reader, exclusive for a writer.
TEST(StoreOpen, ReadersShareTheFileAndAWriterHasItAlone) {
  TempDir dir;
  const auto path = (dir / "shared.pd").string();
  ASSERT_TRUE(Open(path, 0644)->Close());
  struct Case {
    const char* other;
    int otherLock;
    bool readOnly;  // this process's open
    bool opens;
  };
  const Case cases[] = {
      {"reader", LOCK_SH, true, true},
      {"reader", LOCK_SH, false, false},
      {"writer", LOCK_EX, true, false},
      {"writer", LOCK_EX, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("another {}, opened {}", c.other, c.readOnly ? "read-only" : "read-write"));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, c.otherLock), 0);
    auto store = Open(path, 0644, 0ms, c.readOnly);
    EXPECT_EQ(store.has_value(), c.opens);
    if (store) {
      EXPECT_TRUE(store->Close());
    } else {
      EXPECT_TRUE(store.error().Is(ErrTimeout)) << store.error().Text();
    }
    ::close(fd);
  }

  // And the other way round: while this process has the file open, another process gets in beside a
  // reader only, and only to read.
  for (bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly ? "held read-only" : "held read-write");
    auto store = Open(path, 0644, std::nullopt, readOnly);
    ASSERT_TRUE(store);
    for (int lock : {LOCK_SH, LOCK_EX}) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(::flock(fd, lock | LOCK_NB) == 0, readOnly && lock == LOCK_SH) << (lock == LOCK_SH ? "reader" : "writer");
      ::close(fd);
    }
    EXPECT_TRUE(store->Close());
  }
}

TEST(StoreOpen, FileReplacedUnderThePathIsANewStore) {
  TempDir dir;
  const auto path = (dir / ".pd").string();
  auto old = Open(path, 0644);
  ASSERT_TRUE(old);
  ASSERT_TRUE(PutValue(*old, "b", "k", "old"));
  std::filesystem::remove(path);
  auto fresh = Open(path, 0644);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->Stats()->handles, 1u);
  EXPECT_EQ(ReadValue(*fresh, "b", "k"), "error: bucket not found");
  EXPECT_EQ(ReadValue(*old, "b", "k"), "old");
}

TEST(StoreOpen, ConcurrentOpenersAndWritersOfOneFile) {
  TempDir dir;
  const auto path = (dir / "n.ng").string();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto s = Open(path, 0644);
        ASSERT_TRUE(s) << s.error().Text();
        ASSERT_TRUE(s->Update([&](Tx& tx) -> base::Status {
          auto b = tx.CreateBucketIfNotExists("NG_PACKAGE");
          if (!b) return base::Fail(b.error());
          auto n = b->NextSequence();
          if (!n) return base::Fail(n.error());
          return b->Put(std::to_string(t) + "-" + std::to_string(i), std::to_string(*n));
        }));
        EXPECT_NE(ReadValue(*s, "NG_PACKAGE", std::to_string(t) + "-" + std::to_string(i)), "<none>");
        ASSERT_TRUE(s->Close());
      }
    });
  }
  for (auto& th : threads) th.join();
  auto s = Open(path, 0644);
  ASSERT_TRUE(s);
  std::set<std::string> numbers;
  ASSERT_TRUE(s->View([&](Tx& tx) -> base::Status {
    return tx.FindBucket("NG_PACKAGE")->ForEach([&](std::string_view, std::string_view v) { numbers.emplace(v); });
  }));
  EXPECT_EQ(numbers.size(), 160u);  // every transaction took its own number
}

TEST(StoreConcurrency, OpeningInsideAViewWhileTheLastHandleCloses) {
  TempDir dir;
  const auto path = (dir / "x.pd").string();
  auto store = Open(path, 0644);
  ASSERT_TRUE(store);
  ASSERT_TRUE(PutValue(*store, "b", "k", "v"));
  std::atomic<bool> inside{false};
  std::optional<Store> reopened;
  std::thread viewer([&] {
    ASSERT_TRUE(store->View([&](Tx&) -> base::Status {
      inside = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the close below waits meanwhile
      auto s = Open(path, 0644, std::chrono::milliseconds(5000));
      if (!s) return base::Fail(s.error());
      reopened = *s;
      return base::Ok();
    }));
  });
  while (!inside) std::this_thread::yield();
  ASSERT_TRUE(store->Close());
  viewer.join();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(ReadValue(*reopened, "b", "k"), "v");
  EXPECT_EQ(reopened->Stats()->handles, 1u);
}

TEST(StoreConcurrency, ReadersSeeWholeCommits) {
  TempDir dir;
  auto store = Open((dir / "u.ud").string(), 0644);
  ASSERT_TRUE(store);
  ASSERT_TRUE(PutValue(*store, "b", "a", "0"));
  ASSERT_TRUE(PutValue(*store, "b", "z", "0"));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        auto other = Open(store->Path(), 0644);  // shares the environment
        ASSERT_TRUE(other);
        ASSERT_TRUE(other->View([&](Tx& tx) -> base::Status {
          auto b = tx.FindBucket("b");
          if (*b->Get("a") != *b->Get("z")) ++torn;
          return base::Ok();
        }));
      }
    });
  }
  for (int i = 1; i <= 200; ++i) {
    ASSERT_TRUE(store->Update([&](Tx& tx) -> base::Status {
      auto b = tx.FindBucket("b");
      if (auto s = b->Put("a", std::to_string(i)); !s) return s;
      return b->Put("z", std::to_string(i));
    }));
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(ReadValue(*store, "b", "z"), "200");
}

// True when another open file description cannot take the file's lock (as another process would).
bool LockedElsewhere(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return locked;
}

// A handle whose last copy goes inside a transaction of the same file on the same thread gives its
// share back; when it was the file's last handle (the transaction's own was closed by another thread
// meanwhile), the file closes as the transaction ends and other processes may take it.
TEST(StoreConcurrency, HandlesDroppedInsideATransactionStillReleaseTheFile) {
  for (const bool update : {false, true}) {
    for (const bool outerClosedMeanwhile : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "update " << update << ", outer closed " << outerClosedMeanwhile);
      TempDir dir;
      const auto path = (dir / "h.pd").string();
      auto outer = Open(path, 0644);
      ASSERT_TRUE(outer);
      auto fn = [&](Tx&) -> base::Status {
        auto inner = Open(path, 0644);
        if (!inner) return base::Fail(inner.error());
        if (outerClosedMeanwhile) {
          std::thread([&] { EXPECT_TRUE(outer->Close()); }).join();
        }
        return base::Ok();  // the last copy of `inner` goes here
      };
      ASSERT_TRUE(update ? outer->Update(fn) : outer->View(fn));
      if (!outerClosedMeanwhile) {
        EXPECT_EQ(outer->Stats()->handles, 1u);
        EXPECT_TRUE(LockedElsewhere(path));
        ASSERT_TRUE(outer->Close());
      }
      EXPECT_FALSE(LockedElsewhere(path));
      auto again = Open(path, 0644, 0ms);
      ASSERT_TRUE(again) << again.error().Text();
      EXPECT_EQ(again->Stats()->handles, 1u);
    }
  }
}

}  // namespace
}  // namespace vorn::kv
