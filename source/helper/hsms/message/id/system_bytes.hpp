#pragma once
// The process-wide counter from which messages built without caller-given system bytes draw theirs.
// It starts at a random value (four bytes of the cryptographic random source, little-endian; 0 when the
// source fails) and every draw adds one atomically, wrapping at 2^32.

#include <array>
#include <atomic>
#include <cstdint>

namespace vorn::id {

using SystemBytes = std::array<std::uint8_t, 4>;

struct msgIDGenerator {
  explicit msgIDGenerator(std::uint32_t start) : id(start) {}
  // Adds one and returns the new value big-endian.
  SystemBytes Next();

  std::atomic<std::uint32_t> id;
};

// The start value read from the random source: four bytes as a little-endian number, 0 on failure.
std::uint32_t RandomStart();

// The next system bytes of the process-wide generator, made on first use.
SystemBytes GenerateMsgSystemBytes();

}  // namespace vorn::id
