#include "helper/fileservice/watcher.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/kv/store.hpp"
#include "capture_output.hpp"
#include "file_helpers.hpp"
#include "temp_dir.hpp"

// Runs once, on the thread adding the watch, just before the folder `armedFolder` is next watched
// (then disarms itself): the scan's view of the tree can be changed at that point.
namespace {
std::mutex armedMutex;
std::string armedFolder;
std::function<void()> armedAction;
}  // namespace

// Stands in for the system's own over the whole test program: every call goes to the kernel, after
// the armed action when it is due.
extern "C" int inotify_add_watch(int fd, const char* name, uint32_t mask) noexcept {
  std::function<void()> action;
  {
    std::lock_guard lock(armedMutex);
    if (armedAction && armedFolder == name) action = std::exchange(armedAction, nullptr);
  }
  if (action) action();
  return static_cast<int>(::syscall(SYS_inotify_add_watch, fd, name, mask));
}

namespace vorn::fileservice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vorn::testing::CaptureOutput;
using vorn::testing::WriteBytes;

// What the handlers were called with, in order.
struct Call {
  std::string kind;  // "remove", "insert", "delete", "error"
  std::string path;
  std::string text;
  bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Call& c) { return os << c.kind << "(" << c.path << ", " << c.text << ")"; }

class Recorder {
 public:
  void Push(Call c) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(c));
    cv_.notify_all();
  }
  // The next call, waiting up to `wait`.
  std::optional<Call> Next(std::chrono::milliseconds wait = 10s) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, wait, [&] { return !calls_.empty(); })) return std::nullopt;
    Call c = std::move(calls_.front());
    calls_.pop_front();
    return c;
  }
  // Called on the watcher task before an insert is recorded (to hold the task at a known point).
  std::function<void(const std::string& path)> beforeInsert;

  void Start(const std::string& root) {
    Watcher(
        root, [this](const std::string& p) { Push({"remove", p, ""}); },
        [this](const std::string& p, const std::string& t) {
          if (beforeInsert) beforeInsert(p);
          Push({"insert", p, t});
        },
        [this](const std::string& p, const std::string& t) { Push({"delete", p, t}); },
        [this](const base::Error& e) { Push({"error", "", e.Text()}); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Call> calls_;
};

// One write(2) at `offset`, without truncating: the notifier sees exactly one write.
void WriteAt(const fs::path& p, std::string_view bytes, off_t offset) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

void Append(const fs::path& p, std::string_view bytes) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

class WatcherTest : public ::testing::Test {
 protected:
  void TearDown() override { StopWatcher(); }

  // Appends to the marker file until its insert arrives: every event before it has been handled
  // (and a restart in progress has finished). Returns the calls that came before the marker's.
  std::vector<Call> Settle() {
    const std::string path = (tmp.path() / "marker.txt").string();
    std::vector<Call> before;
    for (int attempt = 0; attempt < 100; ++attempt) {
      Append(path, "x");
      for (;;) {
        auto c = rec.Next(200ms);
        if (!c) break;
        if (c->kind == "insert" && c->path == path) return before;
        before.push_back(*c);
      }
    }
    ADD_FAILURE() << "the watcher did not report the marker";
    return before;
  }

  testing::TempDir tmp;
  Recorder rec;
};

TEST_F(WatcherTest, ScanWatchesEveryFolderAndSnapshotsEveryFile) {
  fs::create_directories(tmp / "grp" / "deep");
  WriteBytes(tmp / "a.msg", "S1F1 W L,0\n");
  WriteBytes(tmp / "grp" / "b.msg", "temp num\n");
  WriteBytes(tmp / "grp" / "deep" / "c.msg", "");
  WriteBytes(tmp / "other.fd", "not mine");
  WriteBytes(tmp / "x.fd.lock", "");
  ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0644), 0);

  auto store = kv::Open((tmp / ".fd").string(), 0644);
  ASSERT_TRUE(store) << store.error().Text();
  base::Status started;
  const std::string printed = CaptureOutput([&] { started = NewWatcher(*store, tmp.str()); });
  ASSERT_TRUE(started);

  const std::string root = tmp.str();
  EXPECT_EQ(printed, "[READ]" + root + "/a.msg\n[READ]" + root + "/grp/b.msg\n[READ]" + root +
                         "/grp/deep/c.msg\n[READ]" + root + "/pipe\n");
  std::vector<std::pair<std::string, std::string>> stored;
  ASSERT_TRUE(store->View([&](kv::Tx& tx) -> base::Status {
    auto b = tx.FindBucket(kSnapshotBucket);
    if (!b) return base::Fail("no bucket");
    return b->ForEach([&](std::string_view k, std::string_view v) { stored.emplace_back(k, v); });
  }));
  EXPECT_EQ(stored, (std::vector<std::pair<std::string, std::string>>{{root + "/a.msg", "S1F1 W L,0\n"},
                                                                     {root + "/grp/b.msg", "temp num\n"},
                                                                     {root + "/grp/deep/c.msg", ""}}));
  StopWatcher();
  ASSERT_TRUE(store->Close());
}

