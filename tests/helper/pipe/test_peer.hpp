#pragma once
// A pipe server for the client tests, in this process: it serves one connection at a time, as a
// single pipe instance does, and answers each request with what its behaviour returns (no value:
// the connection is closed without a reply).

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/pipe/pipe_folder.hpp"
#include "platform/pipe/pipe_listener.hpp"

namespace vorn::testing {

class TestPeer {
 public:
  using Behaviour = std::function<std::optional<pipe::Bytes>(const pipe::Bytes& request)>;

  static Behaviour Echo() {
    return [](const pipe::Bytes& r) { return std::optional<pipe::Bytes>(r); };
  }

  TestPeer(const std::string& name, Behaviour behaviour) : behaviour_(std::move(behaviour)) {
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
        auto reply = behaviour_(request);
        if (!reply || !client->Send(*reply)) break;
      }
      {
        std::lock_guard lock(mutex_);
        current_ = nullptr;
      }
      if (listener_->IsClosed()) return;
    }
  }

  Behaviour behaviour_;
  std::unique_ptr<pipe::PipeListener> listener_;
  std::mutex mutex_;
  pipe::PipeSocket* current_ = nullptr;
  std::atomic<int> connections_{0};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

inline pipe::Bytes ToBytes(std::string_view text) { return pipe::Bytes(text.begin(), text.end()); }
inline std::string ToText(const pipe::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace vorn::testing
