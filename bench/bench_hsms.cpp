// S1F1/S1F2 round trips on one loopback link against the equipment side (default responders, engine
// log file on), one at a time and with 16 in flight, against a raw-socket ping-pong of the same frames
// in the same run (a thread that reads each 14-byte S1F1 and writes the 16-byte S1F2 back). Each
// result carries the round trips per second and the latency percentiles; the summary gives the ratios.
// The million-message run reports how much the process grew.

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "equipment.hpp"
#include "median_reporter.hpp"
#include "socket_io.hpp"

namespace {

using namespace vorn::bench;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kRequestSize = 14;  // S1F1 W, no body
constexpr std::size_t kReplySize = 16;    // S1F2, L,0

std::array<std::uint8_t, kRequestSize> Request(std::uint32_t systemBytes) {
  return {0, 0, 0, 10, 0, 0, 0x81, 1, 0, 0, std::uint8_t(systemBytes >> 24), std::uint8_t(systemBytes >> 16),
          std::uint8_t(systemBytes >> 8), std::uint8_t(systemBytes)};
}

// The reference: reads whole S1F1 frames and writes the S1F2 of each back, nothing else.
class RawPingPong {
 public:
  RawPingPong() {
    listener_ = ListenLoopback(&port_);
    thread_ = std::thread([this] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::uint8_t in[kRequestSize];
      std::uint8_t out[kReplySize] = {0, 0, 0, 12, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 1, 0};
      while (RecvAll(fd, in, sizeof in)) {
        std::memcpy(out + 10, in + 10, 4);
        if (!SendAll(fd, out, sizeof out)) break;
      }
      ::close(fd);
    });
  }
  ~RawPingPong() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  int Port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// One host link that keeps `inFlight` S1F1 requests outstanding. Replies are read as they come
// (several per read when several are there) and the window is refilled with one write right after
// each read, before the replies are counted, so the far end always has the window's requests to work
// on. Without `keepLatencies` no per-reply record is kept, so the link itself does not grow.
class Link {
 public:
  Link(int port, bool select, std::size_t inFlight, bool keepLatencies = true)
      : inFlight_(inFlight), keepLatencies_(keepLatencies), sent_(1 << 16), buffer_(1 << 16) {
    fd_ = ConnectLoopback(port);
    if (select) {
      const std::uint8_t req[14] = {0, 0, 0, 10, 0xFF, 0xFF, 0, 0, 0, 1, 0, 0, 0, 0};
      std::uint8_t rsp[14];
      SendAll(fd_, req, sizeof req);
      RecvAll(fd_, rsp, sizeof rsp);
    }
  }
  ~Link() { ::close(fd_); }

  // Completes one round trip: takes a reply already read, else reads and refills the window.
  bool Step() {
    while (ready_ == 0) {
      if (!Refill() || !ReadReplies() || !Refill()) return false;
    }
    --ready_;
    return true;
  }
  // Takes the replies of every request still outstanding.
  bool Drain() {
    while (outstanding_ > 0) {
      if (!ReadReplies()) return false;
    }
    ready_ = 0;
    return true;
  }
  std::vector<double>& LatenciesUs() { return latencies_; }

 private:
  bool Refill() {
    std::vector<std::uint8_t> batch;
    const auto now = Clock::now();
    while (outstanding_ < inFlight_) {
      const auto request = Request(++next_);
      sent_[next_ & 0xFFFF] = now;
      batch.insert(batch.end(), request.begin(), request.end());
      ++outstanding_;
    }
    return batch.empty() || SendAll(fd_, batch.data(), batch.size());
  }
  bool ReadReplies() {
    const ssize_t r = ::recv(fd_, buffer_.data() + have_, buffer_.size() - have_, 0);
    if (r <= 0) return false;
    have_ += static_cast<std::size_t>(r);
    const auto now = Clock::now();
    std::size_t at = 0;
    while (have_ - at >= kReplySize) {
      const std::uint8_t* reply = buffer_.data() + at;
      const std::uint32_t sb = BigEndian32(reply + 10);
      if (keepLatencies_) {
        latencies_.push_back(std::chrono::duration<double, std::micro>(now - sent_[sb & 0xFFFF]).count());
      }
      --outstanding_;
      ++ready_;
      at += kReplySize;
    }
    std::memmove(buffer_.data(), buffer_.data() + at, have_ - at);
    have_ -= at;
    return true;
  }

