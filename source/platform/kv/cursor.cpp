// Cursor over one table of the layout in format.hpp. Keys longer than a chunk live in continuation
// tables; the cursor keeps a stack of the tables it has descended into (frames_) and the bytes of the
// key that lead there (key_), so that it walks one bucket's keys in byte order whatever their length.

#include <lmdb.h>

#include <algorithm>
#include <iterator>

#include "platform/kv/errors.hpp"
#include "platform/kv/format.hpp"
#include "platform/kv/tx.hpp"
#include "platform/kv/tx_state.hpp"

namespace vorn::kv {

using detail::InTable;
using detail::kChunk;
using detail::ParseRecord;
using detail::Tag;

// One stop of the LMDB cursor. The key is the whole record key, table prefix included, and for
// MDB_SET_RANGE it is also the input. After a move both parts point into the store, so a Position
// lives only within one call.
struct Cursor::Position {
  MDB_val k{};
  MDB_val v{};
  std::string_view key() const { return {static_cast<const char*>(k.mv_data), k.mv_size}; }
  std::string_view value() const { return {static_cast<const char*>(v.mv_data), v.mv_size}; }
};

Cursor::Cursor(detail::TxState* state, std::uint64_t table) : state_(state), root_(table) {
  frames_[0] = {table, 0};
  const int rc = mdb_cursor_open(state->txn(), state->dbi(), &cursor_);
  if (rc != 0) {
    // With state_ cleared, the destructor does not unregister a cursor that was not registered.
    // The error stays for Check to report.
    cursor_ = nullptr;
    error_ = state->Failure(rc, "cursor", false);
    state_ = nullptr;
    return;
  }
  state_->Register(this);
}

Cursor::Cursor(Cursor&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)),
      cursor_(std::exchange(other.cursor_, nullptr)),
      root_(other.root_),
      depth_(other.depth_),
      key_(std::move(other.key_)),
      positioned_(other.positioned_),
      currentIsBucket_(other.currentIsBucket_),
      currentTable_(other.currentTable_),
      currentRecord_(std::move(other.currentRecord_)),
      error_(std::move(other.error_)) {
  // Only the first depth_ frames are in use. Replace then swaps the registered address, as the
  // transaction would otherwise keep a pointer to the moved-from object.
  std::copy(other.frames_, other.frames_ + depth_, frames_);
  if (state_) state_->Replace(&other, this);
}

Cursor& Cursor::operator=(Cursor&& other) noexcept {
  if (this == &other) return *this;
  // This cursor's own registration and LMDB cursor must go before the other's are taken over, or
  // they would be lost.
  if (state_) state_->Unregister(this);
  Detach();
  state_ = std::exchange(other.state_, nullptr);
  cursor_ = std::exchange(other.cursor_, nullptr);
  root_ = other.root_;
  depth_ = other.depth_;
  std::copy(other.frames_, other.frames_ + depth_, frames_);
  key_ = std::move(other.key_);
  positioned_ = other.positioned_;
  currentIsBucket_ = other.currentIsBucket_;
  currentTable_ = other.currentTable_;
  currentRecord_ = std::move(other.currentRecord_);
  error_ = std::move(other.error_);
  if (state_) state_->Replace(&other, this);
  return *this;
}

Cursor::~Cursor() {
  if (state_) state_->Unregister(this);
  Detach();
}

// Does not unregister; the destructor and the move assignment do that first, since state_ is
// cleared here. Later moves answer ErrTxClosed.
void Cursor::Detach() {
  if (cursor_) mdb_cursor_close(cursor_);
  cursor_ = nullptr;
  state_ = nullptr;
  positioned_ = false;
}

// Leaves error_ alone, so a failure in an earlier walk still shows in Check.
void Cursor::Reset() {
  depth_ = 1;
  key_.clear();
  positioned_ = false;
  currentIsBucket_ = false;
}

std::optional<Entry> Cursor::End() {
  positioned_ = false;
  currentIsBucket_ = false;
  return std::nullopt;
}

std::optional<Entry> Cursor::Fail(base::Error error) {
  // The first error is kept: a failure to open the cursor is not replaced by the ErrTxClosed of
  // later moves.
  if (!error_) error_ = std::move(error);
  return End();
}

