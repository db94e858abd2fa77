#pragma once
// A supervising peer's link for tests: a task that takes every line put on the send queue, one at a
// time, as the real link does.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/ng/peer.hpp"

namespace vorn::ng::testing {

class FakePeer : public Client {
 public:
  FakePeer() : reader_([this] {
      while (auto line = channel_.Receive()) {
        {
          std::lock_guard lock(mutex_);
          lines_.push_back(std::move(*line));
        }
        arrived_.notify_all();
      }
    }) {}
  ~FakePeer() override { Stop(); }

  base::Channel<std::string>& SendChannel() override { return channel_; }

  // Ends the link's task; later sends fail.
  void Stop() {
    channel_.Close();
    if (reader_.joinable()) reader_.join();
  }
  // The lines taken so far. A sender is released as soon as the task takes its line, a moment before
  // the line is stored, so this waits (two seconds at most) until `atLeast` lines are stored.
  std::vector<std::string> Lines(std::size_t atLeast = 1) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(2), [&] { return lines_.size() >= atLeast; });
    return lines_;
  }

 private:
  base::Channel<std::string> channel_{0};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> lines_;
  std::thread reader_;
};

// Installs a peer as the process's link for the life of the object.
class ScopedPeer {
 public:
  ScopedPeer() : peer_(std::make_shared<FakePeer>()) {
    auto peer = peer_;
    clientSource.Set(ClientSource([peer] { return std::shared_ptr<Client>(peer); }));
  }
  ~ScopedPeer() { clientSource.Reset(); }
  FakePeer& operator*() const { return *peer_; }
  FakePeer* operator->() const { return peer_.get(); }

 private:
  std::shared_ptr<FakePeer> peer_;
};

}  // namespace vorn::ng::testing
