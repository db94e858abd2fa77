#pragma once
// Transactions, buckets and cursors of a store (see store.hpp for opening one).
//
// A Tx exists only during the function given to Store::View or Store::Update, on the thread that runs
// it; the Buckets and Cursors taken from it are valid until that function returns (a Cursor kept
// longer reports ErrTxClosed). Keys and values are byte strings; the views
// that Get and the cursors hand out point into the store's memory and stay valid until the next change
// made in the same transaction (a cursor's key view also until the cursor moves). Copy what must live
// longer.
//
// The top level holds only buckets; a bucket holds values and nested buckets side by side, in the
// byte order of their keys. Keys (and bucket names) are 1 to 32,768 bytes, values up to 2^31 - 2.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/error.hpp"
#include "platform/kv/errors.hpp"

struct MDB_cursor;

namespace vorn::kv {

namespace detail {
class TxState;
}

class Cursor;

// One position of a cursor: a value, or a nested bucket named `key` (then `value` is empty).
struct Entry {
  std::string_view key;
  std::string_view value;
  bool bucket = false;
};

struct BucketStats {
  std::size_t keys = 0;     // values directly in the bucket
  std::size_t buckets = 0;  // buckets directly in the bucket
};

class Bucket {
 public:
  // The nested bucket of that name; nullopt when there is none (or the name holds a value).
  std::optional<Bucket> FindBucket(std::string_view name) const;
  // Errors: ErrTxNotWritable, ErrBucketNameRequired, ErrKeyTooLarge, ErrBucketExists,
  // ErrIncompatibleValue (the name holds a value).
  base::Result<Bucket> CreateBucket(std::string_view name);
  base::Result<Bucket> CreateBucketIfNotExists(std::string_view name);
  // Removes the nested bucket with everything in it. Errors: ErrBucketNotFound, ErrIncompatibleValue.
  base::Status DeleteBucket(std::string_view name);

  // The value under the key; nullopt when absent or when the key names a nested bucket.
  std::optional<std::string_view> Get(std::string_view key) const;
  // Errors: ErrTxNotWritable, ErrKeyRequired, ErrKeyTooLarge, ErrValueTooLarge, ErrIncompatibleValue.
  // The value may point into the store itself (a view from Get or a cursor): it is copied aside first.
  base::Status Put(std::string_view key, std::string_view value) { return PutValue(key, value, true); }
  // The same for a value held in a string, whose bytes never lie in the store: they go straight into
  // the new record, without the copy aside (a whole file pushed is such a value, and a second copy of
  // it was as much memory again at the push's peak).
  template <class S>
    requires std::same_as<S, std::string>
  base::Status Put(std::string_view key, const S& value) {
    return PutValue(key, value, false);
  }
  // Removing an absent key is no error; a nested bucket's name gives ErrIncompatibleValue.
  base::Status Delete(std::string_view key);

  // The next number of the bucket's sequence (1 for the first call on a new bucket); kept in the
  // store with the transaction.
  base::Result<std::uint64_t> NextSequence();

  kv::Cursor Cursor() const;
  // fn(key, value) for every value in key order (nested buckets are skipped); fn returns void or
  // base::Status, and an error ends the walk and is returned.
  template <class F>
  base::Status ForEach(F&& fn) const;
  // fn(name, Bucket&) for every nested bucket in name order, returning void or base::Status.
  template <class F>
  base::Status ForEachBucket(F&& fn) const;

  BucketStats Stats() const;
  bool Writable() const;

 private:
  friend class Tx;
  friend class kv::Cursor;
  Bucket(detail::TxState* state, std::uint64_t table, std::string record)
      : state_(state), table_(table), record_(std::move(record)) {}

  // With `copyFirst`, the value is copied aside before anything changes; without, it is written into
  // the space the store sets aside for the record.
  base::Status PutValue(std::string_view key, std::string_view value, bool copyFirst);

  detail::TxState* state_;
  std::uint64_t table_;
  std::string record_;  // the record that names this bucket in its parent (empty at the top level)
};

class Cursor {
 public:
  Cursor(Cursor&& other) noexcept;
  Cursor& operator=(Cursor&& other) noexcept;
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  ~Cursor();