// The snapshots of many files go into the store by a few updates, not one each (every update commits
// to disk), and every file is still there with its own content.
TEST_F(WatcherTest, ScanOfManyFilesStoresThemInFewUpdates) {
  constexpr int kFolders = 10;
  constexpr int kFilesEach = 30;
  for (int d = 0; d < kFolders; ++d) {
    fs::create_directories(tmp / fmt::format("grp{}", d));
    for (int f = 0; f < kFilesEach; ++f) {
      WriteBytes(tmp / fmt::format("grp{}", d) / fmt::format("m{}.msg", f), fmt::format("S{}F{} W L,0\n", d, f));
    }
  }
  auto store = kv::Open((tmp / ".fd").string(), 0644);
  ASSERT_TRUE(store) << store.error().Text();
  auto before = store->Stats();
  ASSERT_TRUE(before);
  base::Status started;
  (void)CaptureOutput([&] { started = NewWatcher(*store, tmp.str()); });
  ASSERT_TRUE(started);
  auto after = store->Stats();
  ASSERT_TRUE(after);
  EXPECT_LE(after->lastTx - before->lastTx, 3u);

  std::size_t stored = 0;
  ASSERT_TRUE(store->View([&](kv::Tx& tx) -> base::Status {
    auto b = tx.FindBucket(kSnapshotBucket);
    if (!b) return base::Fail("no bucket");
    for (int d = 0; d < kFolders; ++d) {
      for (int f = 0; f < kFilesEach; ++f) {
        const auto value = b->Get((tmp / fmt::format("grp{}", d) / fmt::format("m{}.msg", f)).string());
        EXPECT_EQ(value.value_or("(missing)"), fmt::format("S{}F{} W L,0\n", d, f));
      }
    }
    return b->ForEach([&](std::string_view, std::string_view) { ++stored; });
  }));
  EXPECT_EQ(stored, static_cast<std::size_t>(kFolders * kFilesEach));
  StopWatcher();
  ASSERT_TRUE(store->Close());
}

// Standard output for the scope goes to a device that takes nothing (as a closed pipe or a full
// disk would); the old output and a clear stream state come back at scope end.
class StdoutToFullDevice {
 public:
  StdoutToFullDevice() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ::dup2(full, STDOUT_FILENO);
    ::close(full);
  }
  ~StdoutToFullDevice() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    std::clearerr(stdout);
  }
  StdoutToFullDevice(const StdoutToFullDevice&) = delete;
  StdoutToFullDevice& operator=(const StdoutToFullDevice&) = delete;

 private:
  int saved_ = -1;
};

// What a call threw, "" when it threw nothing.
template <class F>
std::string Thrown(F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception";
  }
  return "";
}

