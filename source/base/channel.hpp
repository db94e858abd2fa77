#pragma once
// A queue between tasks. Capacity N buffers N values; capacity 0 is a rendezvous: Send waits until a
// receiver has taken the value. TrySend never waits: a full channel (or, for a rendezvous, one
// without a waiting receiver) drops the value and returns false. After Close, sends fail, blocked
// senders return false, and receivers drain what is buffered, then get "closed".

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/context.hpp"

namespace vorn::base {

enum class ChannelStatus : std::uint8_t { kOk, kClosed, kTimeout, kCancelled };

// Outcome of a receive with a deadline or a context.
template <class T>
struct Received {
  ChannelStatus status = ChannelStatus::kClosed;
  std::optional<T> value;

  explicit operator bool() const { return status == ChannelStatus::kOk; }
  bool Ok() const { return status == ChannelStatus::kOk; }
  bool Closed() const { return status == ChannelStatus::kClosed; }
  bool TimedOut() const { return status == ChannelStatus::kTimeout; }
  bool Cancelled() const { return status == ChannelStatus::kCancelled; }
};

template <class T>
class Channel {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  explicit Channel(std::size_t capacity = 0) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  std::size_t Capacity() const { return capacity_; }
  // Buffered values (for a rendezvous: senders waiting with a value).
  std::size_t Size() const {
    std::lock_guard lock(mutex_);
    return capacity_ ? buffer_.size() : offers_.size();
  }
  bool IsClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // Waits for room (or for a receiver); false when the channel is or becomes closed.
  bool Send(T v) { return SendImpl(std::move(v), nullptr, nullptr) == ChannelStatus::kOk; }
  ChannelStatus SendUntil(T v, time_point deadline) { return SendImpl(std::move(v), &deadline, nullptr); }
  template <class Rep, class Period>
  ChannelStatus SendFor(T v, std::chrono::duration<Rep, Period> d) {
    return SendUntil(std::move(v), std::chrono::steady_clock::now() + d);
  }
  // Waits for room until sent, closed or ctx is cancelled.
  ChannelStatus Send(T v, const Context& ctx) {
    CancelLink link(*this, ctx);
    return SendImpl(std::move(v), nullptr, &ctx);
  }

  // Never waits: false when closed, full, or (rendezvous) no receiver is waiting.
  bool TrySend(T v) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    if (capacity_) {
      if (buffer_.size() >= capacity_) return false;
      buffer_.push_back(std::move(v));
    } else {
      if (waitingReceivers_ <= offers_.size()) return false;
      auto offer = std::make_shared<Offer>(std::move(v));
      offer->detached = true;  // nobody waits for it to be taken
      offers_.push_back(std::move(offer));
    }
    recvCv_.notify_one();
    return true;
  }

  // Waits for a value; nullopt once the channel is closed and drained.
  std::optional<T> Receive() { return ReceiveImpl(nullptr, nullptr).value; }
  Received<T> ReceiveUntil(time_point deadline) { return ReceiveImpl(&deadline, nullptr); }
  template <class Rep, class Period>
  Received<T> ReceiveFor(std::chrono::duration<Rep, Period> d) {
    return ReceiveUntil(std::chrono::steady_clock::now() + d);
  }
  Received<T> Receive(const Context& ctx) {
    CancelLink link(*this, ctx);
    return ReceiveImpl(nullptr, &ctx);
  }
  // Never waits.
  std::optional<T> TryReceive() {
    std::unique_lock lock(mutex_);
    return TakeLocked();
  }

  // Closes the channel; true for the call that closed it.
  bool Close() {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    closed_ = true;
    // Values of waiting rendezvous senders are withdrawn: their Send returns false. A value that
    // TrySend handed to a waiting receiver was sent, and stays for that receiver.
    std::erase_if(offers_, [](const std::shared_ptr<Offer>& offer) { return !offer->detached; });
    recvCv_.notify_all();
    sendCv_.notify_all();
    return true;
  }

 private:
  struct Offer {
    explicit Offer(T v) : value(std::move(v)) {}
    T value;
    bool taken = false;
    bool detached = false;
  };

