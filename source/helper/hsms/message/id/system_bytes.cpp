/*
 * Draws system bytes from one shared atomic counter, so concurrent callers get different values
 * until it wraps.
 */
#include "helper/hsms/message/id/system_bytes.hpp"

#include <openssl/rand.h>

namespace vorn::id {

SystemBytes msgIDGenerator::Next() {
  // fetch_add returns the old value, hence the + 1: a start of 0 yields 1 first. Relaxed order is
  // enough because no other data depends on the counter.
  std::uint32_t v = id.fetch_add(1, std::memory_order_relaxed) + 1;
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

std::uint32_t RandomStart() {
  unsigned char b[4] = {};
  if (RAND_bytes(b, sizeof b) != 1) return 0;
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

SystemBytes GenerateMsgSystemBytes() {
  // The function-local static is the once-guard: the first caller makes the generator.
  static msgIDGenerator genInst(RandomStart());
  return genInst.Next();
}

}  // namespace vorn::id
