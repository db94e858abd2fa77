/*
 * Runs the record operations of one LMDB transaction. Locate turns a table number and a key into a
 * record key, which Get, Put and Del then work on. Long keys run through chunk records, each
 * leading to a further table numbered by NewTable; Prune and DropTable take such tables apart
 * again. Failure keeps the first failed change and the map-full flag, and registered cursors are
 * detached before the transaction ends.
 */
#include "platform/kv/tx_state.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/kv/errors.hpp"
#include "platform/kv/tx.hpp"

namespace vorn::kv::detail {
namespace {

MDB_val Val(std::string_view s) { return MDB_val{s.size(), const_cast<char*>(s.data())}; }
std::string_view View(const MDB_val& v) { return {static_cast<const char*>(v.mv_data), v.mv_size}; }

}  // namespace

TxState::TxState(Env& env, MDB_txn* txn, bool writable)
    : env_(env), txn_(txn), dbi_(env.dbi), writable_(writable) {}

TxState::~TxState() { Abort(); }

void TxState::End() {
  // Cursors are closed before the transaction ends (LMDB frees a write transaction's cursors itself).
  for (Cursor* c : cursors_) c->Detach();
  cursors_.clear();
}

int TxState::Commit() {
  End();
  // LMDB frees the transaction whether or not the commit succeeds, so txn_ is cleared first and
  // the destructor's Abort finds nothing to do.
  MDB_txn* txn = std::exchange(txn_, nullptr);
  const int rc = mdb_txn_commit(txn);
  // A commit can itself run out of map space, and this result does not pass through Failure.
  if (rc == MDB_MAP_FULL) mapFull_ = true;
  return rc;
}

void TxState::Abort() {
  if (txn_ == nullptr) return;
  End();
  mdb_txn_abort(std::exchange(txn_, nullptr));
}

int TxState::Get(std::string_view recordKey, std::string_view& value) {
  MDB_val k = Val(recordKey);
  MDB_val v{};
  const int rc = mdb_get(txn_, dbi_, &k, &v);
  if (rc == 0) value = View(v);
  return rc;
}

base::Status TxState::Put(std::string_view recordKey, std::string_view value) {
  MDB_val k = Val(recordKey);
  MDB_val v = Val(value);
  const int rc = mdb_put(txn_, dbi_, &k, &v, 0);
  if (rc != 0) return base::Fail(Failure(rc, "put", true));
  return base::Ok();
}

base::Status TxState::Del(std::string_view recordKey) {
  MDB_val k = Val(recordKey);
  const int rc = mdb_del(txn_, dbi_, &k, nullptr);
  if (rc != 0 && rc != MDB_NOTFOUND) return base::Fail(Failure(rc, "delete", true));
  return base::Ok();
}

base::Error TxState::Failure(int rc, std::string_view what, bool change) {
  base::Error e(fmt::format("{} {}: {}", what, env_.path, mdb_strerror(rc)));
  if (rc == MDB_MAP_FULL) mapFull_ = true;
  // The first failed change is kept as the cause, since later ones may only report that LMDB
  // refuses the transaction.
  if (change && !failure_) failure_ = e;
  return e;
}

base::Error TxState::Corrupt() { return base::Error(ErrCorrupt).Wrap(env_.path); }

base::Result<bool> TxState::Locate(std::uint64_t table, std::string_view key, bool create, std::string& out,
                                   std::vector<std::string>* chain) {
  if (key.size() < kChunk) {
    RecordKey(out, table, key);
    return true;
  }
  // Writes below may move the caller's bytes if they point into the store: work on a copy.
  const std::string owned(key);
  std::string_view rest = owned;
  // Each full chunk leads one table deeper. With a kChunk of 480, a 1,000-byte key passes two
  // chunk records and ends as a 40-byte key in the second one's table; a 480-byte key passes one
  // and ends as an empty key.
  while (rest.size() >= kChunk) {
    RecordKey(out, table, rest.substr(0, kChunk));
    std::string_view found;
    const int rc = Get(out, found);
    if (rc == 0) {
      const auto rec = ParseRecord(found);
      if (!rec || rec->tag != Tag::Chunk) return base::Fail(Corrupt());
      table = rec->table;
    } else if (rc != MDB_NOTFOUND) {
      return base::Fail(Failure(rc, "get", false));
    } else if (!create) {
      return false;
    } else {
      auto next = NewTable();
      if (!next) return base::Fail(next.error());
      if (auto s = Put(out, ChunkRecord(*next)); !s) return base::Fail(s.error());
      table = *next;
    }
    if (chain) chain->push_back(out);
    rest.remove_prefix(kChunk);
  }
  RecordKey(out, table, rest);
  return true;
}

base::Status TxState::Prune(const std::vector<std::string>& chain) {
  // Deleting an inner chunk record may empty the table that held it, hence the order. The first
  // table still in use ends the walk, because the tables further out hold the records leading to
  // it.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    std::string_view found;
    const int rc = Get(*it, found);
    if (rc != 0) return rc == MDB_NOTFOUND ? base::Ok() : base::Fail(Failure(rc, "get", false));
    const auto rec = ParseRecord(found);
    if (!rec || rec->tag != Tag::Chunk) return base::Fail(Corrupt());
    auto empty = TableEmpty(rec->table);
    if (!empty) return base::Fail(empty.error());
    if (!*empty) return base::Ok();
    if (auto s = Del(*it); !s) return s;
  }
  return base::Ok();
}

