#pragma once
// Helpers of the host-side tests: a listening equipment end whose frames a test scripts by hand, an
// equipment that answers the handshake by itself, SECS-II bodies, and a GEM configuration aimed at a
// local port.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "helper/hsms/defined/gem_config.hpp"
#include "link_test_support.hpp"

namespace vorn::hsms::testing {

// The fields of a frame read with its length field.
struct ReadHeader {
  std::uint16_t session = 0;
  std::uint8_t streamByte = 0;
  std::uint8_t function = 0;
  std::uint8_t pType = 0;
  std::uint8_t sType = 0;
  std::uint32_t systemBytes = 0;
  Bytes body;

  static ReadHeader Of(const Bytes& frame) {
    ReadHeader h;
    if (frame.size() < 14) return h;
    h.session = static_cast<std::uint16_t>((frame[4] << 8) | frame[5]);
    h.streamByte = frame[6];
    h.function = frame[7];
    h.pType = frame[8];
    h.sType = frame[9];
    h.systemBytes = vorn::testing::BigEndian32(std::span(frame).subspan(10, 4));
    h.body.assign(frame.begin() + 14, frame.end());
    return h;
  }
};

// A listener on 127.0.0.1 with a free port.
class Listener {
 public:
  explicit Listener(int backlog = 8) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = LoopbackAddress();
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, backlog), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { Close(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int port() const { return port_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // The next connection; an empty Host when none comes within `limit`.
  Host Accept(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const {
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(limit.count())) <= 0) return Host();
    return Host(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A listener whose accept queue is full: the system drops further connection requests, so a dial
// to it waits until its own time limit.
class FullListener {
 public:
  FullListener() : listener_(0) {
    for (int i = 0; i < 4; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      const sockaddr_in address = LoopbackAddress(listener_.port());
      (void)::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      parked_.emplace_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  int port() const { return listener_.port(); }
  // Ends the listener: a dial waiting for it is refused at its next request.
  void Close() {
    listener_.Close();
    parked_.clear();
  }

 private:
  Listener listener_;
  std::vector<Host> parked_;
};

// A port where nothing listens. A connection to it is closed from the listening end first, which
// leaves that end waiting out TIME_WAIT on the port: the system hands the port to no other socket
// (tests running beside this one) meanwhile, while a server that reuses addresses can still take it.
inline int ClosedPort() {
  Listener l;
  {
    Host client = Host::Connect(l.port());
    Host accepted = l.Accept();
    EXPECT_GE(accepted.fd(), 0);
  }  // `accepted` closes before `client`
  return l.port();
}

// SECS-II item bytes.
inline Bytes ListOf(std::initializer_list<Bytes> items) {
  Bytes out{0x01, static_cast<std::uint8_t>(items.size())};
  for (const Bytes& item : items) out.insert(out.end(), item.begin(), item.end());
  return out;
}
inline Bytes AsciiItem(const std::string& text) {
  Bytes out(2 + text.size());
  out[0] = 0x41;
  out[1] = static_cast<std::uint8_t>(text.size());
  std::copy(text.begin(), text.end(), out.begin() + 2);
  return out;
}
inline Bytes BinaryItem(Bytes bytes) {
  Bytes out{0x21, static_cast<std::uint8_t>(bytes.size())};
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// The standard S1F14 body: L,2 {COMMACK, L,2 {MDLN, SOFTREV}}.
inline Bytes S1F14Body(std::uint8_t commack, const std::string& mdln = "MDLN-T", const std::string& softrev = "REV-1") {
  return ListOf({BinaryItem({commack}), ListOf({AsciiItem(mdln), AsciiItem(softrev)})});
}

// A reply header to a frame read from the host: same session and system bytes.
inline Bytes ReplyHeader(const ReadHeader& request, std::uint8_t streamByte, std::uint8_t function,
                         std::uint8_t sType, std::uint16_t session = 0xFFFF) {
  return Header(session == 0xFFFF ? request.session : session, streamByte, function, sType, request.systemBytes);
}

// A configuration aimed at 127.0.0.1:port with short timers.
inline std::shared_ptr<defined::GemConfig> ConfigFor(int port) {
  auto config = std::make_shared<defined::GemConfig>();
  config->Listen = "127.0.0.1:" + std::to_string(port);
  config->T3 = 45;
  config->T5 = 10;
  config->T6 = 5;
  return config;
}

// True when the other end has closed the stream (nothing is consumed).
inline bool PeerClosed(const Host& peer) {
  std::uint8_t byte = 0;
  const ssize_t n = ::recv(peer.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Answers Select.req (with `selectStatus`), S1F13 (with `s1f14`), Linktest.req (unless
// `answerLinktest` is false) and S1F1 on one connection; records the headers it read.
inline void ServeHandshake(const Host& equipment, std::atomic<bool>& stop, std::uint8_t selectStatus, const Bytes& s1f14,
                           std::vector<ReadHeader>* seen = nullptr, std::mutex* seenMutex = nullptr,
                           bool answerLinktest = true) {
  while (!stop.load()) {
    auto frame = equipment.ReadFrame(std::chrono::milliseconds(100));
    if (!frame) {
      if (PeerClosed(equipment)) return;
      continue;
    }
    const ReadHeader h = ReadHeader::Of(*frame);
    if (seen) {
      std::lock_guard lock(*seenMutex);
      seen->push_back(h);
    }
    if (h.sType == 1) {
      equipment.Send(Header(h.session, 0, selectStatus, 2, h.systemBytes));
    } else if (h.sType == 5) {
      if (answerLinktest) equipment.Send(Header(0xFFFF, 0, 0, 6, h.systemBytes));
    } else if (h.sType == 0 && (h.streamByte & 0x7F) == 1 && h.function == 13) {
      equipment.Send(Header(h.session, 1, 14, 0, h.systemBytes), s1f14);
    } else if (h.sType == 0 && (h.streamByte & 0x7F) == 1 && h.function == 1) {
      equipment.Send(Header(h.session, 1, 2, 0, h.systemBytes), ListOf({AsciiItem("EQ"), AsciiItem("1.0")}));
    }
  }
}

// An equipment that accepts connections one after the other and serves each with ServeHandshake.
class AutoEquipment {
 public:
  explicit AutoEquipment(std::uint8_t selectStatus = 0, Bytes s1f14 = S1F14Body(0), bool answerLinktest = true)
      : selectStatus_(selectStatus), s1f14_(std::move(s1f14)), answerLinktest_(answerLinktest) {
    thread_ = std::thread([this] { Run(); });
  }
  ~AutoEquipment() {
    stop_.store(true);
    thread_.join();
  }

  int port() const { return listener_.port(); }
  int Accepted() const { return accepted_.load(); }
  // Ends the connection being served (the equipment keeps listening).
  void DropConnection() { drop_.store(true); }
  std::vector<ReadHeader> Seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::size_t Count(std::uint8_t sType) const {
    std::size_t n = 0;
    for (const auto& h : Seen()) n += h.sType == sType;
    return n;
  }

 private:
  void Run() {
    while (!stop_.load()) {
      Host equipment = listener_.Accept(std::chrono::milliseconds(50));
      if (equipment.fd() < 0) continue;
      accepted_.fetch_add(1);
      std::atomic<bool> stopOne{false};
      std::thread watcher([&] {
        while (!stop_.load() && !drop_.load() && !stopOne.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stopOne.store(true);
      });
      ServeHandshake(equipment, stopOne, selectStatus_, s1f14_, &seen_, &mutex_, answerLinktest_);
      stopOne.store(true);
      watcher.join();
      drop_.store(false);
    }
  }

  Listener listener_;
  std::uint8_t selectStatus_;
  Bytes s1f14_;
  bool answerLinktest_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> drop_{false};
  std::atomic<int> accepted_{0};
  mutable std::mutex mutex_;
  std::vector<ReadHeader> seen_;
  std::thread thread_;
};

}  // namespace vorn::hsms::testing
