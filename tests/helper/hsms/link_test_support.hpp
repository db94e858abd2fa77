#pragma once
// Helpers of the equipment-side tests: an engine log in a temporary folder whose lines can be read
// back and waited for, a connected pair of loopback TCP sockets, and the host end of a link (frames
// out, frames in with a time limit).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "helper/hsms/engine_log.hpp"
#include "big_endian.hpp"
#include "temp_dir.hpp"

namespace vorn::hsms::testing {

using Bytes = std::vector<std::uint8_t>;

// Bounds every wait, so a fault fails the test instead of hanging it.
inline constexpr auto kWait = std::chrono::seconds(10);

// An engine log written to a temporary folder only (no console).
class TestLog {
 public:
  // `clock` stamps the lines (the real clock when null).
  explicit TestLog(base::Clock* clock = nullptr) {
    EngineLogOptions options;
    options.folder = dir_.str();
    options.console = false;
    options.clock = clock;
    auto logger = EngineLogger::Open(std::move(options));
    EXPECT_TRUE(logger) << (logger ? "" : logger.error().Text());
    if (logger) logger_ = std::move(*logger);
  }

  std::shared_ptr<const EngineLogger> Logger() const { return logger_; }

  // Every line written so far, parsed (lines already read are kept, only new ones are parsed). When
  // the log has moved on to a new file (a rotation), the rest of the file read so far comes first.
  const std::vector<nlohmann::json>& Lines() const {
    const std::string path = logger_ ? logger_->CurrentPath() : std::string();
    if (path.empty()) return lines_;
    if (path != path_) {
      if (!path_.empty()) ReadNewLines();
      path_ = path;
      offset_ = 0;
    }
    ReadNewLines();
    return lines_;
  }

  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& line : Lines()) out.push_back(line.value("message", ""));
    return out;
  }

  // The first line whose message is `message`, or null.
  std::optional<nlohmann::json> Find(const std::string& message) const {
    for (const auto& line : Lines()) {
      if (line.value("message", "") == message) return line;
    }
    return std::nullopt;
  }

  std::size_t Count(const std::string& message) const {
    std::size_t n = 0;
    for (const auto& line : Lines()) n += line.value("message", "") == message;
    return n;
  }

  // Waits until a line with that message was written.
  std::optional<nlohmann::json> WaitFor(const std::string& message) const {
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < until) {
      if (auto line = Find(message)) return line;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "no log line \"" << message << "\"";
    return std::nullopt;
  }

  // The lines of the current file whose text holds `text`, parsed; the others are not parsed, which
  // keeps a log of hundreds of thousands of lines cheap to search.
  std::vector<nlohmann::json> LinesHolding(std::string_view text) const {
    std::vector<nlohmann::json> out;
    std::ifstream in(logger_ ? logger_->CurrentPath() : std::string(), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      if (line.find(text) != std::string::npos) out.push_back(nlohmann::json::parse(line));
    }
    return out;
  }

  // Waits until some message starts with `prefix`.
  std::optional<nlohmann::json> WaitForPrefix(const std::string& prefix) const {
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& line : Lines()) {
        if (line.value("message", "").rfind(prefix, 0) == 0) return line;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "no log line starting with \"" << prefix << "\"";
    return std::nullopt;
  }

 private:
  // Parses the complete lines of path_ from offset_ on.
  void ReadNewLines() const {
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    for (std::size_t end; (end = rest.find('\n', start)) != std::string::npos; start = end + 1) {
      if (end > start) lines_.push_back(nlohmann::json::parse(rest.substr(start, end - start)));
    }
    offset_ += start;
  }

  vorn::testing::TempDir dir_;
  std::shared_ptr<const EngineLogger> logger_;
  mutable std::string path_;  // the file offset_ counts in
  mutable std::size_t offset_ = 0;
  mutable std::vector<nlohmann::json> lines_;
};

// The address 127.0.0.1:port (port 0: any free one, for a bind).
inline sockaddr_in LoopbackAddress(int port = 0) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The host end of a link.
class Host {
 public:
  Host() = default;
  explicit Host(int fd) : fd_(fd) {}
  Host(Host&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Host& operator=(Host&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Host() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Connects to 127.0.0.1:port.
  static Host Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackAddress(port);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return Host(fd);
  }

  int fd() const { return fd_; }

  // Ends the link with a reset instead of an orderly close; the Host is empty afterwards.
  void Reset() {
    const linger reset{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    *this = Host();
  }

  void SendRaw(const Bytes& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  // A frame of the header and body (length field computed).
  static Bytes Frame(const Bytes& header, const Bytes& body = {}) {
    Bytes frame = vorn::testing::BigEndian32Bytes(static_cast<std::uint32_t>(header.size() + body.size()));
    frame.insert(frame.end(), header.begin(), header.end());
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
  }
  void Send(const Bytes& header, const Bytes& body = {}) const { SendRaw(Frame(header, body)); }

  // Reads exactly n bytes; nullopt on time-out or end of stream.
  std::optional<Bytes> ReadExactly(std::size_t n, std::chrono::milliseconds limit) const {
    Bytes out(n);
    std::size_t have = 0;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (have < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      const ssize_t r = ::recv(fd_, out.data() + have, n - have, 0);
      if (r <= 0) return std::nullopt;
      have += static_cast<std::size_t>(r);
    }
    return out;
  }

  // The next whole frame with its length field; nullopt when none comes within `limit`.
  std::optional<Bytes> ReadFrame(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const {
    auto length = ReadExactly(4, limit);
    if (!length) return std::nullopt;
    const std::uint32_t n = vorn::testing::BigEndian32(*length);
    auto rest = ReadExactly(n, limit);
    if (!rest) return std::nullopt;
    length->insert(length->end(), rest->begin(), rest->end());
    return length;
  }

  // True when the other end closed the stream within `limit` (pending frames are skipped).
  bool WaitClosed(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::uint8_t sink[4096];
    while (std::chrono::steady_clock::now() < until) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, 20) <= 0) continue;
      const ssize_t r = ::recv(fd_, sink, sizeof sink, 0);
      if (r <= 0) return true;
    }
    return false;
  }

 private:
  int fd_ = -1;
};

// Two connected loopback TCP sockets: `equipment` for a Connection, `host` for the test.
struct TcpPair {
  TcpPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackAddress();
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    host = Host::Connect(ntohs(address.sin_port));
    equipment = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
  }
  int equipment = -1;  // owned by whoever attaches it
  Host host;
};

inline Bytes Header(std::uint16_t session, std::uint8_t streamByte, std::uint8_t function, std::uint8_t sType,
                    std::uint32_t systemBytes, std::uint8_t pType = 0) {
  Bytes header{static_cast<std::uint8_t>(session >> 8), static_cast<std::uint8_t>(session), streamByte, function,
               pType, sType};
  const Bytes system = vorn::testing::BigEndian32Bytes(systemBytes);
  header.insert(header.end(), system.begin(), system.end());
  return header;
}

}  // namespace vorn::hsms::testing
