#pragma once
// A console reporter that keeps the time per iteration of every run (CPU time, or real time for
// programs whose runs wait or use several threads) and the counters of every run, so a benchmark
// program can print its ratios to the references measured in the same run once all runs are done.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn::bench {

// The widths of the name, reference and ratio columns of RatioReporter::PrintRatio.
struct RatioColumns {
  int name = 22;
  int reference = 21;
  int ratio = 6;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(bool realTime = false, RatioColumns columns = {}) : realTime_(realTime), columns_(columns) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) times_[r.benchmark_name()] = realTime_ ? r.GetAdjustedRealTime() : r.GetAdjustedCPUTime();
      for (const auto& [key, counter] : r.counters) counters_[r.benchmark_name()][key] = counter;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The time of `name` over the time of `reference`; nothing when either run is missing.
  std::optional<double> Ratio(const std::string& name, const std::string& reference) const {
    const auto a = times_.find(name);
    const auto b = times_.find(reference);
    if (a == times_.end() || b == times_.end() || b->second <= 0) return std::nullopt;
    return a->second / b->second;
  }

  // The value of counter `key` of the run `name` (the last one reported), 0 when there is none.
  double Counter(const std::string& name, const std::string& key) const {
    const auto run = counters_.find(name);
    if (run == counters_.end()) return 0;
    const auto c = run->second.find(key);
    return c == run->second.end() ? 0.0 : c->second;
  }

  // "<name> / <reference> <ratio>x  (target within <target>x: yes|no)", without the target part when
  // `target` is 0 or less; nothing when either run is missing.
  void PrintRatio(const std::string& name, const std::string& reference, double target = 0) const {
    const auto ratio = Ratio(name, reference);
    if (!ratio) return;
    if (target > 0) {
      std::printf("%-*s / %-*s %*.2fx  (target within %gx: %s)\n", columns_.name, name.c_str(), columns_.reference,
                  reference.c_str(), columns_.ratio, *ratio, target, *ratio <= target ? "yes" : "no");
    } else {
      std::printf("%-*s / %-*s %*.2fx\n", columns_.name, name.c_str(), columns_.reference, reference.c_str(),
                  columns_.ratio, *ratio);
    }
  }

 private:
  bool realTime_;
  RatioColumns columns_;
  std::map<std::string, double> times_;
  std::map<std::string, std::map<std::string, double>> counters_;
};

// Reads the command line, refusing arguments the library does not know, and runs the selected
// benchmarks into `reporter`. False when an argument was refused (the program then ends with 1).
inline bool RunBenchmarks(int argc, char** argv, benchmark::BenchmarkReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return true;
}

}  // namespace vorn::bench
