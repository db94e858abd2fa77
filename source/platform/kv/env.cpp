#include "platform/kv/env.hpp"

#include <fcntl.h>
#include <lmdb.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/kv/errors.hpp"
#include "platform/kv/format.hpp"

namespace vorn::kv::detail {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kMaximumMapSize = std::uint64_t{1} << 40;
std::atomic<std::uint64_t> gMinimumMapSize{std::uint64_t{1} << 30};

struct Registry {
  std::mutex mutex;
  std::map<FileId, std::shared_ptr<Env>> envs;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: handles may close during exit
  return *registry;
}

struct Held {
  const Env* env;
  bool writer;
};
thread_local std::vector<Held> tHeld;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Drops the registry entry when nobody holds or is opening it any more.
void Forget(const std::shared_ptr<Env>& env) {
  auto& reg = TheRegistry();
  auto it = reg.envs.find(env->id);
  if (env->handles == 0 && env->pending == 0 && !env->open && it != reg.envs.end() && it->second == env) {
    reg.envs.erase(it);
  }
}

base::Status LockFile(int fd, const std::string& path, bool shared, Clock::time_point deadline, bool bounded) {
  const int op = shared ? LOCK_SH : LOCK_EX;
  for (;;) {
    if (::flock(fd, bounded ? op | LOCK_NB : op) == 0) return base::Ok();
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK || !bounded) return base::Fail(base::SystemError("lock", path, err));
    const auto now = Clock::now();
    if (now >= deadline) return base::Fail(ErrTimeout);
    std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(10)));
  }
}

std::uint64_t MapSizeFor(std::uint64_t fileSize) {
  const std::uint64_t wanted = (fileSize * 2 + kMiB - 1) / kMiB * kMiB;
  return std::max(wanted, gMinimumMapSize.load());
}

base::Error NotStore(const std::string& path) { return base::Error(ErrNotStore).Wrap("open " + path); }

// Where LMDB keeps the page size in the first meta page: after the page header (page number, two
// 16-bit fields, two more) and the meta page's magic, version, fixed address and map size.
constexpr std::size_t kMetaPageSizeAt = sizeof(std::size_t) + 8 + 4 + 4 + sizeof(void*) + sizeof(std::size_t);

