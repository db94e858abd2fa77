// Float texts against plain std::to_chars of the same values, measured in the same run. The
// shortest general form and the JSON number text use to_chars as their digit source; the target is
// to stay within 3 times its cost.

#include <benchmark/benchmark.h>

#include <charconv>
#include <string>
#include <vector>

#include "base/number_text.hpp"
#include "ratio_reporter.hpp"

namespace {

// Times three float formatters over one fixed set of doubles, each against a std::to_chars loop
// over the same values. FormatFloat and FormatJsonFloat share the double reference, while
// FormatFloat32 has one that works on floats. The set mixes fractions, whole numbers and extremes
// such as 1e300 and 5e-324.
const std::vector<double>& Values() {
  static const std::vector<double> v = {0.1,     0.30000000000000004, 1.5,     23,       100000,  123456,
                                        1e6,     1.234567e6,          1.2345678e7, 1e20, 1e21,    1e-5,
                                        1e-7,    3.14159265358979,    -0.5,    33.333333333333336, 1e300, 5e-324,
                                        65535.5, 4294967295,          -9.223372036854776e18, 0.000123, 7, -1};
  return v;
}

void BM_ToChars(benchmark::State& state) {
  char buf[64];
  for (auto _ : state) {
    for (double v : Values()) {
      // The shortest text of a double takes at most 24 characters, so 64 bytes suffice and the
      // error code is not read.
      const auto r = std::to_chars(buf, buf + sizeof buf, v);
      benchmark::DoNotOptimize(r.ptr);
      benchmark::ClobberMemory();
    }
  }
  // One iteration formats all 24 values, so the item rate is per value but the iteration time is
  // per pass.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Values().size()));
}
BENCHMARK(BM_ToChars);

void BM_FormatFloat(benchmark::State& state) {
  for (auto _ : state) {
    for (double v : Values()) {
      std::string s = vorn::base::FormatFloat(v);
      benchmark::DoNotOptimize(s.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Values().size()));
}
BENCHMARK(BM_FormatFloat);

void BM_FormatJsonFloat(benchmark::State& state) {
  for (auto _ : state) {
    for (double v : Values()) {
      auto s = vorn::base::FormatJsonFloat(v);
      // The result is dereferenced unchecked, so Values must stay finite: JSON has no number for
      // infinity or NaN.
      benchmark::DoNotOptimize(s->data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Values().size()));
}
BENCHMARK(BM_FormatJsonFloat);

void BM_ToChars32(benchmark::State& state) {
  char buf[64];
  for (auto _ : state) {
    for (double v : Values()) {
      // 1e300 lies beyond the float range and is replaced by 1, while 5e-324 passes the test and
      // becomes 0.
      const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(v < 3e38 && v > -3e38 ? v : 1));
      benchmark::DoNotOptimize(r.ptr);
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Values().size()));
}
BENCHMARK(BM_ToChars32);

void BM_FormatFloat32(benchmark::State& state) {
  for (auto _ : state) {
    for (double v : Values()) {
      // The same substitution as in BM_ToChars32, so both sides format identical floats.
      std::string s = vorn::base::FormatFloat32(static_cast<float>(v < 3e38 && v > -3e38 ? v : 1));
      benchmark::DoNotOptimize(s.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Values().size()));
}
BENCHMARK(BM_FormatFloat32);

}  // namespace

int main(int argc, char** argv) {
  vorn::bench::RatioReporter reporter;
  if (!vorn::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  reporter.PrintRatio("BM_FormatFloat", "BM_ToChars", 3.0);
  reporter.PrintRatio("BM_FormatJsonFloat", "BM_ToChars", 3.0);
  // Floats need fewer digits, 33.333332 instead of 33.333333333333336, hence their own reference.
  reporter.PrintRatio("BM_FormatFloat32", "BM_ToChars32", 3.0);
  return 0;
}
