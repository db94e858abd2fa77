// One application-log info entry with two fields against a plain write(2) of the same line to a file
// opened with O_APPEND, measured in the same run with 1 and 8 threads (time per entry). Also counts
// heap allocations per entry and the growth of the resident set over a million entries. The target
// is at most 2 times the plain write single-threaded.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "helper/logger/logger.hpp"
#include "helper/logger/rotating_file.hpp"
#include "ratio_reporter.hpp"

namespace {

std::atomic<std::uint64_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace logger = vorn::logger;
using namespace std::chrono_literals;

constexpr std::string_view kMessage = "[RECV] S6F11 (Event Report Send)";

struct Setup {
  std::filesystem::path dir;
  std::shared_ptr<logger::VornLogger> log;
  std::string line;  // the bytes of one entry, for the reference
  int plainFd = -1;

  Setup() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    log = logger::New(1h, "bench", dir.string(), {});
    logger::active.Set(log);
    Entry();
    const std::string path = log->Logger().File()->CurrentPath();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    char buffer[4096];
    std::string all;
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, f)) all.append(buffer, n);
    std::fclose(f);
    const auto end = all.rfind('\n', all.size() - 2);
    line = all.substr(end + 1);
    plainFd = ::open((dir / "plain.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  ~Setup() {
    logger::active.Reset();
    ::close(plainFd);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  static void Entry() {
    const logger::Field fields[] = {{"sessionID", 1}, {"SystemBytes", std::string_view("0000A1B2")}};
    logger::active.Get()->Info(kMessage, fields);
  }
};

Setup& TheSetup() {
  static Setup s;
  return s;
}

// The structured entry as the Write functions produce it (current logger, two fields).
void BM_InfoTwoFields(benchmark::State& state) {
  TheSetup();
  for (auto _ : state) Setup::Entry();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InfoTwoFields)->Threads(1)->Threads(8)->UseRealTime();

// The public entry point with a field map of two texts.
void BM_WriteInfoFieldMap(benchmark::State& state) {
  TheSetup();
  const logger::FieldMap fields = {{"sessionID", "1"}, {"SystemBytes", "0000A1B2"}};
  for (auto _ : state) logger::WriteInfo(kMessage, fields);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteInfoFieldMap)->Threads(1)->Threads(8)->UseRealTime();

// Reference: one write(2) of the same line.
void BM_PlainWrite(benchmark::State& state) {
  const Setup& s = TheSetup();
  for (auto _ : state) {
    if (::write(s.plainFd, s.line.data(), s.line.size()) != static_cast<ssize_t>(s.line.size())) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainWrite)->Threads(1)->Threads(8)->UseRealTime();

long MaxRssKib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A million entries: allocations per entry and the growth of the peak resident set after warm-up.
void BM_MillionEntries(benchmark::State& state) {
  TheSetup();
  for (int i = 0; i < 10'000; ++i) Setup::Entry();
  for (auto _ : state) {
    const long rss = MaxRssKib();
    const auto before = allocations.load();
    for (int i = 0; i < 1'000'000; ++i) Setup::Entry();
    state.counters["allocs_per_entry"] = static_cast<double>(allocations.load() - before) / 1e6;
    state.counters["rss_growth_kib"] = static_cast<double>(MaxRssKib() - rss);
  }
}
BENCHMARK(BM_MillionEntries)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  vorn::bench::RatioReporter reporter(/*realTime=*/true);
  if (!vorn::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  reporter.PrintRatio("BM_InfoTwoFields/real_time/threads:1", "BM_PlainWrite/real_time/threads:1", 2);
  reporter.PrintRatio("BM_InfoTwoFields/real_time/threads:8", "BM_PlainWrite/real_time/threads:8", 0);
  reporter.PrintRatio("BM_WriteInfoFieldMap/real_time/threads:1", "BM_PlainWrite/real_time/threads:1", 0);
  reporter.PrintRatio("BM_WriteInfoFieldMap/real_time/threads:8", "BM_PlainWrite/real_time/threads:8", 0);
  return 0;
}
