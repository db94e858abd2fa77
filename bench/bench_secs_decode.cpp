// Decoding SECS-II bodies: a 1 MiB binary item and a 1 MiB ASCII item against a memcpy of the same
// bytes measured in the same run (target: the binary item within 2 times the copy), a list of
// 100,000 U4 values, and the heap taken by a body of 1,000,000 U1 values (one item per value).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "helper/hsms/secsdata/decoder.hpp"

namespace {

using vorn::secsdata::ParseFromSECS2;

constexpr std::size_t kMiB = 1 << 20;

// An item with a three-byte length header followed by `n` bytes of `fill`.
std::vector<std::uint8_t> Item(std::uint8_t format, std::size_t n, std::uint8_t fill) {
  std::vector<std::uint8_t> body = {static_cast<std::uint8_t>(format | 3), static_cast<std::uint8_t>(n >> 16),
                                    static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  body.resize(4 + n, fill);
  return body;
}

// Seconds per memcpy of `n` bytes, the reference of this run.
double MemcpySeconds(std::size_t n) {
  std::vector<std::uint8_t> from(n, 0x5A), to(n);
  constexpr int kRounds = 200;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    std::memcpy(to.data(), from.data(), n);
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
}

void BM_Memcpy1MiB(benchmark::State& state) {
  std::vector<std::uint8_t> from(kMiB, 0x5A), to(kMiB);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kMiB);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
}

void DecodeWithReference(benchmark::State& state, std::uint8_t format, std::uint8_t fill) {
  const auto body = Item(format, kMiB, fill);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto item = ParseFromSECS2(body);
    if (!item) state.SkipWithError(item.error().Text().c_str());
    benchmark::DoNotOptimize(item);
  }
  double perDecode =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / state.iterations();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
  state.counters["x_memcpy"] = perDecode / MemcpySeconds(kMiB);
}

void BM_DecodeBinary1MiB(benchmark::State& state) { DecodeWithReference(state, 0x20, 0xA5); }
void BM_DecodeAscii1MiB(benchmark::State& state) { DecodeWithReference(state, 0x40, 'a'); }

void BM_DecodeU4List100k(benchmark::State& state) {
  constexpr std::size_t kCount = 100000;
  std::vector<std::uint8_t> body = {0x03, kCount >> 16, (kCount >> 8) & 0xFF, kCount & 0xFF};
  for (std::size_t i = 0; i < kCount; ++i) {
    body.insert(body.end(), {0xB1, 0x04, static_cast<std::uint8_t>(i >> 24), static_cast<std::uint8_t>(i >> 16),
                             static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)});
  }
  for (auto _ : state) {
    auto item = ParseFromSECS2(body);
    if (!item) state.SkipWithError(item.error().Text().c_str());
    benchmark::DoNotOptimize(item);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_DecodeU1Million(benchmark::State& state) {
  constexpr std::size_t kCount = 1000000;
  const auto body = Item(0xA4, kCount, 7);
  double heap = 0;
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;
    auto item = ParseFromSECS2(body);
    if (!item) state.SkipWithError(item.error().Text().c_str());
    heap = static_cast<double>(mallinfo2().uordblks - before);
    benchmark::DoNotOptimize(item);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
  state.counters["heap_bytes"] = heap;
  state.counters["bytes_per_value"] = heap / kCount;
}

BENCHMARK(BM_Memcpy1MiB);
BENCHMARK(BM_DecodeBinary1MiB);
BENCHMARK(BM_DecodeAscii1MiB);
BENCHMARK(BM_DecodeU4List100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeU1Million)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
