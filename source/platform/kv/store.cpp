/*
 * Runs callbacks as LMDB transactions on an environment that the handles of one file share within
 * the process. An operation copies the handle's ticket, takes the environment's txLock, and only
 * then checks that the ticket's generation is still open, since a close may have come in between.
 * Reads, syncs and statistics share that lock; an update holds it alone, which also lets it
 * enlarge the map and run its callback again. Closing empties the handle's ticket first and gives
 * back its share afterwards.
 */
#include "platform/kv/store.hpp"

#include <lmdb.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/kv/env.hpp"
#include "platform/kv/tx_state.hpp"

namespace vorn::kv {
namespace {

const std::string kNoPath;

base::Error LmdbError(int rc, std::string_view what, const std::string& path) {
  return base::Error(fmt::format("{} {}: {}", what, path, mdb_strerror(rc)));
}

}  // namespace

struct Store::Handle {
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // The last copy of a handle that was not closed closes it (inside one of the file's transactions
  // on this thread, the file closes when that transaction ends).
  ~Handle() { detail::Release(ticket); }

  mutable std::mutex mutex;
  detail::Ticket ticket;  // env is null once closed
  bool readOnly = false;
  std::string path;

  // The copy keeps the Env object alive while another thread closes the handle, but not the LMDB
  // environment inside it, hence StillOpen.
  detail::Ticket Get() const {
    std::lock_guard lock(mutex);
    return ticket;
  }
};

namespace {

// Whether the handle's environment is still the one it opened; asked while holding its txLock.
bool StillOpen(const detail::Ticket& t) { return t.env && t.env->open && t.env->generation == t.generation; }

// Declared before a transaction's lock, so that it runs after the lock is given back.
struct AfterTx {
  const detail::Ticket& ticket;
  ~AfterTx() { detail::AfterTx(ticket); }
};

}  // namespace

// True for a missing path or an empty regular file. Other stat errors, such as a denied
// permission, give false.
bool NeverWritten(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) && st.st_size == 0;
}

base::Result<Store> Open(const std::string& path, mode_t mode, std::optional<std::chrono::milliseconds> lockTimeout,
                         bool readOnly) {
  // The handle is made first: memory taken after LMDB's large buffers would keep the allocator from
  // giving them back when the file closes, and each later open would pay for clearing them again.
  auto handle = std::make_shared<Store::Handle>();
  handle->readOnly = readOnly;
  handle->path = path;
  auto ticket = detail::Acquire(path, mode, lockTimeout, readOnly);
  // The handle's ticket is still empty here, so its destructor releases nothing.
  if (!ticket) return base::Fail(ticket.error());
  handle->ticket = std::move(*ticket);
  return Store(std::move(handle));
}

bool Store::IsOpen() const { return handle_ && handle_->Get().env != nullptr; }

bool Store::ReadOnly() const { return handle_ && handle_->readOnly; }

const std::string& Store::Path() const { return handle_ ? handle_->path : kNoPath; }

base::Status Store::View(const std::function<base::Status(Tx&)>& fn) const {
  const detail::Ticket t = handle_ ? handle_->Get() : detail::Ticket{};
  if (!t.env) return base::Fail(ErrDatabaseNotOpen);
  // The shared lock below would wait for this thread's own exclusive one. A view inside a view
  // passes this test.
  if (detail::ThreadHoldsWriter(t.env.get())) return base::Fail(ErrTxInProgress);
  const AfterTx after{t};
  std::shared_lock lock(t.env->txLock);
  if (!StillOpen(t)) return base::Fail(ErrDatabaseNotOpen);
  MDB_txn* txn = nullptr;
  const int rc = mdb_txn_begin(t.env->mdb, nullptr, MDB_RDONLY, &txn);
  if (rc != 0) return base::Fail(LmdbError(rc, "view", t.env->path));
  detail::TxState state(*t.env, txn, false);
  // Destroyed before `after`, so that AfterTx finds only outer transactions still marked on this
  // thread.
  detail::ThreadMark mark(t.env.get(), false);
  Tx tx(&state);
  base::Status result = fn(tx);
  state.Abort();
  // A failure recorded in the state turns a callback's success into an error; the callback's own
  // error takes precedence.
  if (result && state.failure()) return base::Fail(*state.failure());
  return result;
}

