#pragma once
// For programs that compare pairs of benchmarks over several interleaved repetitions: the command
// line gains the repetitions unless it names them, and a console reporter keeps the median time per
// iteration (real time) of each benchmark and the median of a counter over its repetitions.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::bench {

// Initializes the library; unless the command line names its own repetitions, each benchmark runs
// in 5 repetitions interleaved at random with the others, so both sides of a pair meet the same
// machine state.
inline void InitializeRepeated(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  bool given = false;
  for (int i = 1; i < argc; ++i) given = given || std::string_view(argv[i]).starts_with("--benchmark_repetitions");
  if (!given) {
    args.push_back(repetitions.data());
    args.push_back(interleave.data());
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
}

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      // Runs of one function with different arguments are told apart by them: "BM_Link/16".
      const std::string name =
          r.run_name.args.empty() ? r.run_name.function_name : r.run_name.function_name + "/" + r.run_name.args;
      if (r.run_type == Run::RT_Iteration) {
        times_[name].push_back(r.GetAdjustedRealTime());
        for (const auto& [key, counter] : r.counters) counters_[name][key].push_back(counter);
      }
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") medians_[name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The median time per iteration of the benchmark `name` (its function's name, with "/<arguments>"
  // when it has any), 0 when it did not run.
  double Median(const std::string& name) {
    if (auto m = medians_.find(name); m != medians_.end()) return m->second;
    return MedianOf(times_[name]);
  }

  // The median of counter `key` over the runs of `name`, 0 when there is none.
  double MedianCounter(const std::string& name, const std::string& key) { return MedianOf(counters_[name][key]); }

 private:
  static double MedianOf(std::vector<double>& values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }

  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, std::map<std::string, std::vector<double>>> counters_;
  std::map<std::string, double> medians_;
};

}  // namespace vorn::bench
