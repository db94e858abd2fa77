// The host side's SendMessage: S1F1/S1F2 round trips of an online ActiveClient against the equipment
// side on loopback (default responders, engine log file on), one at a time and with 8 callers at
// once, with the host log to a file and without. The reference in the same run: a raw socket that
// writes the same 14-byte S1F1 frames to the same kind of equipment and reads each S1F2 back. The
// summary gives the time per round trip of ours relative to the raw socket.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "equipment.hpp"
#include "helper/hsms/active_client.hpp"
#include "ratio_reporter.hpp"
#include "socket_io.hpp"

namespace {

using namespace vorn;

// An online host client; `fileLog` writes the host log to a file, else it is discarded.
class Host {
 public:
  Host(int port, bool fileLog) : folder_(bench::LogFolder("host-host")) {
    auto config = std::make_shared<defined::GemConfig>();
    config->Listen = "127.0.0.1:" + std::to_string(port);
    client_ = hsms::NewActiveClient(config, fileLog ? bench::FileLog(folder_) : hsms::EngineLogger::Discard());
    if (!client_->Connect() || !client_->SelectRequest() || !client_->EstablishCommunications()) std::abort();
  }
  ~Host() {
    client_.reset();
    std::filesystem::remove_all(folder_);
  }
  bool RoundTrip() {
    auto reply = client_->SendMessage(1, 1, nullptr, true);
    if (!reply) std::fprintf(stderr, "SendMessage: %s\n", reply.error().Text().c_str());
    return reply && reply->size() >= 10 && (*reply)[3] == 2;
  }

 private:
  std::filesystem::path folder_;
  std::shared_ptr<hsms::ActiveClient> client_;
};

// The reference: a selected raw socket that writes S1F1 and reads the whole S1F2 frame back.
class RawHost {
 public:
  explicit RawHost(int port) {
    fd_ = bench::ConnectLoopback(port);
    if (fd_ < 0) std::abort();
    const std::uint8_t select[14] = {0, 0, 0, 10, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1};
    std::uint8_t rsp[14];
    if (!bench::SendAll(fd_, select, sizeof select) || !bench::RecvAll(fd_, rsp, sizeof rsp)) std::abort();
  }
  ~RawHost() { ::close(fd_); }
  bool RoundTrip() {
    ++next_;
    const std::array<std::uint8_t, 14> request = {0, 0, 0, 10, 0, 0, 0x81, 1, 0, 0,
                                                  std::uint8_t(next_ >> 24), std::uint8_t(next_ >> 16),
                                                  std::uint8_t(next_ >> 8), std::uint8_t(next_)};
    if (!bench::SendAll(fd_, request.data(), request.size())) return false;
    std::uint8_t length[4];
    if (!bench::RecvAll(fd_, length, 4)) return false;
    const std::uint32_t n = bench::BigEndian32(length);
    reply_.resize(n);
    return bench::RecvAll(fd_, reply_.data(), n) && n >= 10 && reply_[3] == 2;
  }

 private:
  int fd_ = -1;
  std::uint32_t next_ = 1;
  std::vector<std::uint8_t> reply_;
};

bench::Equipment& SharedEquipment() {
  static bench::Equipment equipment("host-equipment", 4);
  return equipment;
}

void BM_RawHostS1F1(benchmark::State& state) {
  RawHost raw(SharedEquipment().Port());
  for (auto _ : state) {
    if (!raw.RoundTrip()) {
      state.SkipWithError("raw round trip failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawHostS1F1)->UseRealTime()->MinTime(2.0);

// Arg: 1 with the host log file, 0 without.
void BM_SendMessage(benchmark::State& state) {
  Host host(SharedEquipment().Port(), state.range(0) != 0);
  for (auto _ : state) {
    if (!host.RoundTrip()) {
      state.SkipWithError("SendMessage failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendMessage)->Arg(0)->Arg(1)->UseRealTime()->MinTime(2.0);

// Several callers share one client: their transactions wait side by side, each for its own reply.
void BM_SendMessageShared(benchmark::State& state) {
  static std::unique_ptr<Host> host;
  if (state.thread_index() == 0) host = std::make_unique<Host>(SharedEquipment().Port(), true);
  for (auto _ : state) {
    if (!host->RoundTrip()) {
      state.SkipWithError("SendMessage failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) host.reset();
}
BENCHMARK(BM_SendMessageShared)->Threads(8)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  vorn::bench::RatioReporter reporter(/*realTime=*/true);
  if (!vorn::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  // Time per round trip relative to the raw socket against the same equipment.
  const std::string raw = "BM_RawHostS1F1/min_time:2.000/real_time";
  reporter.PrintRatio("BM_SendMessage/0/min_time:2.000/real_time", raw);
  reporter.PrintRatio("BM_SendMessage/1/min_time:2.000/real_time", raw, 2.0);
  reporter.PrintRatio("BM_SendMessageShared/min_time:2.000/real_time/threads:8", raw);
  return 0;
}
