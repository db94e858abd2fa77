#pragma once
// Starting the in-process StreamQuery test server and waiting for what it receives.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fake_query_service.hpp"

namespace vorn::grpcclient::testing {

struct RunningServer {
  std::unique_ptr<fakequery::FakeQueryServer> server;
  std::string endpoint;  // "127.0.0.1:<port>"
  int port = 0;
};

inline RunningServer StartFake(fakequery::Options options) {
  RunningServer r;
  r.server = std::make_unique<fakequery::FakeQueryServer>(std::move(options));
  auto port = r.server->Start("127.0.0.1", 0);
  EXPECT_TRUE(port.has_value()) << (port ? "" : port.error().Text());
  r.port = port.value_or(0);
  r.endpoint = "127.0.0.1:" + std::to_string(r.port);
  return r;
}

inline fakequery::Options Answering(fakequery::Action action, std::string reply = "ok") {
  fakequery::Options o;
  o.fallback.action = action;
  o.fallback.reply = std::move(reply);
  return o;
}

// An endpoint on which nothing listens: a port the kernel handed out and that was closed again.
inline std::string UnusedEndpoint() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

// Waits (up to a minute) until the server has received at least n requests.
inline bool WaitForReceived(const fakequery::FakeQueryServer& server, std::size_t n) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (server.received().size() < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace vorn::grpcclient::testing