base::Status Cursor::Check() const {
  if (error_) return base::Fail(*error_);
  return base::Ok();
}

int Cursor::Move(int op, Position& at) { return mdb_cursor_get(cursor_, &at.k, &at.v, static_cast<MDB_cursor_op>(op)); }

// The bare table prefix sorts before the table's records. If the table is empty, the cursor lands
// beyond it, which Walk notices.
int Cursor::SeekTableStart(std::uint64_t table, Position& at) {
  detail::RecordKey(scratch_, table, {});
  at.k = MDB_val{scratch_.size(), scratch_.data()};
  return Move(MDB_SET_RANGE, at);
}

int Cursor::SeekTableEnd(std::uint64_t table, Position& at) {
  // Looks for the start of the next table and steps back one: the end of table 3 is the record
  // before the first one at or after table 4. If nothing follows, the last record of the store is
  // the one.
  detail::RecordKey(scratch_, table + 1, {});
  at.k = MDB_val{scratch_.size(), scratch_.data()};
  const int rc = Move(MDB_SET_RANGE, at);
  if (rc == MDB_NOTFOUND) return Move(MDB_LAST, at);
  if (rc != 0) return rc;
  return Move(MDB_PREV, at);
}

// Leaves the innermost continuation table for the record after (or before) the chunk record that
// leads to it. The chunk record is gone when the walk removed the last key of its table, so the
// record is found by position, not by key.
int Cursor::ReturnToChunk(Position& at, Direction dir) {
  --depth_;
  const Frame& parent = frames_[depth_ - 1];
  // The chunk's bytes are read out of key_, so this must come before key_ is cut back to the
  // parent's length.
  detail::RecordKey(scratch_, parent.table, std::string_view(key_).substr(parent.keyLength, kChunk));
  key_.resize(parent.keyLength);
  at.k = MDB_val{scratch_.size(), scratch_.data()};
  const int rc = Move(MDB_SET_RANGE, at);
  // If the chunk record still exists it must be stepped over, or Walk would descend into it again.
  // If it is gone, the search already stands on its successor.
  if (dir == Direction::kForward) {
    if (rc == 0 && at.key() == scratch_) return Move(MDB_NEXT, at);
    return rc;
  }
  // Going backward, the record before the found one is right whether or not the chunk record still
  // exists. If nothing is at or after it, the last record is the predecessor.
  if (rc == MDB_NOTFOUND) return Move(MDB_LAST, at);
  if (rc != 0) return rc;
  return Move(MDB_PREV, at);
}

void Cursor::Descend(const Position& at, std::uint64_t table) {
  const Frame& top = frames_[depth_ - 1];
  // Drops the tail left by the previous entry, then adds this chunk's bytes. The new frame
  // remembers the resulting length as the prefix shared by the keys below it.
  key_.resize(top.keyLength);
  key_.append(at.key().substr(detail::TablePrefix(top.table).size));
  frames_[depth_++] = {table, key_.size()};
}

// The entry's key is a view of key_, so it holds only until the cursor moves. The record key is
// copied for buckets, because CurrentBucket may need it after the store's own bytes have changed.
std::optional<Entry> Cursor::Emit(const Position& at) {
  const auto rec = ParseRecord(at.value());
  if (!rec) return Fail(state_->Corrupt());
  const Frame& top = frames_[depth_ - 1];
  key_.resize(top.keyLength);
  key_.append(at.key().substr(detail::TablePrefix(top.table).size));
  positioned_ = true;
  currentIsBucket_ = rec->tag == Tag::Bucket;
  currentTable_ = rec->table;
  if (currentIsBucket_) currentRecord_.assign(at.key());
  Entry e;
  e.key = key_;
  e.bucket = currentIsBucket_;
  if (!e.bucket) e.value = rec->value;
  return e;
}

