// Push and change detection of a generated project (50 ".msg" files of 2,000 lines, 200 ".js" files
// of 10 KB) against a plain copy of the same files with `cp -r`, in the same run. Prints the ratio of
// each to the copy.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "helper/logger/logger.hpp"
#include "packagemanager/change_detection.hpp"
#include "packagemanager/push_procedure.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorn;

constexpr int kMsgFiles = 50;
constexpr int kMsgLines = 2000;
constexpr int kJsFiles = 200;
constexpr std::size_t kJsBytes = 10 * 1024;

struct Project {
  Project() {
    std::string tmpl = (fs::temp_directory_path() / "vorn-bench-push-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    fs::create_directories(folder() / "app");
    std::ofstream(folder() / "app/boot.js") << "function boot() {}\n";
    std::ofstream(folder() / "line1.vorn.md") << "";
    for (int f = 0; f < kMsgFiles; ++f) {
      fs::create_directories(folder() / fmt::format("grp{:02d}", f));
      std::ofstream out(folder() / fmt::format("grp{:02d}/.msg", f), std::ios::binary);
      for (int l = 0; l < kMsgLines; ++l) {
        out << fmt::format("POINT_{:02d}_{:04d}    U4    {}    property:unit=mm scale=1\r\n", f, l, l * 7);
      }
    }
    std::string js;
    while (js.size() < kJsBytes) js += fmt::format("  var v{} = compute({}, \"text\");\n", js.size(), js.size());
    js.resize(kJsBytes - 1);
    js += '\n';
    for (int f = 0; f < kJsFiles; ++f) {
      std::ofstream(folder() / fmt::format("app/script{:03d}.js", f), std::ios::binary) << js;
    }
    fs::create_directories(dir / "data");
    // The logs of the push go to a file of the bench, not between the results.
    logger::active.Set(logger::New(std::chrono::hours(1), "bench", (dir / "logs").string(), {}));
  }
  ~Project() { fs::remove_all(dir); }
  fs::path folder() const { return dir / "proj"; }
  std::string store() const { return (dir / "data/.pd").string(); }
  fs::path dir;
};

Project& TheProject() {
  static Project project;
  return project;
}

void EnsurePushed() {
  static bool pushed = [] {
    if (!packagemanager::PushRepository(TheProject().folder().string(), "line1", TheProject().store())) std::abort();
    return true;
  }();
  (void)pushed;
}

void BM_CopyTree(benchmark::State& state) {
  const fs::path to = TheProject().dir / "copy";
  const std::string command = fmt::format("cp -r '{}' '{}'", TheProject().folder().string(), to.string());
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(to);
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) std::abort();
  }
}

void BM_DetectChanges(benchmark::State& state) {
  EnsurePushed();
  for (auto _ : state) {
    auto changes = packagemanager::DetectChanges(TheProject().folder().string(), TheProject().store(),
                                                 packagemanager::PushEndings());
    if (!changes || !changes->empty()) std::abort();
  }
}

void BM_Push(benchmark::State& state) {
  EnsurePushed();
  for (auto _ : state) {
    if (!packagemanager::PushRepository(TheProject().folder().string(), "line1", TheProject().store())) std::abort();
  }
}

BENCHMARK(BM_CopyTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectChanges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Push)->Unit(benchmark::kMillisecond);

// Keeps the median time per iteration of each benchmark for the ratios.
class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Iteration) times[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        medians[r.run_name.function_name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Median(const std::string& name) {
    if (auto m = medians.find(name); m != medians.end()) return m->second;
    auto& t = times[name];
    if (t.empty()) return 0;
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
  }
  std::map<std::string, std::vector<double>> times;
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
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
  (void)TheProject();
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  std::cout.flush();
  const double copy = recorder.Median("BM_CopyTree");
  for (const char* ours : {"BM_DetectChanges", "BM_Push"}) {
    const double o = recorder.Median(ours);
    if (o <= 0 || copy <= 0) continue;
    fmt::print("ratio {} / BM_CopyTree (cp -r): {:.2f}\n", ours, o / copy);
  }
  std::fflush(stdout);
  benchmark::Shutdown();
  return 0;
}
