#pragma once
// A pipe server for the client tests, in this process: it serves one connection at a time, as a
// single pipe instance does, and answers each request with what its behaviour returns (no value:
// the connection is closed without a reply), or with several messages.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/pipe/pipe_folder.hpp"
#include "platform/pipe/pipe_listener.hpp"

namespace vorn::testing {

class TestPeer {
 public:
  using Behaviour = std::function<std::optional<pipe::Bytes>(const pipe::Bytes& request)>;
  // Every message of the answer to one request (several: a broken peer).
  using Replies = std::function<std::optional<std::vector<pipe::Bytes>>(const pipe::Bytes& request)>;
  struct Several {};

  static Behaviour Echo() {
    return [](const pipe::Bytes& r) { return std::optional<pipe::Bytes>(r); };
  }

  TestPeer(const std::string& name, Behaviour behaviour)
      : TestPeer(name, Several{}, [behaviour = std::move(behaviour)](const pipe::Bytes& r) {
          auto reply = behaviour(r);
          return reply ? std::optional(std::vector<pipe::Bytes>{std::move(*reply)}) : std::nullopt;
        }) {}
  TestPeer(const std::string& name, Several, Replies replies) : replies_(std::move(replies)) {
    auto path = pipe::PipeSocketPath(name);
    EXPECT_TRUE(path) << path.error().Text();
    auto listener = pipe::PipeListener::Listen(*path);
    EXPECT_TRUE(listener) << listener.error().Text();
    listener_ = std::move(*listener);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TestPeer() { Stop(); }

  // Ends the peer as a process that ends: the socket file goes, the connection closes.
  void Stop() {
    if (!thread_.joinable()) return;
    listener_->Close();
    {
      std::lock_guard lock(mutex_);
      if (current_) current_->Shutdown();
    }
    thread_.join();
  }

  int Connections() const { return connections_.load(); }
  int Requests() const { return requests_.load(); }
  // Waits (up to a minute) until the peer has sent n messages in all.
  bool WaitForSent(int n) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (sent_.load() < n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  void Serve() {
    for (;;) {
      auto client = listener_->Accept();
      if (!client) return;
      ++connections_;
      {
        std::lock_guard lock(mutex_);
        if (listener_->IsClosed()) return;
        current_ = &*client;
      }
      for (;;) {
        pipe::Bytes request;
        auto r = client->Receive(request);
        if (!r || *r == pipe::RecvResult::kEnd || listener_->IsClosed()) break;
        ++requests_;
        auto replies = replies_(request);
        if (!replies) break;
        bool sent = true;
        for (const auto& reply : *replies) {
          sent = sent && client->Send(reply).has_value();
          if (sent) ++sent_;
        }
        if (!sent) break;
      }
      {
        std::lock_guard lock(mutex_);
        current_ = nullptr;
      }
      if (listener_->IsClosed()) return;
    }
  }

  Replies replies_;
  std::unique_ptr<pipe::PipeListener> listener_;
  std::mutex mutex_;
  pipe::PipeSocket* current_ = nullptr;
  std::atomic<int> connections_{0};
  std::atomic<int> requests_{0};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

inline pipe::Bytes ToBytes(std::string_view text) { return pipe::Bytes(text.begin(), text.end()); }
inline std::string ToText(const pipe::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace vorn::testing
