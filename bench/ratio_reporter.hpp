#pragma once
// A console reporter that keeps the time per iteration of every run (CPU time, or real time for
// programs whose runs wait or use several threads), so a benchmark program can print its ratios to
// the references measured in the same run once all runs are done.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace vorn::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(bool realTime = false) : realTime_(realTime) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) times_[r.benchmark_name()] = realTime_ ? r.GetAdjustedRealTime() : r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }

  // "<name> / <reference> <ratio>x  (target within <target>x: yes|no)", without the target part when
  // `target` is 0 or less; nothing when either run is missing.
  void PrintRatio(const std::string& name, const std::string& reference, double target = 0) const {
    const auto a = times_.find(name);
    const auto b = times_.find(reference);
    if (a == times_.end() || b == times_.end() || b->second <= 0) return;
    const double ratio = a->second / b->second;
    if (target > 0) {
      std::printf("%-22s / %-21s %6.2fx  (target within %gx: %s)\n", name.c_str(), reference.c_str(), ratio, target,
                  ratio <= target ? "yes" : "no");
    } else {
      std::printf("%-22s / %-21s %6.2fx\n", name.c_str(), reference.c_str(), ratio);
    }
  }

 private:
  bool realTime_;
  std::map<std::string, double> times_;
};

}  // namespace vorn::bench
