/*
 * Gives items their display texts and tears down list trees. Binary texts are copied from a table
 * built at compile time, while numbers go through the base formatters. ScalarData::String picks a
 * ValueText overload by its field type; a list shows just its child count. ~ListData replaces
 * recursion with a work list and relies on the reference counts of its children.
 */
#include "helper/hsms/secsdata/item.hpp"

#include <array>
#include <cstring>

#include "base/number_text.hpp"

namespace vorn::secsdata {
namespace {

// "0xHH " of every byte value.
constexpr std::array<std::array<char, 5>, 256> kByteTexts = [] {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::array<std::array<char, 5>, 256> t{};
  for (std::size_t b = 0; b < 256; ++b) t[b] = {'0', 'x', kHex[b >> 4], kHex[b & 15], ' '};
  return t;
}();

constexpr std::array<std::string_view, 15> kTypeNames = {
    "L", "A", "B", "BOOLEAN", "U1", "U2", "U4", "U8", "I1", "I2", "I4", "I8", "F4", "F8", "J"};

}  // namespace

std::string_view String(SecsDataType type) {
  const auto n = static_cast<int>(type);
  // An enum with a fixed underlying type can hold any int, so the number is checked before it
  // becomes an index.
  if (n < 0 || n >= static_cast<int>(kTypeNames.size())) return "Unknown";
  return kTypeNames[static_cast<std::size_t>(n)];
}

ListData::~ListData() {
  // Children owned by this list alone are unlinked here, level by level, so that a deep tree ends in
  // a loop instead of one destructor call per level.
  if (Value.empty()) return;
  SecsItems pending = std::move(Value);
  while (!pending.empty()) {
    SecsItem item = std::move(pending.back());
    pending.pop_back();
    // A null child has a use count of 0 and is skipped before it is dereferenced; an item with
    // other owners loses this reference and keeps its children.
    if (item.use_count() != 1 || item->GetType() != SecsDataType::L) continue;
    auto* list = const_cast<ListData*>(dynamic_cast<const ListData*>(item.get()));
    if (list == nullptr) continue;
    for (SecsItem& child : list->Value) pending.push_back(std::move(child));
    // With Value empty, the list's own destructor returns at its first test when `item` goes out
    // of scope, so the call depth does not grow with the tree.
    list->Value.clear();
  }
}

std::string ListData::String() const { return "L[" + base::FormatUint(Value.size()) + "]"; }

std::string ValueText(const std::string& text) { return text; }

std::string ValueText(const Bytes& bytes) {
  std::string out;
  AppendValueText(out, bytes);
  return out;
}

void AppendByteText(std::string& out, std::uint8_t byte) { out.append(kByteTexts[byte].data(), 4); }

void AppendValueText(std::string& out, const Bytes& bytes) {
  // Without this return, the length computed for no bytes would be old - 1 and cut a character off
  // `out`.
  if (bytes.empty()) return;
  const std::size_t old = out.size();
  const std::size_t n = bytes.size();
  // The `old` characters already present are kept, and the lambda returns the final length: bytes
  // 0A FF added to an empty string fill 10 characters and keep 9.
  out.resize_and_overwrite(old + n * 5, [&](char* buf, std::size_t) {
    char* d = buf + old;
    for (const std::uint8_t b : bytes) {
      std::memcpy(d, kByteTexts[b].data(), 5);
      d += 5;
    }
    return old + n * 5 - 1;  // without the blank after the last byte
  });
}

std::string ValueText(bool value) { return value ? "true" : "false"; }
std::string ValueText(std::uint8_t value) { return base::FormatUint(value); }
std::string ValueText(std::uint16_t value) { return base::FormatUint(value); }
std::string ValueText(std::uint32_t value) { return base::FormatUint(value); }
std::string ValueText(std::uint64_t value) { return base::FormatUint(value); }
std::string ValueText(std::int8_t value) { return base::FormatInt(value); }
std::string ValueText(std::int16_t value) { return base::FormatInt(value); }
std::string ValueText(std::int32_t value) { return base::FormatInt(value); }
std::string ValueText(std::int64_t value) { return base::FormatInt(value); }
std::string ValueText(float value) { return base::FormatFloat32(value); }
std::string ValueText(double value) { return base::FormatFloat(value); }

}  // namespace vorn::secsdata
