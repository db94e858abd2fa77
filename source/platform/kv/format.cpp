/*
 * Turns table numbers and record values into the bytes kept in LMDB and back: BucketRecord and
 * ChunkRecord write what ParseRecord reads, and TablePrefix forms the variable-length number that
 * heads a record key.
 */
#include "platform/kv/format.hpp"

namespace vorn::kv::detail {

void AppendU64(std::string& out, std::uint64_t v) {
  char b[8];
  for (int i = 7; i >= 0; --i) {
    b[i] = static_cast<char>(v & 0xFF);
    v >>= 8;
  }
  out.append(b, 8);
}

std::uint64_t ReadU64(const char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

TablePrefix::TablePrefix(std::uint64_t table) {
  // Starts at 1 so that table 0 still gets a number byte; n < 8 is tested first because shifting
  // 64 bits by 64 is undefined. Table 300 (0x012C) gives 02 01 2C.
  std::size_t n = 1;
  while (n < 8 && (table >> (8 * n)) != 0) ++n;
  bytes[0] = static_cast<char>(n);
  for (std::size_t i = 0; i < n; ++i) bytes[n - i] = static_cast<char>((table >> (8 * i)) & 0xFF);
  size = n + 1;
}

// A Value record's `value` is a view into `bytes`, so it is valid only as long as they are.
std::optional<Record> ParseRecord(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  Record r;
  switch (static_cast<unsigned char>(bytes[0])) {
    case static_cast<unsigned char>(Tag::Value):
      r.tag = Tag::Value;
      r.value = bytes.substr(1);
      return r;
    case static_cast<unsigned char>(Tag::Bucket):
      if (bytes.size() != 1 + 2 * kNumberSize) return std::nullopt;
      r.tag = Tag::Bucket;
      r.table = ReadU64(bytes.data() + 1);
      r.sequence = ReadU64(bytes.data() + 1 + kNumberSize);
      return r;
    case static_cast<unsigned char>(Tag::Chunk):
      if (bytes.size() != 1 + kNumberSize) return std::nullopt;
      r.tag = Tag::Chunk;
      r.table = ReadU64(bytes.data() + 1);
      return r;
    default:
      return std::nullopt;
  }
}

std::string BucketRecord(std::uint64_t table, std::uint64_t sequence) {
  std::string out(1, static_cast<char>(Tag::Bucket));
  AppendU64(out, table);
  AppendU64(out, sequence);
  return out;
}

std::string ChunkRecord(std::uint64_t table) {
  std::string out(1, static_cast<char>(Tag::Chunk));
  AppendU64(out, table);
  return out;
}

}  // namespace vorn::kv::detail
