// Writing item trees as text: the compact SML of a 1 MiB binary item and the item JSON of a list of
// 10,000 U4 items, each against a memcpy of as many bytes as the text has, measured in the same run
// (the counter x_memcpy is the text's time over the copy's time).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "helper/hsms/secsdata/item_json.hpp"
#include "helper/hsms/secsdata/sml.hpp"

namespace {

using namespace vorn::secsdata;

constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kListSize = 10000;

SecsItem BinaryMiB() {
  Bytes bytes(kMiB);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  return Binary(std::move(bytes));
}

SecsItem U4List() {
  SecsItems items;
  items.reserve(kListSize);
  for (std::size_t i = 0; i < kListSize; ++i) items.push_back(U4(static_cast<std::uint32_t>(i * 40503u)));
  return List(std::move(items));
}

// Seconds per memcpy of `n` bytes into a fresh buffer, the reference of this run.
double MemcpySeconds(std::size_t n) {
  std::vector<char> from(n, 'x');
  constexpr int kRounds = 100;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    std::string to(n, '\0');
    std::memcpy(to.data(), from.data(), n);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
}

template <class Write>
void WriteWithReference(benchmark::State& state, const SecsItem& item, Write write) {
  std::size_t size = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::string text = write(item);
    size = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  const double perWrite =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / state.iterations();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["text_bytes"] = static_cast<double>(size);
  state.counters["x_memcpy"] = perWrite / MemcpySeconds(size);
}

void BM_SmlCompactBinary1MiB(benchmark::State& state) {
  const SecsItem item = BinaryMiB();
  WriteWithReference(state, item, [](const SecsItem& i) { return ConvertToSMLStringCompact(i); });
}

void BM_JsonU4List10k(benchmark::State& state) {
  const SecsItem item = U4List();
  WriteWithReference(state, item, [](const SecsItem& i) {
    auto json = ConvertToJSONString(i);
    return json ? std::move(*json) : std::string();
  });
}

void BM_MemcpySmlSize(benchmark::State& state) {
  const std::size_t n = ConvertToSMLStringCompact(BinaryMiB()).size();
  std::vector<char> from(n, 'x');
  for (auto _ : state) {
    std::string to(n, '\0');
    std::memcpy(to.data(), from.data(), n);
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

BENCHMARK(BM_MemcpySmlSize)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmlCompactBinary1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JsonU4List10k)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
