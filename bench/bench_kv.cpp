// The key-value store against raw LMDB calls doing the same work on the same kind of file
// (MDB_NOSUBDIR | MDB_NOLOCK): 100,000 small puts in one update, and open + one read + close.
// Prints the ratio of each pair; the target is at most 1.5.

#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "median_reporter.hpp"
#include "platform/kv/store.hpp"

namespace {

using namespace vorn;

// Also the modulus in Keys(). It must stay free of the factor 7919 for the keys to be distinct,
// and much above 271,000 the int product there would overflow.
constexpr int kPuts = 100000;
constexpr double kTarget = 1.5;

struct Files {
  // mkdtemp replaces the XXXXXX in place, which is why it gets the string's own writable buffer
  // and `dir` is set only afterwards.
  Files() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-bench-kv-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
  }
  ~Files() { std::filesystem::remove_all(dir); }
  std::string Path(const std::string& name) const { return (dir / name).string(); }
  std::filesystem::path dir;
};

// Being static, the folder lasts across all benchmarks and is removed at normal exit. An abort
// skips the destructor and leaves it on disk.
Files& TheFiles() {
  static Files files;
  return files;
}

const std::vector<std::string>& Keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    // Steps through the numbers in a scattered but repeatable order, so the puts do not arrive
    // sorted. 7919 shares no factor with 100000, so each number comes up exactly once: i = 1 gives
    // k00007919, and i = 13 gives 102947 % 100000, so k00002947.
    for (int i = 0; i < kPuts; ++i) k.push_back(fmt::format("k{:08d}", (i * 7919) % kPuts));
    return k;
  }();
  return keys;
}

const std::string kValue = "value-0123456789";

// LMDB calls return 0 on success. Anything else ends the process, so the callers need no cleanup
// paths and no timing comes from a failed run.
void Check(int rc, const char* what) {
  if (rc != 0) {
    std::fprintf(stderr, "%s: %s\n", what, mdb_strerror(rc));
    std::abort();
  }
}

MDB_env* RawOpen(const std::string& path, unsigned flags) {
  MDB_env* env = nullptr;
  Check(mdb_env_create(&env), "create");
  // The map size caps how large the database can grow, here 1 GiB, and is set before the open so
  // that it applies from the start. With MDB_NOSUBDIR the path names the data file itself, so
  // removing that one file resets the database.
  Check(mdb_env_set_mapsize(env, std::size_t{1} << 30), "mapsize");
  Check(mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_NOLOCK | flags, 0644), "open");
  return env;
}

void BM_PutsRawLmdb(benchmark::State& state) {
  const std::string path = TheFiles().Path("raw-put.mdb");
  for (auto _ : state) {
    // Deleting the old file and opening a new one stay outside the timing, as does the close
    // below. What is timed runs from the transaction's begin through its commit, so each iteration
    // fills an empty database.
    state.PauseTiming();
    std::filesystem::remove(path);
    MDB_env* env = RawOpen(path, 0);
    state.ResumeTiming();
    MDB_txn* txn = nullptr;
    Check(mdb_txn_begin(env, nullptr, 0, &txn), "begin");
    MDB_dbi dbi = 0;
    // A null name selects the unnamed main database, which needs no mdb_env_set_maxdbs call
    // beforehand.
    Check(mdb_dbi_open(txn, nullptr, 0, &dbi), "dbi");
    for (const auto& k : Keys()) {
      // MDB_val has a non-const pointer, hence the casts. mdb_put with these flags only reads the
      // key and value.
      MDB_val key{k.size(), const_cast<char*>(k.data())};
      MDB_val val{kValue.size(), const_cast<char*>(kValue.data())};
      Check(mdb_put(txn, dbi, &key, &val, 0), "put");
    }
    Check(mdb_txn_commit(txn), "commit");
    state.PauseTiming();
    mdb_env_close(env);
    state.ResumeTiming();
  }
}

void BM_PutsStore(benchmark::State& state) {
  const std::string path = TheFiles().Path("kv-put.pd");
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    auto store = kv::Open(path, 0644);
    if (!store) std::abort();
    state.ResumeTiming();
    // All puts share one Update, matching the single transaction of the raw side. Splitting them
    // up would measure extra commits instead of the cost of the wrapper.
    auto s = store->Update([](kv::Tx& tx) -> base::Status {
      auto b = tx.CreateBucket("bench");
      if (!b) return base::Fail(b.error());
      for (const auto& k : Keys()) {
        if (auto p = b->Put(k, kValue); !p) return p;
      }
      return base::Ok();
    });
    if (!s) std::abort();
    state.PauseTiming();
    (void)store->Close();
    state.ResumeTiming();
  }
}

