#pragma once
// One open store file of the process: the LMDB environment over it, the file lock that keeps other
// processes out, and the process-wide registry that hands the same environment to every opener of the
// same file (LMDB must never map one file twice in a process).
//
// The environment runs with MDB_NOLOCK, so LMDB keeps no reader table and no side lock file. Its
// rules are kept here instead:
// - between processes, the data file itself is locked with flock: shared by a read-only open,
//   exclusive by a read-write open, for as long as the file is open in the process;
// - inside the process, `txLock` is held shared by every read transaction and exclusively by the one
//   update transaction, so no reader sees pages that a writer reuses, and the map can be resized.
// Files are told apart by device and inode, so a file removed and made again under the same path is a
// new store, and two paths to one file share one environment.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/error.hpp"

struct MDB_env;

namespace vorn::kv::detail {

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  auto operator<=>(const FileId&) const = default;
};

struct Env {
  explicit Env(FileId fileId) : id(fileId) {}

  const FileId id;
  // Serialises opening and closing of this file; an opener waits here while another opens it.
  std::mutex state;
  // Guarded by the registry's mutex: open handles, and openers between lookup and open.
  std::size_t handles = 0;
  std::size_t pending = 0;
  // Changed under `state` (closing also holds `txLock` exclusively); transactions read them under
  // `txLock` to tell whether their handle's environment is still there.
  std::atomic<bool> open{false};
  std::atomic<std::uint64_t> generation{0};
  // The last handle went while its thread was inside a transaction of the file: the end of that
  // transaction closes it.
  std::atomic<bool> closeAfterTx{false};
  bool readOnly = false;
  std::string path;
  int lockFd = -1;
  MDB_env* mdb = nullptr;
  unsigned dbi = 0;
  std::uint64_t mapSize = 0;
  std::shared_mutex txLock;
};

// A handle's share of an environment: the generation tells a later reopening of the same Env apart.
struct Ticket {
  std::shared_ptr<Env> env;
  std::uint64_t generation = 0;
};

// Opens (or shares) the store file at `path`. `mode` applies when the file is created; `timeout` bounds
// the wait for another process's lock (nullopt: wait as long as it takes).
base::Result<Ticket> Acquire(const std::string& path, mode_t mode, std::optional<std::chrono::milliseconds> timeout,
                             bool readOnly);
// Gives back one handle's share; the last one closes the environment and releases the file lock,
// after the transactions in flight have ended (unless the file was opened again meanwhile). Given
// back inside a transaction of the file on the calling thread, which the close would wait for, the
// close is left to the end of that transaction (AfterTx).
void Release(const Ticket& ticket);
// Called when a transaction of the ticket's environment has ended and its locks are released:
// closes the environment whose last handle went during the transaction (unless another transaction
// is still in flight, whose end then closes it).
void AfterTx(const Ticket& ticket);

// Open handles of the environment.
std::size_t Handles(const Env& env);

// Doubles the map size; the caller holds `txLock` exclusively.
base::Status Grow(Env& env);

// The smallest map size of a newly opened environment (tests lower it to reach the growth path).
void SetMinimumMapSize(std::uint64_t bytes);

// Transactions the calling thread holds, to refuse the combinations that would wait for themselves.
bool ThreadHolds(const Env* env);
bool ThreadHoldsWriter(const Env* env);
class ThreadMark {
 public:
  ThreadMark(const Env* env, bool writer);
  ~ThreadMark();
  ThreadMark(const ThreadMark&) = delete;
  ThreadMark& operator=(const ThreadMark&) = delete;
};

}  // namespace vorn::kv::detail