// Whether the first meta page names a page size of 0. LMDB reads the second meta page that far on
// (the first one again) and divides by the size before it checks anything else, which ends the
// process (SIGFPE).
base::Result<bool> PageSizeZero(int fd, const struct stat& st, const std::string& path) {
  if (static_cast<std::uint64_t>(st.st_size) < kMetaPageSizeAt + 4) return false;
  unsigned char size[4] = {};
  ssize_t n;
  do {
    n = ::pread(fd, size, sizeof size, static_cast<off_t>(kMetaPageSizeAt));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return base::Fail(base::SystemError("read", path, errno));
  return n == sizeof size && size[0] == 0 && size[1] == 0 && size[2] == 0 && size[3] == 0;
}

base::Error LmdbError(int rc, std::string_view what) { return base::Error(fmt::format("{}: {}", what, mdb_strerror(rc))); }

// Checks the format record; writes it into a new (empty) file opened read-write.
base::Status CheckFormat(Env& env) {
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(env.mdb, nullptr, MDB_RDONLY, &txn);
  if (rc != 0) return base::Fail(LmdbError(rc, "open " + env.path));
  MDB_dbi dbi = 0;
  rc = mdb_dbi_open(txn, nullptr, 0, &dbi);
  if (rc != 0) {
    mdb_txn_abort(txn);
    return base::Fail(NotStore(env.path));
  }
  env.dbi = dbi;
  std::string key;
  RecordKey(key, kMetaTable, kFormatKey);
  MDB_val k{key.size(), key.data()};
  MDB_val v{};
  rc = mdb_get(txn, dbi, &k, &v);
  if (rc == 0) {
    const bool ours = std::string_view(static_cast<const char*>(v.mv_data), v.mv_size) == kFormatText;
    mdb_txn_abort(txn);
    return ours ? base::Ok() : base::Fail(NotStore(env.path));
  }
  MDB_stat st{};
  const int src = mdb_stat(txn, dbi, &st);
  mdb_txn_abort(txn);
  if (rc != MDB_NOTFOUND || src != 0) return base::Fail(LmdbError(rc != MDB_NOTFOUND ? rc : src, "open " + env.path));
  if (st.ms_entries != 0) return base::Fail(NotStore(env.path));
  if (env.readOnly) return base::Ok();

  rc = mdb_txn_begin(env.mdb, nullptr, 0, &txn);
  if (rc != 0) return base::Fail(LmdbError(rc, "open " + env.path));
  v = MDB_val{kFormatText.size(), const_cast<char*>(kFormatText.data())};
  rc = mdb_put(txn, dbi, &k, &v, 0);
  if (rc == 0) {
    rc = mdb_txn_commit(txn);
  } else {
    mdb_txn_abort(txn);
  }
  if (rc != 0) return base::Fail(LmdbError(rc, "open " + env.path));
  return base::Ok();
}

// Opens the LMDB environment over the locked file `fd`.
base::Status OpenMdb(Env& env, int fd, mode_t mode) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::Fail(base::SystemError("stat", env.path, errno));
  // LMDB would have to write the header pages of an empty file, which a read-only open cannot.
  if (env.readOnly && st.st_size == 0) return base::Fail(NotStore(env.path));
  auto zero = PageSizeZero(fd, st, env.path);
  if (!zero) return base::Fail(zero.error());
  if (*zero) return base::Fail(NotStore(env.path));
  // A new file that does not become a store is made empty again, as it was found: what LMDB wrote
  // into it so far (a full disk can let in the first meta page alone) would make every later open
  // refuse it as not a store file. The lock is still held, so nobody else has written to it.
  const bool fresh = !env.readOnly && st.st_size == 0;
  auto emptyAgain = [&] {
    if (fresh) (void)::ftruncate(fd, 0);
  };

  MDB_env* mdb = nullptr;
  int rc = mdb_env_create(&mdb);
  if (rc != 0) return base::Fail(LmdbError(rc, "open " + env.path));
  env.mapSize = MapSizeFor(static_cast<std::uint64_t>(st.st_size));
  rc = mdb_env_set_mapsize(mdb, env.mapSize);
  // Open the locked inode itself, not whatever the path names by now.
  const std::string self = fmt::format("/proc/self/fd/{}", fd);
  const unsigned flags = MDB_NOSUBDIR | MDB_NOLOCK | (env.readOnly ? MDB_RDONLY : 0);
  if (rc == 0) rc = mdb_env_open(mdb, self.c_str(), flags, mode);
  if (rc != 0) {
    mdb_env_close(mdb);
    emptyAgain();
    if (rc == MDB_INVALID || rc == MDB_VERSION_MISMATCH) return base::Fail(NotStore(env.path));
    return base::Fail(LmdbError(rc, "open " + env.path));
  }
  env.mdb = mdb;
  auto fail = [&](base::Error e) {
    mdb_env_close(mdb);
    env.mdb = nullptr;
    emptyAgain();
    return base::Fail(std::move(e));
  };
  if (mdb_env_get_maxkeysize(mdb) < static_cast<int>(kMaxTablePrefix + kChunk)) {
    return fail(base::Error(fmt::format("open {}: LMDB key size limit too small", env.path)));
  }
  // A file cut short would fault on the first access to a missing page: refuse it here.
  MDB_envinfo info{};
  MDB_stat mst{};
  mdb_env_info(mdb, &info);
  mdb_env_stat(mdb, &mst);
  if (::fstat(fd, &st) != 0) return fail(base::SystemError("stat", env.path, errno));
  // Both numbers come from the file: the pages it holds are counted by division, as the end of the
  // last page, a product, can wrap to a small size.
  const std::uint64_t pages = mst.ms_psize == 0 ? 0 : static_cast<std::uint64_t>(st.st_size) / mst.ms_psize;
  if (static_cast<std::uint64_t>(info.me_last_pgno) >= pages) return fail(NotStore(env.path));
  env.mapSize = std::max<std::uint64_t>(env.mapSize, info.me_mapsize);
  if (auto s = CheckFormat(env); !s) return fail(s.error());
  return base::Ok();
}

}  // namespace

