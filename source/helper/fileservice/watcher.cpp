#include "helper/fileservice/watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "base/recovery.hpp"
#include "helper/fileservice/file_ops.hpp"
#include "helper/fileservice/notifier.hpp"
#include "helper/fileservice/text_diff.hpp"
#include "model/repository/walk.hpp"
#include "platform/data_folder.hpp"
#include "platform/write_all.hpp"

namespace vorn::fileservice {
namespace {

constexpr mode_t kStoreMode = 0644;
// File contents held for one update of the snapshot store at most.
constexpr std::size_t kSnapshotBatchBytes = 16 << 20;

struct Handlers {
  RemoveFileHandler remove;
  InsertHandler insert;
  DelHandler del;
  ErrHandler err;
};

// The process-wide notifier and the running task. Never destroyed, so a task still running while
// the process exits never meets a destroyed state.
struct State {
  std::mutex mutex;
  std::shared_ptr<Notifier> notifier;
  std::jthread task;
  std::atomic<int> running{0};  // tasks that have not ended (a stopped task may still be ending)
};

State& Shared() {
  static State* state = new State;
  return *state;
}

void SetNotifier(std::shared_ptr<Notifier> notifier) {
  State& s = Shared();
  std::lock_guard lock(s.mutex);
  s.notifier = std::move(notifier);
}

// Closes the process-wide notifier when it is still `mine`.
void DropNotifier(const std::shared_ptr<Notifier>& mine) {
  State& s = Shared();
  std::lock_guard lock(s.mutex);
  if (s.notifier == mine) s.notifier.reset();
}

bool IsSnapshotFile(std::string_view path) { return path.ends_with(".fd") || path.ends_with(".fd.lock"); }

std::string SnapshotPath(const std::string& root) { return platform::JoinPath({root, kSnapshotFile}); }

void Report(const Handlers& h, const base::Error& error) {
  if (h.err) h.err(error);
}

// Makes the notifier, watches the folders and snapshots the files; the notifier it made. A folder
// that cannot be watched (the system's watches used up) ends the walk there; its error goes to
// `unwatched`, while the folders watched before it stay watched.
base::Result<std::shared_ptr<Notifier>> Scan(const kv::Store& store, const std::string& root,
                                             std::optional<base::Error>& unwatched) {
  auto made = Notifier::Make();
  if (!made) return base::Fail(made.error());
  std::shared_ptr<Notifier> notifier(std::move(*made));
  SetNotifier(notifier);

  // Every scan starts from an empty snapshot.
  (void)store.Update([](kv::Tx& tx) -> base::Status {
    if (tx.FindBucket(kSnapshotBucket)) return tx.DeleteBucket(kSnapshotBucket);
    return base::Ok();
  });

  // Each folder is watched before it is listed: an entry made after the listing is then reported
  // as a creation, which restarts the watcher. Watched after its listing, a folder could take an
  // entry in between that neither the scan nor an event would see, and a folder made then would
  // never be watched. The watch's outcome is weighed once the listing has been reported: a folder
  // that cannot be listed is left out, as before, whether or not it could be watched.
  std::optional<base::Error> watchFailed;
  std::vector<std::string> files;
  auto visit = [&](const repository::WalkEntry& e) -> base::Result<repository::WalkStep> {
    if (e.folder) {
      const std::optional<base::Error> failed = std::exchange(watchFailed, std::nullopt);
      if (e.error == nullptr && failed) return base::Fail(*failed);
      return repository::WalkStep::kContinue;
    }
    if (e.error == nullptr && !IsSnapshotFile(e.path)) files.push_back(e.path);
    return repository::WalkStep::kContinue;
  };
  auto watch = [&](const std::string& folder) {
    if (auto added = notifier->Add(folder); !added) watchFailed = added.error();
  };
  auto walked = repository::Walk(root, visit, watch);
  if (!walked) unwatched = walked.error();

  // The snapshots go in by batches, one update each: every update waits for the disk when it
  // commits, so one per file made the scan of a project of some thousand files take seconds. A file
  // the store refuses (a key too long, say) is left out without the rest of its batch.
  std::vector<std::pair<const std::string*, std::string>> batch;
  std::size_t batchBytes = 0;
  auto storeBatch = [&] {
    if (batch.empty()) return;
    (void)store.Update([&](kv::Tx& tx) -> base::Status {
      auto bucket = tx.CreateBucketIfNotExists(kSnapshotBucket);
      if (!bucket) return base::Fail(bucket.error());
      for (const auto& [path, content] : batch) (void)bucket->Put(*path, content);
      return base::Ok();
    });
    batch.clear();
    batchBytes = 0;
  };
  for (const std::string& path : files) {
    // Written past the stream, whose print throws once the output takes nothing (a reader that has
    // gone, a full disk); a line that cannot be printed is lost, and the scan goes on.
    (void)platform::WriteAll(STDOUT_FILENO, fmt::format("[READ]{}\n", path));
    auto content = ReadRegularFile(path);
    if (!content) continue;
    batchBytes += path.size() + content->size();
    batch.emplace_back(&path, std::move(*content));
    if (batchBytes >= kSnapshotBatchBytes) storeBatch();
  }
  storeBatch();
  return notifier;
}

struct Session {
  std::string root;
  Handlers handlers;
  kv::Store store;
  std::shared_ptr<Notifier> notifier;
  platform::UniqueFd wake;  // eventfd written when the task is asked to stop
};

void HandleWrite(Session& s, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
  if (IsSnapshotFile(path)) return;
  auto content = ReadRegularFile(path);
  if (!content) {
    Report(s.handlers, content.error());
    return;
  }
  std::string before;
  auto viewed = s.store.View([&](kv::Tx& tx) -> base::Status {
    if (auto bucket = tx.FindBucket(kSnapshotBucket)) {
      if (auto value = bucket->Get(path)) before.assign(*value);
    }
    return base::Ok();
  });
  if (!viewed) {
    Report(s.handlers, viewed.error());
    return;
  }
  for (const TextRun& run : DiffTexts(before, *content)) {
    if (run.op == DiffOp::kDelete) {
      if (s.handlers.del) s.handlers.del(path, run.text);
    } else if (run.op == DiffOp::kInsert) {
      if (s.handlers.insert) s.handlers.insert(path, run.text);
    }
  }
  auto stored = s.store.Update([&](kv::Tx& tx) -> base::Status {
    auto bucket = tx.CreateBucketIfNotExists(kSnapshotBucket);
    if (!bucket) return base::Fail(bucket.error());
    return bucket->Put(path, *content);
  });
  if (!stored) Report(s.handlers, stored.error());
}

// Closes the notifier and the store, deletes the store file and watches the tree again. False when
// that failed (reported); nothing is watched then.
bool Restart(Session& s) {
  DropNotifier(s.notifier);
  s.notifier.reset();
  (void)s.store.Close();
  const std::string path = SnapshotPath(s.root);
  (void)::unlink(path.c_str());
  auto store = kv::Open(path, kStoreMode);
  if (!store) {
    Report(s.handlers, store.error());
    return false;
  }
  s.store = std::move(*store);
  std::optional<base::Error> unwatched;
  auto scanned = Scan(s.store, s.root, unwatched);
  if (!scanned) {
    Report(s.handlers, scanned.error());
    return false;
  }
  s.notifier = std::move(*scanned);
  if (unwatched) Report(s.handlers, *unwatched);
  return true;
}

void Loop(const std::stop_token& stop, Session& s) {
  const int wakeFd = s.wake.Get();
  std::stop_callback wakeUp(stop, [wakeFd] {
    const std::uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
  });
  for (;;) {
    // Not a copy of the owner: a restart must close this notifier, and give its watches back to the
    // system, before the new scan adds its own.
    Notifier* const notifier = s.notifier.get();
    if (!notifier || stop.stop_requested()) return;
    pollfd fds[2] = {{notifier->Fd(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int rc = ::poll(fds, 2, -1);
    if (stop.stop_requested()) return;
    if (rc < 0) {
      if (errno == EINTR) continue;
      Report(s.handlers, base::SystemError("poll", "inotify", errno));
      return;
    }
    if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) == 0) continue;

    auto batch = notifier->Read();
    if (!batch) {
      // The notifier is unusable: its error is the last one, and the task ends.
      Report(s.handlers, batch.error());
      return;
    }
    for (const base::Error& e : batch->errors) base::Guard([&] { Report(s.handlers, e); });
    for (const NotifyEvent& ev : batch->events) {
      if (stop.stop_requested()) return;
      if ((ev.kinds & kCreate) != 0) {
        if (!Restart(s)) return;
        break;  // the rest of the batch belonged to the closed notifier
      }
      if ((ev.kinds & kWrite) != 0) {
        base::Guard([&] { HandleWrite(s, ev.path); });
      } else if ((ev.kinds & kRemove) != 0) {
        base::Guard([&] {
          if (s.handlers.remove) s.handlers.remove(ev.path);
        });
      }
    }
  }
}

void StopTask(bool allowSelf) {
  State& state = Shared();
  std::jthread task;
  {
    std::lock_guard lock(state.mutex);
    task = std::move(state.task);
  }
  if (!task.joinable()) return;
  task.request_stop();
  if (task.get_id() == std::this_thread::get_id()) {
    if (allowSelf) {
      task.detach();
    } else {
      // A restart on the task itself: keep it.
      std::lock_guard lock(state.mutex);
      state.task = std::move(task);
    }
    return;
  }
  task.join();
}

}  // namespace

base::Status NewWatcher(const kv::Store& store, const std::string& root) {
  StopTask(false);
  std::optional<base::Error> unwatched;
  auto scanned = Scan(store, platform::CleanPath(root), unwatched);
  if (!scanned) return base::Fail(scanned.error());
  return base::Ok();
}

void Watcher(const std::string& rootPath, RemoveFileHandler remove, InsertHandler insert, DelHandler del,
             ErrHandler err) {
  StopWatcher();
  Session session;
  session.root = platform::CleanPath(rootPath);
  session.handlers = Handlers{std::move(remove), std::move(insert), std::move(del), std::move(err)};

  auto store = kv::Open(SnapshotPath(session.root), kStoreMode);
  if (!store) {
    Report(session.handlers, store.error());
    return;
  }
  session.store = std::move(*store);
  std::optional<base::Error> unwatched;
  auto scanned = Scan(session.store, session.root, unwatched);
  if (!scanned) {
    Report(session.handlers, scanned.error());
    (void)session.store.Close();
    return;
  }
  session.notifier = std::move(*scanned);
  if (unwatched) Report(session.handlers, *unwatched);
  session.wake = platform::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!session.wake) {
    Report(session.handlers, base::SystemError("eventfd", "watcher", errno));
    DropNotifier(session.notifier);
    (void)session.store.Close();
    return;
  }

  State& state = Shared();
  ++state.running;
  std::jthread task = base::StartTask("fs-watcher", [s = std::move(session)](std::stop_token stop) mutable {
    base::Guard([&] { Loop(stop, s); });
    DropNotifier(s.notifier);
    (void)s.store.Close();
    --Shared().running;
  });
  std::lock_guard lock(state.mutex);
  state.task = std::move(task);
}

void StopWatcher() {
  StopTask(true);
  SetNotifier(nullptr);
}

bool WatcherRunning() { return Shared().running.load() > 0; }

}  // namespace vorn::fileservice