// Returns the stored counter and writes back one more: a stored 12 gives 12 and leaves 13. With no
// counter stored, numbering starts at kFirstFreeTable.
base::Result<std::uint64_t> TxState::NewTable() {
  std::string k;
  RecordKey(k, kMetaTable, kNextTableKey);
  std::string_view found;
  std::uint64_t next = kFirstFreeTable;
  const int rc = Get(k, found);
  if (rc == 0) {
    if (found.size() != kNumberSize) return base::Fail(Corrupt());
    next = ReadU64(found.data());
  } else if (rc != MDB_NOTFOUND) {
    return base::Fail(Failure(rc, "get", false));
  }
  std::string v;
  AppendU64(v, next + 1);
  if (auto s = Put(k, v); !s) return base::Fail(s.error());
  return next;
}

base::Result<bool> TxState::TableEmpty(std::uint64_t table) {
  MDB_cursor* c = nullptr;
  int rc = mdb_cursor_open(txn_, dbi_, &c);
  if (rc != 0) return base::Fail(Failure(rc, "cursor", false));
  std::string start;
  RecordKey(start, table, {});
  MDB_val k = Val(start);
  MDB_val v{};
  // Lands on the first record at or after the table's lowest key; if that belongs to another
  // table, this one is empty.
  rc = mdb_cursor_get(c, &k, &v, MDB_SET_RANGE);
  mdb_cursor_close(c);
  if (rc == MDB_NOTFOUND) return true;
  if (rc != 0) return base::Fail(Failure(rc, "get", false));
  return !InTable(View(k), table);
}

// The record that names the table in its parent is left to the caller.
base::Status TxState::DropTable(std::uint64_t table) {
  MDB_cursor* c = nullptr;
  int rc = mdb_cursor_open(txn_, dbi_, &c);
  if (rc != 0) return base::Fail(Failure(rc, "cursor", false));
  std::vector<std::uint64_t> todo{table};
  std::string start;
  base::Status result = base::Ok();
  while (!todo.empty() && result) {
    const std::uint64_t t = todo.back();
    todo.pop_back();
    RecordKey(start, t, {});
    for (;;) {
      // LMDB overwrites k with the key it finds, so each round seeks from the table's start again,
      // where the last record was just deleted.
      MDB_val k = Val(start);
      MDB_val v{};
      rc = mdb_cursor_get(c, &k, &v, MDB_SET_RANGE);
      if (rc == MDB_NOTFOUND || (rc == 0 && !InTable(View(k), t))) break;
      if (rc != 0) {
        result = base::Fail(Failure(rc, "get", false));
        break;
      }
      const auto rec = ParseRecord(View(v));
      if (!rec) {
        result = base::Fail(Corrupt());
        break;
      }
      // A record other than a value names a further table. Its number is noted before the delete,
      // after which v may no longer point to the record.
      if (rec->tag != Tag::Value) todo.push_back(rec->table);
      rc = mdb_cursor_del(c, 0);
      if (rc != 0) {
        result = base::Fail(Failure(rc, "delete", true));
        break;
      }
    }
  }
  mdb_cursor_close(c);
  return result;
}

void TxState::Register(Cursor* c) { cursors_.push_back(c); }

void TxState::Unregister(Cursor* c) { std::erase(cursors_, c); }

// Swaps the pointer in place, so that End detaches the cursor object now in use.
void TxState::Replace(Cursor* from, Cursor* to) { std::replace(cursors_.begin(), cursors_.end(), from, to); }

}  // namespace vorn::kv::detail
