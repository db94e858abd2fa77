// Encoding SECS-II items from plain values against a memcpy of the same number of bytes, measured in
// the same run: a 1 MiB binary item (target: within 2 times the copy) and a list of 10,000 values.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "helper/hsms/message/encoder.hpp"
#include "ratio_reporter.hpp"

namespace {

using vorn::message::SerializeToSECS2;
using vorn::secsdata::PlainList;
using vorn::secsdata::PlainValue;

constexpr std::size_t kMiB = 1 << 20;

const PlainValue& Binary() {
  static const PlainValue v(vorn::secsdata::Bytes(kMiB, 0x5A));
  return v;
}

// Ten thousand values of the kinds a report carries.
const PlainValue& List() {
  static const PlainValue v = [] {
    PlainList items;
    items.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
      switch (i % 4) {
        case 0: items.emplace_back(static_cast<std::uint32_t>(i)); break;
        case 1: items.emplace_back("LOT-" + std::to_string(i)); break;
        case 2: items.emplace_back(static_cast<std::uint16_t>(i)); break;
        default: items.emplace_back(static_cast<double>(i) / 3); break;
      }
    }
    return PlainValue(std::move(items));
  }();
  return v;
}

std::size_t EncodedSize(const PlainValue& v) { return SerializeToSECS2(v)->size(); }

void Encode(benchmark::State& state, const PlainValue& v) {
  std::size_t n = 0;
  for (auto _ : state) {
    auto bytes = SerializeToSECS2(v);
    n = bytes->size();
    benchmark::DoNotOptimize(bytes->data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// The reference: the same number of bytes copied into a reused buffer.
void Copy(benchmark::State& state, std::size_t n) {
  std::vector<std::uint8_t> from(n, 0x5A), to(n);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), n);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_EncodeBinary1MiB(benchmark::State& state) { Encode(state, Binary()); }
BENCHMARK(BM_EncodeBinary1MiB);
void BM_MemcpyBinary1MiB(benchmark::State& state) { Copy(state, EncodedSize(Binary())); }
BENCHMARK(BM_MemcpyBinary1MiB);
void BM_EncodeList10000(benchmark::State& state) { Encode(state, List()); }
BENCHMARK(BM_EncodeList10000);
void BM_MemcpyList10000(benchmark::State& state) { Copy(state, EncodedSize(List())); }
BENCHMARK(BM_MemcpyList10000);

}  // namespace

int main(int argc, char** argv) {
  vorn::bench::RatioReporter reporter(/*realTime=*/true, {.name = 20, .reference = 20, .ratio = 7});
  if (!vorn::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  reporter.PrintRatio("BM_EncodeBinary1MiB", "BM_MemcpyBinary1MiB", 2.0);
  reporter.PrintRatio("BM_EncodeList10000", "BM_MemcpyList10000", 0);
  return 0;
}