  std::optional<Entry> First();
  std::optional<Entry> Last();
  std::optional<Entry> Next();
  std::optional<Entry> Prev();
  // The first entry whose key is not below `key`.
  std::optional<Entry> Seek(std::string_view key);

  // The nested bucket at the current position (nullopt when the position holds a value or none).
  std::optional<kv::Bucket> CurrentBucket() const;
  // Ok, or the error that ended the walk early (a store failure, the transaction's end).
  base::Status Check() const;

 private:
  friend class Bucket;
  friend class detail::TxState;
  Cursor(detail::TxState* state, std::uint64_t table);

  struct Frame {
    std::uint64_t table;
    std::size_t keyLength;  // bytes of key_ that lead to this table
  };
  struct Position;

  void Detach();
  void Reset();
  std::optional<Entry> End();
  std::optional<Entry> Fail(base::Error error);
  enum class Direction : bool { kForward, kBackward };
  // Goes on from a move's result `rc` to the next entry in `dir`: down into continuation tables, back
  // up out of finished ones.
  std::optional<Entry> Walk(int rc, Position& at, Direction dir);
  std::optional<Entry> Emit(const Position& at);
  int Move(int op, Position& at);
  int SeekTableStart(std::uint64_t table, Position& at);
  int SeekTableEnd(std::uint64_t table, Position& at);
  int ReturnToChunk(Position& at, Direction dir);
  void Descend(const Position& at, std::uint64_t table);

  detail::TxState* state_;
  MDB_cursor* cursor_ = nullptr;
  std::uint64_t root_;
  Frame frames_[72];  // 32,768 / 480 + 1 levels at most
  std::size_t depth_ = 1;
  std::string key_;
  std::string scratch_;
  bool positioned_ = false;
  bool currentIsBucket_ = false;
  std::uint64_t currentTable_ = 0;
  std::string currentRecord_;
  std::optional<base::Error> error_;
};

class Tx {
 public:
  std::optional<Bucket> FindBucket(std::string_view name) const { return root_.FindBucket(name); }
  base::Result<Bucket> CreateBucket(std::string_view name) { return root_.CreateBucket(name); }
  base::Result<Bucket> CreateBucketIfNotExists(std::string_view name) { return root_.CreateBucketIfNotExists(name); }
  base::Status DeleteBucket(std::string_view name) { return root_.DeleteBucket(name); }
  // Walks the top-level buckets (every entry has `bucket` set).
  kv::Cursor Cursor() const { return root_.Cursor(); }
  // fn(name, Bucket&) for every top-level bucket in name order, returning void or base::Status.
  template <class F>
  base::Status ForEach(F&& fn) const {
    return root_.ForEachBucket(std::forward<F>(fn));
  }
  bool Writable() const { return root_.Writable(); }

  explicit Tx(detail::TxState* state);

 private:
  Bucket root_;
};

namespace detail {
template <class F, class... A>
base::Status CallVisitor(F& fn, A&&... args) {
  if constexpr (std::is_void_v<std::invoke_result_t<F&, A...>>) {
    fn(std::forward<A>(args)...);
    return base::Ok();
  } else {
    return fn(std::forward<A>(args)...);
  }
}
}  // namespace detail

template <class F>
base::Status Bucket::ForEach(F&& fn) const {
  kv::Cursor c = Cursor();
  for (auto e = c.First(); e; e = c.Next()) {
    if (e->bucket) continue;
    if (auto s = detail::CallVisitor(fn, e->key, e->value); !s) return s;
  }
  return c.Check();
}

template <class F>
base::Status Bucket::ForEachBucket(F&& fn) const {
  kv::Cursor c = Cursor();
  for (auto e = c.First(); e; e = c.Next()) {
    if (!e->bucket) continue;
    auto b = c.CurrentBucket();
    if (!b) continue;
    if (auto s = detail::CallVisitor(fn, e->key, *b); !s) return s;
  }
  return c.Check();
}

}  // namespace vorn::kv
