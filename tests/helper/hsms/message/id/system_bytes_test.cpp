#include "helper/hsms/message/id/system_bytes.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace vorn::id {
namespace {

std::uint32_t Number(const SystemBytes& b) {
  return static_cast<std::uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
}

TEST(SystemBytes, GeneratorAddsOneAndWraps) {
  msgIDGenerator g(0xFFFFFFFE);
  EXPECT_EQ(g.Next(), (SystemBytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(g.Next(), (SystemBytes{0, 0, 0, 0}));
  EXPECT_EQ(g.Next(), (SystemBytes{0, 0, 0, 1}));
  msgIDGenerator h(0x00000106);
  EXPECT_EQ(h.Next(), (SystemBytes{0, 0, 1, 7}));
}

TEST(SystemBytes, ProcessCounterIsSharedAndConsecutive) {
  std::uint32_t a = Number(GenerateMsgSystemBytes());
  std::uint32_t b = Number(GenerateMsgSystemBytes());
  EXPECT_EQ(b, a + 1);
}

TEST(SystemBytes, ConcurrentDrawsAreDistinct) {
  constexpr int kThreads = 4, kDraws = 1000;
  std::vector<std::vector<std::uint32_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kDraws; ++i) drawn[t].push_back(Number(GenerateMsgSystemBytes()));
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::uint32_t> all;
  for (auto& d : drawn) all.insert(d.begin(), d.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kDraws));
}

TEST(SystemBytes, RandomStartsDiffer) {
  // Two reads of the random source agreeing on all 32 bits is a failure of the source.
  EXPECT_NE(RandomStart(), RandomStart());
}

}  // namespace
}  // namespace vorn::id
