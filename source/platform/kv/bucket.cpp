// Bucket and Tx operations over the record layout of format.hpp.

#include <cstring>
#include <vector>

#include "platform/kv/errors.hpp"
#include "platform/kv/format.hpp"
#include "platform/kv/tx.hpp"
#include "platform/kv/tx_state.hpp"

namespace vorn::kv {

using detail::ParseRecord;
using detail::Tag;

namespace {

base::Status CheckName(std::string_view name) {
  if (name.empty()) return base::Fail(ErrBucketNameRequired);
  if (name.size() > detail::kMaxKeySize) return base::Fail(ErrKeyTooLarge);
  return base::Ok();
}

base::Status CheckKey(std::string_view key) {
  if (key.empty()) return base::Fail(ErrKeyRequired);
  if (key.size() > detail::kMaxKeySize) return base::Fail(ErrKeyTooLarge);
  return base::Ok();
}

}  // namespace

// The root bucket has no record of its own, hence the empty record key; NextSequence uses that to
// refuse it.
Tx::Tx(detail::TxState* state) : root_(state, detail::kRootTable, {}) {}

bool Bucket::Writable() const { return state_->writable(); }

// A bad name, a store error, a damaged record and a plain value all give an empty result, so
// callers cannot tell them from absence. The record key moves into the Bucket because NextSequence
// needs it to find the record again.
std::optional<Bucket> Bucket::FindBucket(std::string_view name) const {
  if (name.empty() || name.size() > detail::kMaxKeySize) return std::nullopt;
  std::string record;
  auto found = state_->Locate(table_, name, false, record, nullptr);
  if (!found || !*found) return std::nullopt;
  std::string_view bytes;
  if (state_->Get(record, bytes) != 0) return std::nullopt;
  const auto rec = ParseRecord(bytes);
  if (!rec || rec->tag != Tag::Bucket) return std::nullopt;
  return Bucket(state_, rec->table, std::move(record));
}

base::Result<Bucket> Bucket::CreateBucket(std::string_view name) {
  if (!state_->writable()) return base::Fail(ErrTxNotWritable);
  if (auto s = CheckName(name); !s) return base::Fail(s.error());
  std::string record;
  // Only Locate's error matters here; whether the name is taken is decided by the Get that
  // follows.
  if (auto found = state_->Locate(table_, name, true, record, nullptr); !found) return base::Fail(found.error());
  std::string_view bytes;
  const int rc = state_->Get(record, bytes);
  if (rc == 0) {
    const auto rec = ParseRecord(bytes);
    if (!rec) return base::Fail(state_->Corrupt());
    return base::Fail(rec->tag == Tag::Bucket ? ErrBucketExists : ErrIncompatibleValue);
  }
  if (rc != MDB_NOTFOUND) return base::Fail(state_->Failure(rc, "get", false));
  auto table = state_->NewTable();
  if (!table) return base::Fail(table.error());
  // The sequence starts at 0, so the first NextSequence returns 1.
  if (auto s = state_->Put(record, detail::BucketRecord(*table, 0)); !s) return base::Fail(s.error());
  return Bucket(state_, *table, std::move(record));
}

base::Result<Bucket> Bucket::CreateBucketIfNotExists(std::string_view name) {
  auto made = CreateBucket(name);
  // Only an existing bucket leads on to the lookup; a plain value under this name still comes back
  // as ErrIncompatibleValue.
  if (made || !made.error().Is(ErrBucketExists)) return made;
  auto found = FindBucket(name);
  if (!found) return base::Fail(ErrBucketNotFound);
  return std::move(*found);
}

base::Status Bucket::DeleteBucket(std::string_view name) {
  if (!state_->writable()) return base::Fail(ErrTxNotWritable);
  if (auto s = CheckName(name); !s) return s;
  std::string record;
  std::vector<std::string> chain;
  auto found = state_->Locate(table_, name, false, record, &chain);
  if (!found) return base::Fail(found.error());
  if (!*found) return base::Fail(ErrBucketNotFound);
  std::string_view bytes;
  const int rc = state_->Get(record, bytes);
  if (rc == MDB_NOTFOUND) return base::Fail(ErrBucketNotFound);
  if (rc != 0) return base::Fail(state_->Failure(rc, "get", false));
  const auto rec = ParseRecord(bytes);
  if (!rec) return base::Fail(state_->Corrupt());
  if (rec->tag != Tag::Bucket) return base::Fail(ErrIncompatibleValue);
  // The contents go first, while the record still tells which table holds them. Prune comes last,
  // with the chain Locate gathered, because the record just removed may have been the last one at
  // its end.
  if (auto s = state_->DropTable(rec->table); !s) return s;
  if (auto s = state_->Del(record); !s) return s;
  return state_->Prune(chain);
}

std::optional<std::string_view> Bucket::Get(std::string_view key) const {
  if (key.empty() || key.size() > detail::kMaxKeySize) return std::nullopt;
  // The key buffer is shared by the calls on this transaction, which saves an allocation per
  // lookup; its content lasts only until the next such call. The returned view points into the
  // store instead, where LMDB keeps it valid until the next write in the transaction or the
  // transaction's end.
  std::string& record = state_->key;
  auto found = state_->Locate(table_, key, false, record, nullptr);
  if (!found || !*found) return std::nullopt;
  std::string_view bytes;
  if (state_->Get(record, bytes) != 0) return std::nullopt;
  const auto rec = ParseRecord(bytes);
  if (!rec || rec->tag != Tag::Value) return std::nullopt;
  return rec->value;
}

base::Status Bucket::PutValue(std::string_view key, std::string_view value, bool copyFirst) {
  if (!state_->writable()) return base::Fail(ErrTxNotWritable);
  if (auto s = CheckKey(key); !s) return s;
  if (value.size() > detail::kMaxValueSize) return base::Fail(ErrValueTooLarge);
  // A value that may point into the store itself is copied before anything changes.
  std::string& data = state_->value;
  // A view returned by Get is such a value. The buffer takes the whole record, tag first, so "abc"
  // becomes four bytes.
  if (copyFirst) {
    data.clear();
    data.push_back(static_cast<char>(Tag::Value));
    data.append(value);
  }
  std::string& record = state_->key;
  if (auto found = state_->Locate(table_, key, true, record, nullptr); !found) return base::Fail(found.error());

  // Otherwise the store sets the record's space aside and the value is written into it.
  const unsigned reserve = copyFirst ? 0 : MDB_RESERVE;
  // Built anew for each put, because mdb_put points v at the existing data when it reports
  // MDB_KEYEXIST. The null pointer goes with MDB_RESERVE, where LMDB fills in the address and only
  // the size is read.
  const auto newRecord = [&] {
    return copyFirst ? MDB_val{data.size(), data.data()} : MDB_val{value.size() + 1, nullptr};
  };
  MDB_val k{record.size(), record.data()};
  MDB_val v = newRecord();
  // MDB_NOOVERWRITE lets a new key go in with a single put. For an existing key it hands back the
  // old record, so its tag can be checked before a value replaces it; a bucket is refused.
  int rc = mdb_put(state_->txn(), state_->dbi(), &k, &v, MDB_NOOVERWRITE | reserve);
  if (rc == MDB_KEYEXIST) {
    const auto rec = ParseRecord({static_cast<const char*>(v.mv_data), v.mv_size});
    if (!rec) return base::Fail(state_->Corrupt());
    if (rec->tag != Tag::Value) return base::Fail(ErrIncompatibleValue);
    v = newRecord();
    rc = mdb_put(state_->txn(), state_->dbi(), &k, &v, reserve);
  }
  if (rc != 0) return base::Fail(state_->Failure(rc, "put", true));
  // Reserved space has no defined content and may be written only until the next update, so the
  // record is filled at once. The test for empty keeps a null pointer away from memcpy.
  if (!copyFirst) {
    char* out = static_cast<char*>(v.mv_data);
    out[0] = static_cast<char>(Tag::Value);
    if (!value.empty()) std::memcpy(out + 1, value.data(), value.size());
  }
  return base::Ok();
}

base::Status Bucket::Delete(std::string_view key) {
  if (!state_->writable()) return base::Fail(ErrTxNotWritable);
  // PutValue refuses such keys, so there is nothing to delete; the result is the same as for a
  // missing key.
  if (key.empty() || key.size() > detail::kMaxKeySize) return base::Ok();
  std::string& record = state_->key;
  std::vector<std::string> chain;
  auto found = state_->Locate(table_, key, false, record, &chain);
  if (!found) return base::Fail(found.error());
  if (!*found) return base::Ok();
  std::string_view bytes;
  const int rc = state_->Get(record, bytes);
  if (rc == MDB_NOTFOUND) return base::Ok();
  if (rc != 0) return base::Fail(state_->Failure(rc, "get", false));
  const auto rec = ParseRecord(bytes);
  if (!rec) return base::Fail(state_->Corrupt());
  if (rec->tag != Tag::Value) return base::Fail(ErrIncompatibleValue);
  if (auto s = state_->Del(record); !s) return s;
  return state_->Prune(chain);
}

base::Result<std::uint64_t> Bucket::NextSequence() {
  if (!state_->writable()) return base::Fail(ErrTxNotWritable);
  if (record_.empty()) return base::Fail(ErrIncompatibleValue);
  std::string_view bytes;
  const int rc = state_->Get(record_, bytes);
  if (rc == MDB_NOTFOUND) return base::Fail(ErrBucketNotFound);
  if (rc != 0) return base::Fail(state_->Failure(rc, "get", false));
  const auto rec = ParseRecord(bytes);
  if (!rec || rec->tag != Tag::Bucket) return base::Fail(state_->Corrupt());
  // The new number and the table are taken from the record before Put, which may invalidate the
  // bytes. The table is written back unchanged, since it is the link to the bucket's contents.
  const std::uint64_t next = rec->sequence + 1;
  if (auto s = state_->Put(record_, detail::BucketRecord(rec->table, next)); !s) return base::Fail(s.error());
  return next;
}

kv::Cursor Bucket::Cursor() const { return kv::Cursor(state_, table_); }

// Visits each entry, so the cost grows with the bucket. A nested bucket counts as one and is not
// entered.
BucketStats Bucket::Stats() const {
  BucketStats stats;
  kv::Cursor c = Cursor();
  for (auto e = c.First(); e; e = c.Next()) {
    if (e->bucket) {
      ++stats.buckets;
    } else {
      ++stats.keys;
    }
  }
  return stats;
}

}  // namespace vorn::kv