// The "[READ]" lines of a large tree cannot be printed: every file is still snapshotted, and a watch
// that rescans after a creation goes on reporting. (What fails inside a scope without output is
// checked after it, where it can be printed.)
TEST_F(WatcherTest, OutputThatTakesNothingStopsNeitherTheScanNorTheWatch) {
  fs::path deep = tmp.path();
  for (char c = 'a'; c < 'a' + 15; ++c) deep /= std::string(200, c);
  fs::create_directories(deep);
  std::vector<std::string> files;
  for (int i = 0; i < 60; ++i) {
    files.push_back((deep / fmt::format("f{:02}.msg", i)).string());
    WriteBytes(files.back(), fmt::format("S1F{} W\n", i));
  }
  auto store = kv::Open((tmp / ".fd").string(), 0644);
  ASSERT_TRUE(store) << store.error().Text();
  base::Status started = base::Fail("not run");
  std::string thrown;
  {
    StdoutToFullDevice full;
    thrown = Thrown([&] { started = NewWatcher(*store, tmp.str()); });
  }
  EXPECT_EQ(thrown, "");
  EXPECT_TRUE(started) << started.error().Text();
  std::size_t snapshotted = 0;
  ASSERT_TRUE(store->View([&](kv::Tx& tx) -> base::Status {
    auto b = tx.FindBucket(kSnapshotBucket);
    if (!b) return base::Fail("no bucket");
    return b->ForEach([&](std::string_view, std::string_view) { ++snapshotted; });
  }));
  EXPECT_EQ(snapshotted, files.size());
  StopWatcher();
  ASSERT_TRUE(store->Close());
  fs::remove(tmp / ".fd");

  WriteBytes(tmp / "marker.txt", "");
  {
    StdoutToFullDevice full;
    thrown = Thrown([&] { rec.Start(tmp.str()); });
    if (thrown.empty()) {
      WriteBytes(tmp / "new.msg", "created\n");
      (void)Settle();
    }
  }
  ASSERT_EQ(thrown, "");
  Append(files.front(), "S2F1 W\n");
  EXPECT_EQ(Settle(), (std::vector<Call>{{"insert", files.front(), "S2F1 W\n"}}));
}

TEST_F(WatcherTest, WritesBecomeInsertedAndDeletedRuns) {
  const fs::path file = tmp / "a.msg";
  const std::string path = file.string();
  WriteBytes(file, "S1F1 W L,0\n");
  WriteBytes(tmp / "marker.txt", "");
  WriteBytes(tmp / "other.fd", "");
  WriteBytes(tmp / "other.fd.lock", "");
  (void)CaptureOutput([&] { rec.Start(tmp.str()); });
  ASSERT_TRUE(WatcherRunning());

  // An appended line is one insert of exactly that text.
  Append(file, "S2F1 W L,0\n");
  EXPECT_EQ(Settle(), (std::vector<Call>{{"insert", path, "S2F1 W L,0\n"}}));

  // W becomes WB: the B only.
  WriteAt(file, "B L,0\nS2F1 W L,0\n", 6);
  EXPECT_EQ(Settle(), (std::vector<Call>{{"insert", path, "B"}}));

  // The same bytes written again: nothing.
  WriteAt(file, "S1F1 WB L,0\n", 0);
  EXPECT_EQ(Settle(), std::vector<Call>{});

  // A line removed.
  const int fd = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 12), 0);
  ::close(fd);
  EXPECT_EQ(Settle(), (std::vector<Call>{{"delete", path, "S2F1 W L,0\n"}}));

  // Files named like the store's own are never reported.
  Append(tmp / "other.fd", "more");
  Append(tmp / "other.fd.lock", "more");
  EXPECT_EQ(Settle(), std::vector<Call>{});
}

