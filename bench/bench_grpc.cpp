// Command-service requests against the test command service (in this process, answering every
// request): one SendStream round trip on an open stream, one request on a fresh stream of a kept
// connection, and one SyncSend with its fresh connection. A raw TCP round trip of the same size over
// loopback is the reference, measured in the same run; the summary gives each time as a multiple of
// it.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/client_context.h>

#include "base/value.hpp"
#include "helper/grpcclient/client.hpp"
#include "helper/grpcclient/endpoint.hpp"
#include "helper/grpcclient/sync_send.hpp"
#include "fake_query_service.hpp"
#include "query/query.grpc.pb.h"
#include "ratio_reporter.hpp"

namespace {

constexpr const char* kKey = "get";
constexpr const char* kMessage = "get group message";

// The test command service, answering "ok" to every request.
struct Server {
  vorn::fakequery::FakeQueryServer fake{vorn::fakequery::Options{}};
  std::string endpoint;

  Server() {
    auto port = fake.Start("127.0.0.1", 0);
    if (!port) std::abort();
    endpoint = "127.0.0.1:" + std::to_string(*port);
  }
};

Server& TheServer() {
  static Server s;
  return s;
}

void BM_SendStreamOnOpenStream(benchmark::State& state) {
  auto channel = vorn::grpcclient::Dial(TheServer().endpoint);
  auto stub = query::StreamQuery::NewStub(channel);
  grpc::ClientContext context;
  auto stream = stub->SendStream(&context);
  query::StreamRequest request;
  request.set_key(kKey);
  request.set_message(kMessage);
  query::StreamResponse response;
  for (auto _ : state) {
    if (!stream->Write(request) || !stream->Read(&response)) {
      state.SkipWithError("stream failed");
      break;
    }
    benchmark::DoNotOptimize(response.message().data());
  }
  stream->WritesDone();
  stream->Finish();
}
BENCHMARK(BM_SendStreamOnOpenStream)->UseRealTime();

void BM_SendSingleMsgKeptConnection(benchmark::State& state) {
  auto client = vorn::grpcclient::New(TheServer().endpoint);
  for (auto _ : state) {
    auto r = client->SendSingleMsg(kKey, kMessage);
    if (!r) {
      state.SkipWithError(r.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->value.data());
  }
}
BENCHMARK(BM_SendSingleMsgKeptConnection)->UseRealTime();

void BM_SyncSendFreshConnection(benchmark::State& state) {
  const vorn::base::Value message(kMessage);
  for (auto _ : state) {
    auto r = vorn::grpcclient::SyncSend(TheServer().endpoint, kKey, message);
    if (!r.ok()) {
      state.SkipWithError(r.status.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(r.reply.value.data());
  }
}
BENCHMARK(BM_SyncSendFreshConnection)->UseRealTime();

// Reference: a blocking TCP echo of a request-sized message over loopback.
void BM_RawTcpRoundTrip(benchmark::State& state) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  ::listen(listener, 1);
  std::thread echo([listener] {
    int peer = ::accept(listener, nullptr, nullptr);
    int on = 1;
    ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    char buf[256];
    for (;;) {
      ssize_t n = ::recv(peer, buf, sizeof buf, 0);
      if (n <= 0 || ::send(peer, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::close(peer);
  });
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
  const std::string payload = std::string(kKey) + std::string(kMessage);
  char buf[256];
  for (auto _ : state) {
    ::send(fd, payload.data(), payload.size(), MSG_NOSIGNAL);
    std::size_t got = 0;
    while (got < payload.size()) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  echo.join();
  ::close(listener);
}
BENCHMARK(BM_RawTcpRoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  vorn::bench::RatioReporter reporter(/*realTime=*/true);
  if (!vorn::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  // Every run here is timed in real time, which its name carries.
  const std::string reference = "BM_RawTcpRoundTrip";
  for (const std::string name : {"BM_SendStreamOnOpenStream", "BM_SendSingleMsgKeptConnection", "BM_SyncSendFreshConnection"}) {
    if (const auto multiple = reporter.Ratio(name + "/real_time", reference + "/real_time")) {
      std::printf("%-32s %8.1fx the time of %s\n", name.c_str(), *multiple, reference.c_str());
    }
  }
  std::fflush(stdout);
  return 0;
}
