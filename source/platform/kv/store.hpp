#pragma once
// The embedded transactional key-value store: one file exactly at the given path (no side files),
// buckets nested to any depth, read-only and update transactions, cursors in the byte order of keys.
//
//   auto store = kv::Open(path, 0644);                       // waits for another process's lock
//   auto s = store->Update([&](kv::Tx& tx) -> base::Status {
//     auto b = tx.CreateBucketIfNotExists("files");
//     if (!b) return base::Fail(b.error());
//     return b->Put("a", "bytes");
//   });
//   store->Close();
//
// Opening takes a file lock for as long as the store stays open: shared for a read-only open,
// exclusive otherwise, so another process's open waits (up to the lock time-out, then ErrTimeout
// "timeout"). Inside one process every open of the same file shares one environment: the second
// open does not wait, and closing one handle keeps the others usable. A read-write open of a file the
// process holds read-only fails with ErrOpenReadOnly.
//
// Update runs one write transaction at a time per file; View runs read transactions, which wait
// while an update of the same file runs in the process. An update commits when fn returns Ok and
// rolls back when it returns an error or throws (the exception goes on to the caller). When the file
// must grow beyond its current map, the transaction is rolled back, the map enlarged and fn run once
// more: keep side effects outside the store until Update has returned. A transaction cannot be begun
// inside an update of the same store on the same thread (ErrTxInProgress), nor an update inside a
// view of it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "platform/kv/errors.hpp"
#include "platform/kv/tx.hpp"

namespace vorn::kv {

struct StoreStats {
  std::size_t handles = 0;  // open handles of this process sharing the file
  bool readOnly = false;    // the file is open read-only in this process
  std::uint64_t mapSize = 0;
  std::uint64_t pageSize = 0;
  std::uint64_t pages = 0;  // pages in use as of the last commit
  std::uint64_t lastTx = 0;  // number of the last committed update, counted over the file's life
};

// A handle: copies share it (and its closing).
class Store {
 public:
  Store() = default;

  bool IsOpen() const;
  bool ReadOnly() const;
  // The path given to Open ("" for a handle that was never opened).
  const std::string& Path() const;

  base::Status View(const std::function<base::Status(Tx&)>& fn) const;
  base::Status Update(const std::function<base::Status(Tx&)>& fn) const;

  // Flushes the file to disk (commits are already durable when Update returns).
  base::Status Sync() const;
  base::Result<StoreStats> Stats() const;

  // Closes this handle; copies of it are closed too, other opens of the file stay usable (the last
  // copy of a handle closes it when it goes away). Waits for
  // transactions in flight when it is the file's last handle. Closing a closed handle is no error.
  base::Status Close();

 private:
  struct Handle;
  friend base::Result<Store> Open(const std::string&, mode_t, std::optional<std::chrono::milliseconds>, bool);
  explicit Store(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}
  std::shared_ptr<Handle> handle_;
};

// Opens the store file at `path`, creating it with `mode` (less the umask) unless `readOnly`.
// `lockTimeout` bounds the wait for another process (nullopt: no time-out). Errors: the system's
// text for a missing folder or file ("open <path>: No such file or directory"), a folder in place of
// the file ("open <path>: Is a directory"), ErrNotStore for a file of another kind, ErrTimeout.
base::Result<Store> Open(const std::string& path, mode_t mode,
                         std::optional<std::chrono::milliseconds> lockTimeout = std::nullopt, bool readOnly = false);

// True when no store has been written at `path` yet: there is no file, or an empty one (a read-write
// open makes a new file a store, and leaves it empty when it cannot). A read-only open cannot read an
// empty file; a reader takes both as a store that holds nothing.
bool NeverWritten(const std::string& path);

}  // namespace vorn::kv