void Prepare(const std::string& kvPath, const std::string& rawPath) {
  // Both read benchmarks call this with the same two paths, so whichever runs first creates both
  // files and later calls return here. The store file can stand for the pair because a failure in
  // between aborts the process.
  if (std::filesystem::exists(kvPath)) return;
  auto store = kv::Open(kvPath, 0644);
  if (!store || !store->Update([](kv::Tx& tx) -> base::Status {
        auto b = tx.CreateBucket("Users");
        if (!b) return base::Fail(b.error());
        // Only the first 1000 entries of Keys() are stored. The readers look up index 500,
        // k00059500, so that index has to stay below this count.
        for (int i = 0; i < 1000; ++i) {
          if (auto p = b->Put(Keys()[i], kValue); !p) return p;
        }
        return base::Ok();
      })) {
    std::abort();
  }
  MDB_env* env = RawOpen(rawPath, 0);
  MDB_txn* txn = nullptr;
  Check(mdb_txn_begin(env, nullptr, 0, &txn), "begin");
  MDB_dbi dbi = 0;
  Check(mdb_dbi_open(txn, nullptr, 0, &dbi), "dbi");
  for (int i = 0; i < 1000; ++i) {
    MDB_val key{Keys()[i].size(), const_cast<char*>(Keys()[i].data())};
    MDB_val val{kValue.size(), const_cast<char*>(kValue.data())};
    Check(mdb_put(txn, dbi, &key, &val, 0), "put");
  }
  Check(mdb_txn_commit(txn), "commit");
  mdb_env_close(env);
}

void BM_OpenViewCloseRawLmdb(benchmark::State& state) {
  const std::string rawPath = TheFiles().Path("raw-read.mdb");
  Prepare(TheFiles().Path("kv-read.pd"), rawPath);
  const std::string& k = Keys()[500];
  for (auto _ : state) {
    MDB_env* env = RawOpen(rawPath, 0);
    MDB_txn* txn = nullptr;
    Check(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "begin");
    MDB_dbi dbi = 0;
    Check(mdb_dbi_open(txn, nullptr, 0, &dbi), "dbi");
    MDB_val key{k.size(), const_cast<char*>(k.data())};
    MDB_val val{};
    Check(mdb_get(txn, dbi, &key, &val), "get");
    // The value points into LMDB's map and is valid only until the transaction ends, so it is used
    // before the abort. Aborting is the normal end of a read-only transaction, and it must come
    // before the environment is closed.
    benchmark::DoNotOptimize(val.mv_data);
    mdb_txn_abort(txn);
    mdb_env_close(env);
  }
}

void BM_OpenViewCloseStore(benchmark::State& state) {
  const std::string kvPath = TheFiles().Path("kv-read.pd");
  Prepare(kvPath, TheFiles().Path("raw-read.mdb"));
  const std::string& k = Keys()[500];
  for (auto _ : state) {
    auto store = kv::Open(kvPath, 0644);
    if (!store) std::abort();
    auto s = store->View([&](kv::Tx& tx) -> base::Status {
      // Relies on Prepare having created the "Users" bucket, as the lookup result is dereferenced
      // directly. A missing key turns into a failed status, which aborts the run below.
      auto v = tx.FindBucket("Users")->Get(k);
      benchmark::DoNotOptimize(v);
      return v ? base::Ok() : base::Fail("missing");
    });
    if (!s) std::abort();
    (void)store->Close();
  }
}

// Both sides of a pair use the same time unit, so the quotient in main has no unit.
BENCHMARK(BM_PutsRawLmdb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PutsStore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenViewCloseRawLmdb)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenViewCloseStore)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // LMDB takes megabyte buffers for every read-write open. Whether the allocator must clear them again
  // depends on where earlier allocations of the process happen to lie, which would weigh on one side
  // or the other at random; serving such sizes from fresh mappings gives both sides the same cost.
  mallopt(M_MMAP_THRESHOLD, 512 * 1024);
  // Unless told otherwise, run each pair interleaved over several repetitions and compare medians,
  // so that both sides meet the same machine state.
  vorn::bench::InitializeRepeated(argc, argv);
  vorn::bench::MedianReporter recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  int status = 0;
  const std::pair<const char*, const char*> pairs[] = {
      {"BM_PutsStore", "BM_PutsRawLmdb"},
      {"BM_OpenViewCloseStore", "BM_OpenViewCloseRawLmdb"},
  };
  std::cout.flush();
  for (const auto& [ours, raw] : pairs) {
    const double o = recorder.Median(ours);
    const double r = recorder.Median(raw);
    // A pair without two positive medians has no meaningful ratio, so it is passed over and leaves
    // the exit status alone.
    if (o <= 0 || r <= 0) continue;
    const double ratio = o / r;
    fmt::print("ratio {} / {}: {:.2f} (target <= {:.2f}){}\n", ours, raw, ratio, kTarget,
               ratio <= kTarget ? "" : "  OVER TARGET");
    // One pair over the target is enough to make the process exit with 1, while the loop still
    // prints the rest. For example, 30 ms against 20 ms is 1.50 and passes; 32 ms against 20 ms is
    // 1.60 and fails.
    if (ratio > kTarget) status = 1;
  }
  std::fflush(stdout);
  benchmark::Shutdown();
  return status;
}