  int fd_ = -1;
  std::size_t inFlight_;
  bool keepLatencies_;
  std::size_t outstanding_ = 0;
  std::size_t ready_ = 0;
  std::uint32_t next_ = 0;
  std::vector<Clock::time_point> sent_;
  std::vector<std::uint8_t> buffer_;
  std::size_t have_ = 0;
  std::vector<double> latencies_;
};

void Report(benchmark::State& state, Link& link) {
  state.SetItemsProcessed(state.iterations());
  auto& l = link.LatenciesUs();
  if (l.empty()) return;
  std::sort(l.begin(), l.end());
  auto at = [&](double q) { return l[std::min(l.size() - 1, static_cast<std::size_t>(q * l.size()))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p90_us"] = at(0.90);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = l.back();
}

void RunLink(benchmark::State& state, int port, bool select) {
  Link link(port, select, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    if (!link.Step()) {
      state.SkipWithError("link failed");
      break;
    }
  }
  link.Drain();
  Report(state, link);
}

void BM_RawPingPong(benchmark::State& state) {
  RawPingPong raw;
  RunLink(state, raw.Port(), false);
}
BENCHMARK(BM_RawPingPong)->Arg(1)->Arg(16)->UseRealTime()->MinTime(1.0);

void BM_EquipmentS1F1(benchmark::State& state) {
  Equipment equipment("hsms");
  RunLink(state, equipment.Port(), true);
}
BENCHMARK(BM_EquipmentS1F1)->Arg(1)->Arg(16)->UseRealTime()->MinTime(1.0);

long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// A million messages on one link: the growth of the resident set from the first 100,000 to the end.
// The host end keeps no per-reply record here, so the growth is the equipment side's.
void BM_MillionMessages(benchmark::State& state) {
  Equipment equipment("hsms");
  for (auto _ : state) {
    Link link(equipment.Port(), true, 16, false);
    long after100k = 0;
    for (int i = 0; i < 1'000'000; ++i) {
      if (!link.Step()) {
        state.SkipWithError("link failed");
        return;
      }
      if (i == 100'000) after100k = ResidentKb();
    }
    link.Drain();
    state.counters["rss_growth_kb"] = static_cast<double>(ResidentKb() - after100k);
  }
  state.SetItemsProcessed(1'000'000);
}
BENCHMARK(BM_MillionMessages)->Iterations(1)->Repetitions(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The rates are medians over interleaved repetitions: this machine's loopback varies from run to run.
  vorn::bench::InitializeRepeated(argc, argv);
  vorn::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto rate = [&](const std::string& name) { return reporter.MedianCounter(name, "items_per_second"); };
  const double raw1 = rate("BM_RawPingPong/1");
  const double eq1 = rate("BM_EquipmentS1F1/1");
  const double raw16 = rate("BM_RawPingPong/16");
  const double eq16 = rate("BM_EquipmentS1F1/16");
  if (raw1 > 0 && eq1 > 0) {
    std::printf("equipment / raw ping-pong, one at a time: %8.0f / %8.0f round trips/s = %.2fx (target 0.70x: %s)\n",
                eq1, raw1, eq1 / raw1, eq1 / raw1 >= 0.7 ? "yes" : "no");
  }
  if (raw16 > 0 && eq16 > 0) {
    std::printf("equipment / raw ping-pong, 16 in flight:  %8.0f / %8.0f round trips/s = %.2fx (target 100000/s: %s)\n",
                eq16, raw16, eq16 / raw16, eq16 >= 100000 ? "yes" : "no");
  }
  return 0;
}