std::optional<Entry> Cursor::Walk(int rc, Position& at, Direction dir) {
  const bool forward = dir == Direction::kForward;
  for (;;) {
    if (rc != 0 && rc != MDB_NOTFOUND) return Fail(state_->Failure(rc, "cursor", false));
    // Running off the store and running into another table both mean that this table is done. The
    // walk then climbs to the parent and goes on from there, or ends at the root. An empty
    // continuation table is passed over the same way.
    if (rc == MDB_NOTFOUND || !InTable(at.key(), frames_[depth_ - 1].table)) {
      if (depth_ == 1) return End();
      rc = ReturnToChunk(at, dir);
      continue;
    }
    const auto rec = ParseRecord(at.value());
    if (!rec) return Fail(state_->Corrupt());
    if (rec->tag != Tag::Chunk) return Emit(at);
    // Keeps a damaged store, such as chunk tables that lead back to each other, from overrunning
    // frames_.
    if (depth_ == std::size(frames_)) return Fail(state_->Corrupt());
    Descend(at, rec->table);
    rc = forward ? SeekTableStart(rec->table, at) : SeekTableEnd(rec->table, at);
  }
}

std::optional<Entry> Cursor::First() {
  if (!cursor_) return Fail(base::Error(ErrTxClosed));
  Reset();
  Position at;
  return Walk(SeekTableStart(root_, at), at, Direction::kForward);
}

std::optional<Entry> Cursor::Last() {
  if (!cursor_) return Fail(base::Error(ErrTxClosed));
  Reset();
  Position at;
  return Walk(SeekTableEnd(root_, at), at, Direction::kBackward);
}

std::optional<Entry> Cursor::Next() {
  if (!cursor_) return Fail(base::Error(ErrTxClosed));
  // Once a walk has ended or failed, First, Last or Seek must position the cursor again before
  // Next or Prev can yield anything.
  if (!positioned_) return std::nullopt;
  Position at;
  return Walk(Move(MDB_NEXT, at), at, Direction::kForward);
}

std::optional<Entry> Cursor::Prev() {
  if (!cursor_) return Fail(base::Error(ErrTxClosed));
  if (!positioned_) return std::nullopt;
  Position at;
  return Walk(Move(MDB_PREV, at), at, Direction::kBackward);
}

std::optional<Entry> Cursor::Seek(std::string_view key) {
  if (!cursor_) return Fail(base::Error(ErrTxClosed));
  const std::string wanted(key);  // the key may be a view of key_ itself
  Reset();
  std::uint64_t table = root_;
  std::string_view rest = wanted;
  // Follow the chunk records of the key as far as they exist.
  while (rest.size() >= kChunk && depth_ < std::size(frames_)) {
    detail::RecordKey(scratch_, table, rest.substr(0, kChunk));
    std::string_view bytes;
    const int rc = state_->Get(scratch_, bytes);
    // No stored key shares this whole chunk, so the search goes on in the current table.
    if (rc == MDB_NOTFOUND) break;
    if (rc != 0) return Fail(state_->Failure(rc, "get", false));
    const auto rec = ParseRecord(bytes);
    // A record whose part of the key fills a whole chunk must lead to a continuation table.
    if (!rec || rec->tag != Tag::Chunk) return Fail(state_->Corrupt());
    key_.append(rest.substr(0, kChunk));
    // Frames are recorded on the way down so that Walk can climb out when the key is greater than
    // everything in the innermost table.
    frames_[depth_++] = {rec->table, key_.size()};
    table = rec->table;
    rest.remove_prefix(kChunk);
  }
  // No record equals the first kChunk bytes of a longer rest, so seeking them finds the same place.
  detail::RecordKey(scratch_, table, rest.substr(0, std::min(rest.size(), kChunk)));
  Position at;
  at.k = MDB_val{scratch_.size(), scratch_.data()};
  // Yields the first key not less than the wanted one. For a key of two chunks and five bytes
  // whose chunk records exist, the loop descends twice and this looks for the last five bytes.
  return Walk(Move(MDB_SET_RANGE, at), at, Direction::kForward);
}

// Works only while the cursor stands on a bucket entry. The copied record key makes NextSequence
// usable on the result.
std::optional<kv::Bucket> Cursor::CurrentBucket() const {
  if (!state_ || !positioned_ || !currentIsBucket_) return std::nullopt;
  return kv::Bucket(state_, currentTable_, currentRecord_);
}

}  // namespace vorn::kv