base::Result<Ticket> Acquire(const std::string& path, mode_t mode, std::optional<std::chrono::milliseconds> timeout,
                             bool readOnly) {
  const bool bounded = timeout.has_value();
  const auto deadline = bounded ? Clock::now() + *timeout : Clock::time_point::max();

  // O_NONBLOCK: a named pipe in place of the file would otherwise hold a read-only open until some
  // process writes into it; it is refused below as not a store. The descriptor is only checked and
  // locked (LMDB opens the file on its own), so the flag changes nothing for a regular file.
  const int flags = O_CLOEXEC | O_NONBLOCK | (readOnly ? O_RDONLY : (O_RDWR | O_CREAT));
  int raw = -1;
  do {
    raw = ::open(path.c_str(), flags, mode);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return base::Fail(base::SystemError("open", path, errno));
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return base::Fail(base::SystemError("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return base::Fail(base::SystemError("open", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return base::Fail(NotStore(path));
  const FileId id{st.st_dev, st.st_ino};

  auto& reg = TheRegistry();
  std::shared_ptr<Env> env;
  {
    std::lock_guard lock(reg.mutex);
    auto& slot = reg.envs[id];
    if (!slot) slot = std::make_shared<Env>(id);
    env = slot;
    ++env->pending;
  }
  struct Pending {
    std::shared_ptr<Env>& env;
    ~Pending() {
      std::lock_guard lock(TheRegistry().mutex);
      --env->pending;
      Forget(env);
    }
  } pending{env};

  std::unique_lock state(env->state, std::defer_lock);
  if (bounded) {
    // Another thread of the process is opening or closing the file; that takes moments.
    while (!state.try_lock()) {
      if (Clock::now() >= deadline) return base::Fail(ErrTimeout);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } else {
    state.lock();
  }
  if (!env->open) {
    if (auto s = LockFile(fd.get(), path, readOnly, deadline, bounded); !s) return base::Fail(s.error());
    env->path = path;
    env->readOnly = readOnly;
    if (auto s = OpenMdb(*env, fd.get(), mode); !s) return base::Fail(s.error());  // closing fd unlocks
    env->lockFd = fd.release();
    ++env->generation;
    env->open = true;
  } else if (!readOnly && env->readOnly) {
    return base::Fail(base::Error(ErrOpenReadOnly).Wrap("open " + path));
  }
  {
    std::lock_guard lock(reg.mutex);
    ++env->handles;
  }
  return Ticket{env, env->generation};
}

namespace {

// Closes the environment once the transactions in flight have ended, unless it has handles again.
// Without `wait` it gives up while a transaction is in flight: that one closes it when it ends.
void CloseUnused(const std::shared_ptr<Env>& env, std::uint64_t generation, bool wait) {
  // Waits without holding `state`, so that a transaction in flight may still open the file (which
  // then stays open).
  std::unique_lock tx(env->txLock, std::defer_lock);
  if (wait) {
    tx.lock();
  } else if (!tx.try_lock()) {
    return;
  }
  std::lock_guard state(env->state);
  std::lock_guard lock(TheRegistry().mutex);
  env->closeAfterTx = false;
  if (env->handles != 0 || !env->open || env->generation != generation) return;
  mdb_env_close(env->mdb);
  env->mdb = nullptr;
  ::close(env->lockFd);
  env->lockFd = -1;
  env->open = false;
  Forget(env);
}

}  // namespace

void Release(const Ticket& ticket) {
  const auto& env = ticket.env;
  if (!env) return;
  {
    std::lock_guard state(env->state);
    if (!env->open || env->generation != ticket.generation) return;
    std::lock_guard lock(TheRegistry().mutex);
    if (--env->handles != 0) return;
    if (ThreadHolds(env.get())) {
      env->closeAfterTx = true;
      return;
    }
  }
  CloseUnused(env, ticket.generation, true);
}

void AfterTx(const Ticket& ticket) {
  const auto& env = ticket.env;
  if (!env->closeAfterTx || ThreadHolds(env.get())) return;  // an outer transaction closes it
  CloseUnused(env, ticket.generation, false);
}

std::size_t Handles(const Env& env) {
  std::lock_guard lock(TheRegistry().mutex);
  return env.handles;
}

base::Status Grow(Env& env) {
  const std::uint64_t next = env.mapSize * 2;
  if (next > kMaximumMapSize) return base::Fail(LmdbError(MDB_MAP_FULL, "update " + env.path));
  // LMDB unmaps the file before it maps it again at the new size, and a map that then fails (the
  // address space used up) leaves the environment without one: the next transaction would read the
  // unmapped pages. So the room is tried first, while the map is still in place, and a refusal keeps
  // it. Since the old map is given back before the larger one is made, the room tried is what the
  // growth adds; asking for the whole new size would refuse a growth that fits.
  const std::uint64_t added = next - env.mapSize;
  void* room = ::mmap(nullptr, added, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) return base::Fail(LmdbError(errno, "resize " + env.path));
  ::munmap(room, added);
  const int rc = mdb_env_set_mapsize(env.mdb, next);
  if (rc != 0) return base::Fail(LmdbError(rc, "resize " + env.path));
  env.mapSize = next;
  return base::Ok();
}

void SetMinimumMapSize(std::uint64_t bytes) { gMinimumMapSize = std::max(bytes, kMiB); }

bool ThreadHolds(const Env* env) {
  return std::any_of(tHeld.begin(), tHeld.end(), [&](const Held& h) { return h.env == env; });
}

bool ThreadHoldsWriter(const Env* env) {
  return std::any_of(tHeld.begin(), tHeld.end(), [&](const Held& h) { return h.env == env && h.writer; });
}

ThreadMark::ThreadMark(const Env* env, bool writer) { tHeld.push_back({env, writer}); }
ThreadMark::~ThreadMark() { tHeld.pop_back(); }

}  // namespace vorn::kv::detail