TEST_F(WatcherTest, RemovalIsReportedAndCreationRescans) {
  const fs::path file = tmp / "a.msg";
  WriteBytes(file, "one\n");
  WriteBytes(tmp / "marker.txt", "");
  fs::create_directories(tmp / "grp");
  WriteBytes(tmp / "grp" / "b.msg", "two\n");
  (void)CaptureOutput([&] { rec.Start(tmp.str()); });

  fs::remove(file);
  EXPECT_EQ(Settle(), (std::vector<Call>{{"remove", file.string(), ""}}));

  // A new file: the tree is scanned again, and the new file's first content is no insert.
  std::vector<Call> calls;
  const std::string printed = CaptureOutput([&] {
    WriteBytes(file, "created\n");
    calls = Settle();
  });
  EXPECT_EQ(calls, std::vector<Call>{});
  for (const fs::path& p : {file, tmp / "grp" / "b.msg", tmp / "marker.txt"}) {
    EXPECT_NE(printed.find("[READ]" + p.string() + "\n"), std::string::npos) << printed;
  }
  EXPECT_EQ(printed.find("[READ]" + (tmp / ".fd").string()), std::string::npos) << printed;

  // Later writes to it and to a file of a new folder are diffed against the new snapshot.
  Append(file, "more\n");
  EXPECT_EQ(Settle(), (std::vector<Call>{{"insert", file.string(), "more\n"}}));
  (void)CaptureOutput([&] {
    fs::create_directories(tmp / "new");
    WriteBytes(tmp / "new" / "c.msg", "c\n");
    (void)Settle();
  });
  Append(tmp / "new" / "c.msg", "d\n");
  EXPECT_EQ(Settle(), (std::vector<Call>{{"insert", (tmp / "new" / "c.msg").string(), "d\n"}}));
}

TEST_F(WatcherTest, AFileMovedInIsScannedLikeANewOne) {
  // Written elsewhere and renamed into the tree, as editors and copying tools save: the tree is
  // scanned again, so later writes are diffed against the content it came with.
  testing::TempDir outside;
  WriteBytes(tmp / "marker.txt", "");
  (void)CaptureOutput([&] { rec.Start(tmp.str()); });

  const fs::path file = tmp / "a.msg";
  WriteBytes(outside / "a.msg", "moved\n");
  std::vector<Call> calls;
  const std::string printed = CaptureOutput([&] {
    fs::rename(outside / "a.msg", file);
    calls = Settle();
  });
  EXPECT_EQ(calls, std::vector<Call>{});
  EXPECT_NE(printed.find("[READ]" + file.string() + "\n"), std::string::npos) << printed;
  Append(file, "more\n");
  EXPECT_EQ(Settle(), (std::vector<Call>{{"insert", file.string(), "more\n"}}));
}

TEST_F(WatcherTest, AFolderMadeWhileTheScanRunsIsWatched) {
  // A folder (with a file in it) made in the folder being scanned just before that folder is
  // watched: no creation event reaches the watcher, so the scan itself must see it and watch it, or
  // its changes are lost until something else restarts the watcher.
  WriteBytes(tmp / "marker.txt", "");
  const fs::path late = tmp / "late";
  {
    std::lock_guard lock(armedMutex);
    armedFolder = tmp.str();
    armedAction = [&] {
      fs::create_directories(late);
      WriteBytes(late / "x.msg", "S1F1 W L,0\n");
    };
  }
  std::string printed = CaptureOutput([&] { rec.Start(tmp.str()); });
  {
    std::lock_guard lock(armedMutex);
    ASSERT_FALSE(armedAction) << "the root was never watched";
  }
  printed += CaptureOutput([&] {
    Append(late / "x.msg", "S2F1 W L,0\n");
    EXPECT_EQ(Settle(), (std::vector<Call>{{"insert", (late / "x.msg").string(), "S2F1 W L,0\n"}}));
  });
  EXPECT_NE(printed.find("[READ]" + (late / "x.msg").string() + "\n"), std::string::npos) << printed;
}

TEST_F(WatcherTest, ARemovedFolderIsReportedOnce) {
  // Both the folder holding it and the removed folder itself watch a sub-folder; its removal is
  // still one call.
  fs::create_directories(tmp / "grp" / "deep");
  WriteBytes(tmp / "grp" / "b.msg", "b\n");
  WriteBytes(tmp / "grp" / "deep" / "c.msg", "c\n");
  WriteBytes(tmp / "marker.txt", "");
  (void)CaptureOutput([&] { rec.Start(tmp.str()); });

  fs::remove_all(tmp / "grp");
  std::vector<Call> calls = Settle();
  std::sort(calls.begin(), calls.end(), [](const Call& a, const Call& b) { return a.path < b.path; });
  const std::string grp = (tmp / "grp").string();
  EXPECT_EQ(calls, (std::vector<Call>{{"remove", grp, ""},
                                      {"remove", grp + "/b.msg", ""},
                                      {"remove", grp + "/deep", ""},
                                      {"remove", grp + "/deep/c.msg", ""}}));
}

