#pragma once
// Layout of a store file inside LMDB. Every record lives in LMDB's main database; a bucket is a table
// of records that share a table number.
//
//   record key    the table number, then the bytes of the key in that table; the number is written
//                 as one byte n (1 to 8) and its n-byte big-endian form without leading zero bytes
//                 (0 is 01 00), so that numbers compare in byte order and no number's form begins
//                 another's
//   record value  one tag byte, then
//                   0  value   the value's bytes
//                   1  bucket  the nested bucket's table number and its sequence (8 bytes each, BE)
//                   2  chunk   the table number of a continuation table (8 bytes, BE)
//
// Table 0 holds the file's own records ("format" and "next", the next free table number as 8 bytes
// BE), table 1 is the top level, whose records are the top-level buckets, and every bucket has a
// table of its own, so buckets nest to any depth. LMDB orders records by the bytes of the whole key,
// so the records of one table are contiguous and ordered by the bytes of their keys: key order within
// a bucket is byte order.
//
// LMDB limits a record key to 511 bytes. A key shorter than kChunk bytes is stored directly. A longer
// key is split: its first kChunk bytes name a chunk record of the table, and the rest of the key (empty
// when the key is exactly kChunk bytes) is stored, by the same rule, in the chunk's continuation table.
// A chunk record sorts exactly where the keys that begin with its kChunk bytes belong (after a shorter
// key that is a prefix of them, before or after other keys as their first differing byte says), so a
// walk that descends into each continuation table where its chunk record stands visits the keys in
// byte order. A continuation table that becomes empty is removed together with its chunk record.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::kv::detail {

inline constexpr std::size_t kNumberSize = 8;  // numbers in record values
inline constexpr std::size_t kMaxTablePrefix = 9;
inline constexpr std::size_t kChunk = 480;
inline constexpr std::size_t kMaxKeySize = 32768;
inline constexpr std::size_t kMaxValueSize = (std::size_t{1} << 31) - 2;

inline constexpr std::uint64_t kMetaTable = 0;
inline constexpr std::uint64_t kRootTable = 1;
inline constexpr std::uint64_t kFirstFreeTable = 2;

inline constexpr std::string_view kFormatKey = "format";
inline constexpr std::string_view kFormatText = "vorn kv 1";
inline constexpr std::string_view kNextTableKey = "next";

enum class Tag : std::uint8_t { Value = 0, Bucket = 1, Chunk = 2 };

// Fixed 8-byte big-endian numbers of record values.
void AppendU64(std::string& out, std::uint64_t v);
std::uint64_t ReadU64(const char* p);

// The form of a table number that begins each of its record keys.
struct TablePrefix {
  explicit TablePrefix(std::uint64_t table);
  std::string_view view() const { return {bytes, size}; }
  char bytes[kMaxTablePrefix];
  std::size_t size;
};

// The record key of `key` in `table`.
inline void RecordKey(std::string& out, std::uint64_t table, std::string_view key) {
  const TablePrefix prefix(table);
  out.assign(prefix.bytes, prefix.size);
  out.append(key);
}

// True when the record key belongs to the table.
inline bool InTable(std::string_view recordKey, std::uint64_t table) {
  return recordKey.starts_with(TablePrefix(table).view());
}

struct Record {
  Tag tag = Tag::Value;
  std::string_view value;      // Value: the stored bytes
  std::uint64_t table = 0;     // Bucket, Chunk: the table the record points to
  std::uint64_t sequence = 0;  // Bucket: its sequence
};

// nullopt when the bytes are no record value of this layout.
std::optional<Record> ParseRecord(std::string_view bytes);

std::string BucketRecord(std::uint64_t table, std::uint64_t sequence);
std::string ChunkRecord(std::uint64_t table);

}  // namespace vorn::kv::detail