// The callback may run more than once, each time in a new transaction, so its effects outside the
// transaction must bear repeating.
base::Status Store::Update(const std::function<base::Status(Tx&)>& fn) const {
  const detail::Ticket t = handle_ ? handle_->Get() : detail::Ticket{};
  if (!t.env) return base::Fail(ErrDatabaseNotOpen);
  if (handle_->readOnly) return base::Fail(ErrDatabaseReadOnly);
  if (detail::ThreadHolds(t.env.get())) return base::Fail(ErrTxInProgress);
  const AfterTx after{t};
  std::unique_lock lock(t.env->txLock);
  if (!StillOpen(t)) return base::Fail(ErrDatabaseNotOpen);
  if (t.env->readOnly) return base::Fail(ErrDatabaseReadOnly);
  detail::Env& env = *t.env;
  for (;;) {
    MDB_txn* txn = nullptr;
    int rc = mdb_txn_begin(env.mdb, nullptr, 0, &txn);
    if (rc == MDB_MAP_RESIZED) {
      // Another process grew the file; take over its size.
      rc = mdb_env_set_mapsize(env.mdb, 0);
      if (rc == 0) {
        MDB_envinfo info{};
        mdb_env_info(env.mdb, &info);
        env.mapSize = info.me_mapsize;
        continue;
      }
    }
    if (rc != 0) return base::Fail(LmdbError(rc, "update", env.path));
    detail::TxState state(env, txn, true);
    detail::ThreadMark mark(&env, true);
    Tx tx(&state);
    base::Status result = fn(tx);
    // Tested before `result`, because an error from the callback may only reflect the full map,
    // and a larger map may let the rerun succeed.
    if (!state.mapFull()) {
      if (!result) return result;
      if (state.failure()) return base::Fail(*state.failure());
      rc = state.Commit();
      if (rc == 0) return base::Ok();
      if (rc != MDB_MAP_FULL) return base::Fail(LmdbError(rc, "commit", env.path));
    }
    // LMDB allows a resize only with no transaction active in the process: this one ends here, and
    // the exclusive txLock keeps out the others. Growth bounds the loop: from 1 GiB, ten doublings
    // reach 1 TiB and the next is refused.
    state.Abort();
    if (auto grown = detail::Grow(env); !grown) return grown;
  }
}

base::Status Store::Sync() const {
  const detail::Ticket t = handle_ ? handle_->Get() : detail::Ticket{};
  if (!t.env) return base::Fail(ErrDatabaseNotOpen);
  std::shared_lock lock(t.env->txLock);
  if (!StillOpen(t)) return base::Fail(ErrDatabaseNotOpen);
  // A read-only environment has nothing to flush, and LMDB would answer mdb_env_sync with an
  // error.
  if (t.env->readOnly) return base::Ok();
  const int rc = mdb_env_sync(t.env->mdb, 1);
  if (rc != 0) return base::Fail(LmdbError(rc, "sync", t.env->path));
  return base::Ok();
}

base::Result<StoreStats> Store::Stats() const {
  const detail::Ticket t = handle_ ? handle_->Get() : detail::Ticket{};
  if (!t.env) return base::Fail(ErrDatabaseNotOpen);
  std::shared_lock lock(t.env->txLock);
  if (!StillOpen(t)) return base::Fail(ErrDatabaseNotOpen);
  MDB_envinfo info{};
  MDB_stat st{};
  mdb_env_info(t.env->mdb, &info);
  mdb_env_stat(t.env->mdb, &st);
  StoreStats stats;
  stats.handles = detail::Handles(*t.env);
  stats.readOnly = t.env->readOnly;
  stats.mapSize = info.me_mapsize;
  stats.pageSize = st.ms_psize;
  // Page numbers start at 0, so a last page of 9 means 10 pages.
  stats.pages = static_cast<std::uint64_t>(info.me_last_pgno) + 1;
  stats.lastTx = static_cast<std::uint64_t>(info.me_last_txnid);
  return stats;
}

base::Status Store::Close() {
  if (!handle_) return base::Ok();
  detail::Ticket t;
  {
    std::lock_guard lock(handle_->mutex);
    t = handle_->ticket;
    if (!t.env) return base::Ok();
    // Refused before the ticket is cleared, so the handle stays usable. A transaction begun
    // through another handle of the same file counts too.
    if (detail::ThreadHolds(t.env.get())) return base::Fail(ErrTxInProgress);
    // Cleared under the same lock as the test above, so of two concurrent closes only one releases
    // the share.
    handle_->ticket = {};
  }
  // Called without the handle's mutex, because it may wait for transactions in flight, and Get
  // would block meanwhile.
  detail::Release(t);
  return base::Ok();
}

}  // namespace vorn::kv
