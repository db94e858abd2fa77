#include "helper/hsms/message/definition.hpp"

#include <array>

namespace vorn::message {
namespace {

#define VORN_MESSAGE_ENTRY(s, f, ...) &S##s##F##f,
constexpr const MessageDefinition* kEntries[] = {
    VORN_MESSAGE_DEFINITIONS(VORN_MESSAGE_ENTRY, VORN_MESSAGE_ENTRY, VORN_MESSAGE_ENTRY)};
#undef VORN_MESSAGE_ENTRY

constexpr std::size_t kEntryCount = std::size(kEntries);

constexpr std::size_t StreamLimit() {
  std::size_t limit = 0;
  for (const MessageDefinition* d : kEntries) {
    if (d->Stream + 1u > limit) limit = d->Stream + 1u;
  }
  return limit;
}
constexpr std::size_t kStreamLimit = StreamLimit();

// Slot (stream * 256 + function) holds the entry number plus one; 0 marks an absent pair.
using Index = std::array<std::uint16_t, kStreamLimit * 256>;

constexpr Index BuildIndex() {
  Index index{};
  for (std::size_t i = 0; i < kEntryCount; ++i) {
    index[kEntries[i]->Stream * 256u + kEntries[i]->Function] = static_cast<std::uint16_t>(i + 1);
  }
  return index;
}
constexpr Index kIndex = BuildIndex();

constexpr bool WellFormed() {
  std::size_t filled = 0;
  for (std::uint16_t slot : kIndex) filled += slot != 0;
  if (filled != kEntryCount) return false;  // a pair listed twice
  for (std::size_t i = 1; i < kEntryCount; ++i) {
    const MessageDefinition& a = *kEntries[i - 1];
    const MessageDefinition& b = *kEntries[i];
    if (a.Stream > b.Stream || (a.Stream == b.Stream && a.Function >= b.Function)) return false;
  }
  for (const MessageDefinition* d : kEntries) {
    if (d->IsResponse != (d->Function % 2 == 0)) return false;
    if (d->IsResponse && (d->ReplyTo == nullptr || d->ReplyTo->Stream != d->Stream ||
                          d->ReplyTo->Function + 1 != d->Function))
      return false;
  }
  return true;
}
static_assert(WellFormed(), "message table: pairs must be unique, ordered and replies linked");

}  // namespace

std::optional<MessageDefinition> FindMessageDefinition(std::uint8_t stream, std::uint8_t function) {
  if (stream >= kStreamLimit) return std::nullopt;
  std::uint16_t slot = kIndex[stream * 256u + function];
  if (slot == 0) return std::nullopt;
  return *kEntries[slot - 1];
}

std::span<const MessageDefinition* const> MessageDefinitions() { return kEntries; }

}  // namespace vorn::message
