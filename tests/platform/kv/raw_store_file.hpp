// Reads and writes the records of a closed store file through LMDB directly, past the store's own
// checks, so tests can look at what the store wrote or hand it a file it did not write.
#pragma once

#include <gtest/gtest.h>
#include <lmdb.h>

#include <cstddef>
#include <optional>
#include <string>

namespace vorn::kv::testing {

class RawStoreFile {
 public:
  // Opens the file at `path` without a lock file; read-only unless `write` is set, in which case all
  // changes are committed when the object goes away.
  RawStoreFile(const std::string& path, bool write) : write_(write) {
    EXPECT_EQ(mdb_env_create(&env_), 0);
    mdb_env_set_mapsize(env_, std::size_t{1} << 30);
    const unsigned flags = MDB_NOSUBDIR | MDB_NOLOCK | (write ? 0u : unsigned{MDB_RDONLY});
    const bool opened = mdb_env_open(env_, path.c_str(), flags, 0644) == 0;
    EXPECT_TRUE(opened) << path;
    if (!opened) return;
    EXPECT_EQ(mdb_txn_begin(env_, nullptr, write ? 0 : MDB_RDONLY, &txn_), 0);
    EXPECT_EQ(mdb_dbi_open(txn_, nullptr, 0, &dbi_), 0);
  }
  RawStoreFile(const RawStoreFile&) = delete;
  RawStoreFile& operator=(const RawStoreFile&) = delete;
  ~RawStoreFile() {
    if (txn_ != nullptr) {
      if (write_) {
        EXPECT_EQ(mdb_txn_commit(txn_), 0);
      } else {
        mdb_txn_abort(txn_);
      }
    }
    mdb_env_close(env_);
  }

  std::size_t Count() {
    MDB_stat st{};
    if (txn_ != nullptr) mdb_stat(txn_, dbi_, &st);
    return st.ms_entries;
  }

  // The record's value, or nothing when there is no such record.
  std::optional<std::string> Get(const std::string& key) {
    if (txn_ == nullptr) return std::nullopt;
    MDB_val k{key.size(), const_cast<char*>(key.data())};
    MDB_val v{};
    if (mdb_get(txn_, dbi_, &k, &v) != 0) return std::nullopt;
    return std::string(static_cast<const char*>(v.mv_data), v.mv_size);
  }

  // Puts the record, or with no value removes it.
  void Change(const std::string& key, std::optional<std::string> value) {
    ASSERT_NE(txn_, nullptr);
    MDB_val k{key.size(), const_cast<char*>(key.data())};
    if (value) {
      MDB_val v{value->size(), value->data()};
      EXPECT_EQ(mdb_put(txn_, dbi_, &k, &v, 0), 0);
    } else {
      EXPECT_EQ(mdb_del(txn_, dbi_, &k, nullptr), 0);
    }
  }

 private:
  bool write_;
  MDB_env* env_ = nullptr;
  MDB_txn* txn_ = nullptr;
  MDB_dbi dbi_ = 0;
};

}  // namespace vorn::kv::testing