TEST_F(WatcherTest, BadFilesAreErrorsOrTextNeverAStop) {
  WriteBytes(tmp / "marker.txt", "");
  WriteBytes(tmp / "bin.dat", std::string("\x00\x01\xff", 3));
  WriteBytes(tmp / "gone.msg", "a\n");
  WriteBytes(tmp / "hold.txt", "");
  // The watcher task waits in the insert of hold.txt until it is let go.
  std::mutex gate;
  std::unique_lock held(gate);
  rec.beforeInsert = [&](const std::string& p) {
    if (p == (tmp / "hold.txt").string()) std::lock_guard wait(gate);
  };
  (void)CaptureOutput([&] { rec.Start(tmp.str()); });

  // Binary bytes are characters like any other (a bad byte reads as U+FFFD).
  Append(tmp / "bin.dat", std::string("\x00\xfe", 2));
  EXPECT_EQ(Settle(), (std::vector<Call>{{"insert", (tmp / "bin.dat").string(), std::string("\x00\xef\xbf\xbd", 4)}}));

  // A file written, then deleted before the watcher reads it: skipped. A file written, then
  // replaced by something that is no regular file: the read error is reported.
  Append(tmp / "hold.txt", "h");
  Append(tmp / "gone.msg", "b\n");
  Append(tmp / "bin.dat", "c");
  fs::remove(tmp / "gone.msg");
  fs::remove(tmp / "bin.dat");
  ASSERT_EQ(::mkfifo((tmp / "bin.dat").c_str(), 0644), 0);
  held.unlock();
  std::vector<Call> calls;
  (void)CaptureOutput([&] { calls = Settle(); });
  ASSERT_EQ(calls.size(), 4u) << ::testing::PrintToString(calls);
  EXPECT_EQ(calls[0], (Call{"insert", (tmp / "hold.txt").string(), "h"}));
  EXPECT_EQ(calls[1].kind, "error");
  EXPECT_NE(calls[1].text.find("not a regular file"), std::string::npos) << calls[1].text;
  EXPECT_EQ(calls[2], (Call{"remove", (tmp / "gone.msg").string(), ""}));
  EXPECT_EQ(calls[3], (Call{"remove", (tmp / "bin.dat").string(), ""}));
  EXPECT_TRUE(WatcherRunning());
}

TEST_F(WatcherTest, StoreThatCannotBeOpenedWatchesNothing) {
  Recorder missing;
  missing.Start((tmp / "missing").string());
  auto c = missing.Next(0ms);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind, "error");
  EXPECT_NE(c->text.find("No such file or directory"), std::string::npos) << c->text;
  EXPECT_FALSE(missing.Next(0ms));
  EXPECT_FALSE(WatcherRunning());

  fs::create_directories(tmp / ".fd");
  Recorder folder;
  folder.Start(tmp.str());
  c = folder.Next(0ms);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind, "error");
  EXPECT_FALSE(WatcherRunning());
}

TEST_F(WatcherTest, NotifierThatCannotBeMadeIsReported) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own checks need spare file descriptors (they probe memory through a pipe) and
  // report false faults once none is left.
  GTEST_SKIP() << "needs every file descriptor, which the sanitizer run cannot give up";
