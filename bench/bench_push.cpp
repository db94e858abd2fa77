// Push and change detection of a generated project (50 ".msg" files of 2,000 lines, 200 ".js" files
// of 10 KB) against a plain copy of the same files with `cp -r`, in the same run. Prints the ratio of
// each to the copy.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "helper/logger/logger.hpp"
#include "median_reporter.hpp"
#include "packagemanager/change_detection.hpp"
#include "packagemanager/push_procedure.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorn;

// Builds one project tree in a temporary folder and times three things on it: a recursive copy, a
// change scan and a push. The scan and the push work against a store that already holds the
// project, so both go through EnsurePushed before their loops. Afterwards main divides their
// medians by that of the copy.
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
        // Binary mode keeps the CRLF as written. For f = 3 and l = 12 the line starts with
        // POINT_03_0012 and carries the value 84.
        out << fmt::format("POINT_{:02d}_{:04d}    U4    {}    property:unit=mm scale=1\r\n", f, l, l * 7);
      }
    }
    std::string js;
    while (js.size() < kJsBytes) js += fmt::format("  var v{} = compute({}, \"text\");\n", js.size(), js.size());
    // The loop overshoots, so the text is cut to 10,239 bytes, perhaps within a statement, and the
    // newline brings it to exactly 10,240.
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

// The static initializer pushes once per process, whichever benchmark comes first under random
// interleaving, and outside the timed loops.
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
    // With the target still there, cp would copy into it as copy/proj, so it is removed before
    // each round, off the clock.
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
    // Nothing changed since the push, so the list must be empty; this times the scan that finds no
    // difference.
    if (!changes || !changes->empty()) std::abort();
  }
}

// Times a repeated push of unchanged files, not a first push into an empty store.
void BM_Push(benchmark::State& state) {
  EnsurePushed();
  for (auto _ : state) {
    if (!packagemanager::PushRepository(TheProject().folder().string(), "line1", TheProject().store())) std::abort();
  }
}

BENCHMARK(BM_CopyTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectChanges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Push)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  vorn::bench::InitializeRepeated(argc, argv);
  (void)TheProject();
  vorn::bench::MedianReporter recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  std::cout.flush();
  const double copy = recorder.Median("BM_CopyTree");
  for (const char* ours : {"BM_DetectChanges", "BM_Push"}) {
    const double o = recorder.Median(ours);
    // Median gives 0 for a benchmark that did not run, for example one filtered out on the command
    // line; its ratio is left out.
    if (o <= 0 || copy <= 0) continue;
    fmt::print("ratio {} / BM_CopyTree (cp -r): {:.2f}\n", ours, o / copy);
  }
  std::fflush(stdout);
  benchmark::Shutdown();
  return 0;
}