  // Wakes the waiters of this channel when ctx is cancelled, for the time of one call.
  class CancelLink {
   public:
    CancelLink(Channel& ch, const Context& ctx) : ctx_(ctx) {
      id_ = ctx_.OnCancel([&ch] {
        std::lock_guard lock(ch.mutex_);
        ch.recvCv_.notify_all();
        ch.sendCv_.notify_all();
      });
    }
    ~CancelLink() { ctx_.RemoveOnCancel(id_); }
    CancelLink(const CancelLink&) = delete;
    CancelLink& operator=(const CancelLink&) = delete;

   private:
    const Context& ctx_;
    Context::CallbackId id_ = 0;
  };

  std::optional<T> TakeLocked() {
    if (capacity_) {
      if (buffer_.empty()) return std::nullopt;
      std::optional<T> v(std::move(buffer_.front()));
      buffer_.pop_front();
      sendCv_.notify_one();
      return v;
    }
    if (offers_.empty()) return std::nullopt;
    std::shared_ptr<Offer> offer = std::move(offers_.front());
    offers_.pop_front();
    offer->taken = true;
    std::optional<T> v(std::move(offer->value));
    if (!offer->detached) sendCv_.notify_all();
    return v;
  }

  template <class Pred>
  bool WaitLocked(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, const time_point* deadline,
                  Pred pred) {
    if (deadline) return cv.wait_until(lock, *deadline, pred);
    cv.wait(lock, pred);
    return true;
  }

  ChannelStatus SendImpl(T v, const time_point* deadline, const Context* ctx) {
    std::unique_lock lock(mutex_);
    auto cancelled = [ctx] { return ctx && ctx->Done(); };
    if (capacity_) {
      bool ready = WaitLocked(sendCv_, lock, deadline,
                              [&] { return closed_ || buffer_.size() < capacity_ || cancelled(); });
      if (closed_) return ChannelStatus::kClosed;
      if (!ready || buffer_.size() >= capacity_) return ready ? ChannelStatus::kCancelled : ChannelStatus::kTimeout;
      buffer_.push_back(std::move(v));
      recvCv_.notify_one();
      return ChannelStatus::kOk;
    }
    if (closed_) return ChannelStatus::kClosed;
    if (cancelled()) return ChannelStatus::kCancelled;
    auto offer = std::make_shared<Offer>(std::move(v));
    offers_.push_back(offer);
    recvCv_.notify_one();
    bool ready = WaitLocked(sendCv_, lock, deadline, [&] { return offer->taken || closed_ || cancelled(); });
    if (offer->taken) return ChannelStatus::kOk;
    Withdraw(offer);
    if (closed_) return ChannelStatus::kClosed;
    return ready ? ChannelStatus::kCancelled : ChannelStatus::kTimeout;
  }

  void Withdraw(const std::shared_ptr<Offer>& offer) {
    for (auto it = offers_.begin(); it != offers_.end(); ++it) {
      if (*it == offer) {
        offers_.erase(it);
        return;
      }
    }
  }

  Received<T> ReceiveImpl(const time_point* deadline, const Context* ctx) {
    std::unique_lock lock(mutex_);
    auto cancelled = [ctx] { return ctx && ctx->Done(); };
    auto available = [&] { return capacity_ ? !buffer_.empty() : !offers_.empty(); };
    ++waitingReceivers_;
    bool ready = WaitLocked(recvCv_, lock, deadline, [&] { return available() || closed_ || cancelled(); });
    --waitingReceivers_;
    if (std::optional<T> v = TakeLocked()) return {ChannelStatus::kOk, std::move(v)};
    if (closed_) return {ChannelStatus::kClosed, std::nullopt};
    return {ready ? ChannelStatus::kCancelled : ChannelStatus::kTimeout, std::nullopt};
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable recvCv_;
  std::condition_variable sendCv_;
  std::deque<T> buffer_;                        // capacity > 0
  std::deque<std::shared_ptr<Offer>> offers_;   // rendezvous
  std::size_t waitingReceivers_ = 0;
  bool closed_ = false;
};

}  // namespace vorn::base
