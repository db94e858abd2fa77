#pragma once
// The state behind one Tx: the LMDB transaction and the record operations of the layout in
// format.hpp (key lookup through chunk records, table numbers, removal of whole tables).

#include <lmdb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/kv/env.hpp"
#include "platform/kv/format.hpp"

namespace vorn::kv {
class Cursor;
}

namespace vorn::kv::detail {

class TxState {
 public:
  TxState(Env& env, MDB_txn* txn, bool writable);
  ~TxState();  // aborts unless committed
  TxState(const TxState&) = delete;
  TxState& operator=(const TxState&) = delete;

  int Commit();
  void Abort();

  bool writable() const { return writable_; }
  bool mapFull() const { return mapFull_; }
  const std::optional<base::Error>& failure() const { return failure_; }
  MDB_txn* txn() const { return txn_; }
  MDB_dbi dbi() const { return dbi_; }
  const std::string& path() const { return env_.path; }

  // Raw record access by record key. Get returns 0, MDB_NOTFOUND or an LMDB error.
  int Get(std::string_view recordKey, std::string_view& value);
  // Failures of changes are kept: LMDB refuses every later change of the transaction after one.
  base::Status Put(std::string_view recordKey, std::string_view value);
  base::Status Del(std::string_view recordKey);
  // An LMDB failure as an error; map-full and failures of changes are noted for the update loop.
  base::Error Failure(int rc, std::string_view what, bool change);
  base::Error Corrupt();

  // Puts the record key of `key` in `table` into `out`, following chunk records. With `create`,
  // missing chunk records and their tables are made. Returns false when a chunk record is missing.
  // `chain` (when given) receives the record keys of the chunk records passed, outermost first.
  base::Result<bool> Locate(std::uint64_t table, std::string_view key, bool create, std::string& out,
                            std::vector<std::string>* chain);
  // Removes the chunk records of `chain` whose tables became empty, innermost first.
  base::Status Prune(const std::vector<std::string>& chain);
  base::Result<std::uint64_t> NewTable();
  // Removes every record of the table and of the tables below it.
  base::Status DropTable(std::uint64_t table);
  base::Result<bool> TableEmpty(std::uint64_t table);

  void Register(Cursor* c);
  void Unregister(Cursor* c);
  void Replace(Cursor* from, Cursor* to);

  // Reused buffers of the bucket operations.
  std::string key;
  std::string value;

 private:
  void End();

  Env& env_;
  MDB_txn* txn_;
  MDB_dbi dbi_;
  bool writable_;
  bool mapFull_ = false;
  std::optional<base::Error> failure_;
  std::vector<Cursor*> cursors_;
};

}  // namespace vorn::kv::detail
