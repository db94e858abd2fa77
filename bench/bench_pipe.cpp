// Pipe transactions against raw SEQPACKET calls: SendAndRecv of a 512-byte request against an echo
// peer, and the same request sent and its echo received with plain send/recv on a connection to the
// same peer, each on its own and in turns within one run. Prints the rate of ours relative to the raw
// pair; the target is at least 0.8.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "helper/pipe/client.hpp"
#include "median_reporter.hpp"
#include "platform/pipe/pipe_folder.hpp"
#include "platform/pipe/pipe_listener.hpp"

namespace {

using namespace vorn;

constexpr double kTarget = 0.8;
constexpr std::size_t kRequestSize = 512;
const char* kPipe = "benchecho";

// An echo peer in this process: one thread per connection sends every message back.
class EchoPeer {
 public:
  EchoPeer() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-bench-pipe-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir_ = tmpl;
    ::setenv("VORN_PIPE_DIR", dir_.c_str(), 1);
    auto path = pipe::PipeSocketPath(kPipe);
    if (!path) std::abort();
    path_ = *path;
    auto listener = pipe::PipeListener::Listen(path_);
    if (!listener) std::abort();
    listener_ = std::move(*listener);
    acceptor_ = std::thread([this] {
      for (;;) {
        auto client = listener_->Accept();
        if (!client) return;
        workers_.emplace_back([c = std::move(*client)]() mutable {
          std::vector<char> buffer(1 << 16);
          for (;;) {
            const ssize_t n = ::recv(c.Fd(), buffer.data(), buffer.size(), 0);
            if (n <= 0 || ::send(c.Fd(), buffer.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
          }
        });
      }
    });
  }
  ~EchoPeer() {
    listener_->Close();
    acceptor_.join();
    for (auto& w : workers_) w.detach();
    std::filesystem::remove_all(dir_);
  }
  const std::string& Path() const { return path_; }

 private:
  std::filesystem::path dir_;
  std::string path_;
  std::unique_ptr<pipe::PipeListener> listener_;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

EchoPeer& Peer() {
  static EchoPeer peer;
  return peer;
}

std::vector<std::uint8_t> Request() { return std::vector<std::uint8_t>(kRequestSize, 'r'); }

// A connection to the echo peer with plain calls.
class RawClient {
 public:
  RawClient() : fd_(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, Peer().Path().data(), Peer().Path().size());
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  }
  ~RawClient() { ::close(fd_); }
  void RoundTrip(const std::vector<std::uint8_t>& request) {
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) std::abort();
    const ssize_t n = ::recv(fd_, reply_.data(), reply_.size(), 0);
    if (n != static_cast<ssize_t>(request.size())) std::abort();
    benchmark::DoNotOptimize(reply_.data());
  }

 private:
  int fd_;
  std::vector<char> reply_ = std::vector<char>(1024);
};

void OurRoundTrip(const std::vector<std::uint8_t>& request) {
  auto reply = pipe::SendAndRecv(kPipe, std::span<const std::uint8_t>(request));
  if (!reply || reply->size() != request.size()) std::abort();
  benchmark::DoNotOptimize(reply->data());
}

void BM_RawSendRecv(benchmark::State& state) {
  RawClient raw;
  const auto request = Request();
  for (auto _ : state) raw.RoundTrip(request);
  state.SetItemsProcessed(state.iterations());
}

void BM_SendAndRecv(benchmark::State& state) {
  Peer();
  const auto request = Request();
  for (auto _ : state) OurRoundTrip(request);
  state.SetItemsProcessed(state.iterations());
}

// Both kinds of round trip in turns, each timed on its own, so that both meet the same machine
// state; the counters hold the mean time of each kind and the rate of ours relative to raw.
void BM_Paired(benchmark::State& state) {
  RawClient raw;
  const auto request = Request();
  using Clock = std::chrono::steady_clock;
  Clock::duration rawTime{};
  Clock::duration ourTime{};
  bool rawFirst = true;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (rawFirst) raw.RoundTrip(request); else OurRoundTrip(request);
    const auto t1 = Clock::now();
    if (rawFirst) OurRoundTrip(request); else raw.RoundTrip(request);
    const auto t2 = Clock::now();
    (rawFirst ? rawTime : ourTime) += t1 - t0;
    (rawFirst ? ourTime : rawTime) += t2 - t1;
    rawFirst = !rawFirst;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["raw_us"] = std::chrono::duration<double, std::micro>(rawTime).count() / n;
  state.counters["ours_us"] = std::chrono::duration<double, std::micro>(ourTime).count() / n;
  state.counters["rate"] = std::chrono::duration<double>(rawTime).count() / std::chrono::duration<double>(ourTime).count();
}

BENCHMARK(BM_RawSendRecv)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SendAndRecv)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Paired)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Both sides run interleaved over several repetitions and the medians are compared, so that both
  // meet the same machine state.
  vorn::bench::InitializeRepeated(argc, argv);
  vorn::bench::MedianReporter recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  int status = 0;
  std::cout.flush();
  const double ours = recorder.Median("BM_SendAndRecv");
  const double raw = recorder.Median("BM_RawSendRecv");
  if (ours > 0 && raw > 0) fmt::print("rate of the separate runs BM_SendAndRecv / BM_RawSendRecv: {:.2f}\n", raw / ours);
  // The paired runs decide: both kinds met the same moments of the machine.
  const double rate = recorder.MedianCounter("BM_Paired", "rate");
  if (rate > 0) {
    fmt::print("rate of SendAndRecv to raw send/recv, paired: {:.2f} (target >= {:.2f}){}\n", rate, kTarget,
               rate >= kTarget ? "" : "  UNDER TARGET");
    if (rate < kTarget) status = 1;
  }
  std::fflush(stdout);
  benchmark::Shutdown();
  return status;
}