#endif
  WriteBytes(tmp / "a.msg", "a\n");
  // Use up every file descriptor, then give back a few at a time: at some count the store opens but
  // the notifier cannot be made. Every outcome is a reported error with nothing watched, or a watcher.
  std::vector<int> held;
  for (;;) {
    const int fd = ::dup(0);
    if (fd < 0) break;
    held.push_back(fd);
    if (held.size() > 200000) break;
  }
  ASSERT_FALSE(held.empty());
  bool sawNotifierError = false;
  bool sawWatcher = false;
  for (int freed = 0; freed < 12 && !sawWatcher; ++freed) {
    ::close(held.back());
    held.pop_back();
    Recorder r;
    r.Start(tmp.str());
    auto c = r.Next(0ms);
    if (c) {
      EXPECT_EQ(c->kind, "error");
      EXPECT_FALSE(WatcherRunning());
      if (c->text.find("inotify") != std::string::npos) sawNotifierError = true;
    } else {
      sawWatcher = WatcherRunning();
    }
    StopWatcher();
  }
  for (const int fd : held) ::close(fd);
  EXPECT_TRUE(sawNotifierError);
  EXPECT_TRUE(sawWatcher);
}

// Writes `text` into the file at `path`; false when that failed.
bool WriteProcFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

// Moves the calling (single-threaded) process into a user namespace of its own, with its user and
// group mapped to themselves, and limits the inotify watches of that namespace to `watches`; the
// limit binds this process only.
bool OwnWatchLimit(int watches) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER) != 0) return false;
  return WriteProcFile("/proc/self/setgroups", "deny") &&
         WriteProcFile("/proc/self/uid_map", fmt::format("{} {} 1", uid, uid)) &&
         WriteProcFile("/proc/self/gid_map", fmt::format("{} {} 1", gid, gid)) &&
         WriteProcFile("/proc/sys/user/max_inotify_watches", std::to_string(watches));
}

// Whether a process here can hold a watch limit of its own: tried in a child, since a chroot, a
// container's filter or a sysctl can refuse the namespace even where the count allows some.
bool UserNamespacesAllowed() {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) ::_exit(OwnWatchLimit(8192) ? 0 : 1);
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// With the watches used up part way through the tree, the folder that could not be watched is
// reported, and the folders watched before it go on reporting their changes, also after a restart.
// Run in a child process of its own; "" when it held, else what failed.
std::string WatchBeyondTheLimit() {
  // The root, a and b.
  if (!OwnWatchLimit(3)) return "no user namespace of its own";
  testing::TempDir tmp;
  for (const char* folder : {"a", "b", "c", "d"}) {
    fs::create_directories(tmp / folder);
    WriteBytes(tmp / folder / "f.msg", "S1F1 W L,0\n");
  }
  const std::string root = tmp.str();
  Recorder rec;
  rec.Start(root);
  struct Stop {
    ~Stop() { StopWatcher(); }
  } stop;
  auto c = rec.Next(0ms);
  if (!c || c->kind != "error") return "the folder beyond the limit is not reported";
  if (c->text.find("inotify_add_watch " + root + "/c") == std::string::npos) return "reported: " + c->text;
  if (!WatcherRunning()) return "the watcher does not run";
  const std::string watched = root + "/b/f.msg";
  Append(watched, "S2F1 W L,0\n");
  c = rec.Next();
  if (!c || *c != Call{"insert", watched, "S2F1 W L,0\n"}) return "a watched folder's change is lost";
  // A new file restarts the watcher; the old watches are given back before the new scan, which meets
  // the limit at the same folder and watches the same ones again.
  WriteBytes(tmp / "a" / "new.msg", "");
  c = rec.Next();
  if (!c || c->kind != "error" || c->text.find("inotify_add_watch " + root + "/c") == std::string::npos) {
    return "after the restart: " + (c ? c->kind + " " + c->text : std::string("nothing"));
  }
  Append(watched, "S3F1 W L,0\n");
  c = rec.Next();
  if (!c || *c != Call{"insert", watched, "S3F1 W L,0\n"}) return "a change after the restart is lost";
  return "";
}

TEST(WatcherLimitDeathTest, AFolderBeyondTheWatchLimitIsReported) {
  if (!UserNamespacesAllowed()) GTEST_SKIP() << "no user namespaces here to hold a watch limit of its own";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string failed = WatchBeyondTheLimit();
        std::fprintf(stderr, "%s\n", failed.c_str());
        std::_Exit(failed.empty() ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorn::fileservice
