#include "helper/hsms/message/definition.hpp"

#include <array>

namespace vorn::message {
namespace {

#define VORN_MESSAGE_ENTRY(s, f, ...) &S##s##F##f,
constexpr const MessageDefinition* kEntries[] = {
    VORN_MESSAGE_DEFINITIONS(VORN_MESSAGE_ENTRY, VORN_MESSAGE_ENTRY, VORN_MESSAGE_ENTRY)};
#undef VORN_MESSAGE_ENTRY

// The pairs again as plain numbers, in the same order, so that the index is built and checked at
// compile time without reading through the entries' addresses.
struct Pair {
  std::uint8_t stream;
  std::uint8_t function;
  std::uint8_t answers;  // the primary's function for a reply, 0 for a primary
};
#define VORN_MESSAGE_PAIR(s, f) Pair{s, f, 0},
#define VORN_MESSAGE_REPLY_PAIR(s, f, p) Pair{s, f, p},
constexpr Pair kPairs[] = {VORN_MESSAGE_DEFINITIONS(VORN_MESSAGE_PAIR, VORN_MESSAGE_PAIR, VORN_MESSAGE_REPLY_PAIR)};
#undef VORN_MESSAGE_PAIR
#undef VORN_MESSAGE_REPLY_PAIR

constexpr std::size_t kEntryCount = std::size(kEntries);
static_assert(std::size(kPairs) == kEntryCount);

constexpr std::size_t StreamLimit() {
  std::size_t limit = 0;
  for (const Pair& p : kPairs) {
    if (p.stream + 1u > limit) limit = p.stream + 1u;
  }
  return limit;
}
constexpr std::size_t kStreamLimit = StreamLimit();

// Slot (stream * 256 + function) holds the entry number plus one; 0 marks an absent pair.
using Index = std::array<std::uint16_t, kStreamLimit * 256>;

constexpr Index BuildIndex() {
  Index index{};
  for (std::size_t i = 0; i < kEntryCount; ++i) {
    index[kPairs[i].stream * 256u + kPairs[i].function] = static_cast<std::uint16_t>(i + 1);
  }
  return index;
}
constexpr Index kIndex = BuildIndex();

constexpr bool WellFormed() {
  std::size_t filled = 0;
  for (std::uint16_t slot : kIndex) filled += slot != 0;
  if (filled != kEntryCount) return false;  // a pair listed twice
  for (std::size_t i = 1; i < kEntryCount; ++i) {
    const Pair& a = kPairs[i - 1];
    const Pair& b = kPairs[i];
    if (a.stream > b.stream || (a.stream == b.stream && a.function >= b.function)) return false;
  }
  for (const Pair& p : kPairs) {
    const bool reply = p.function % 2 == 0;
    if (reply != (p.answers != 0)) return false;
    if (reply && (p.answers + 1 != p.function || kIndex[p.stream * 256u + p.answers] == 0)) return false;
  }
  return true;
}
static_assert(WellFormed(), "message table: pairs must be unique, ordered, and replies must follow their primary");

}  // namespace

std::optional<MessageDefinition> FindMessageDefinition(std::uint8_t stream, std::uint8_t function) {
  if (stream >= kStreamLimit) return std::nullopt;
  std::uint16_t slot = kIndex[stream * 256u + function];
  if (slot == 0) return std::nullopt;
  return *kEntries[slot - 1];
}

std::span<const MessageDefinition* const> MessageDefinitions() { return kEntries; }

}  // namespace vorn::message
