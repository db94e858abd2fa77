#pragma once
// A process-wide slot holding one value or none, read on every call from every thread and replaced
// at any time. A read is one atomic load without a lock; a reader sees the old or the new value.
// Every value once stored stays alive for the life of the slot, so a reader may go on using the
// value it loaded after the slot was replaced. Slots are replaced a few times during start-up;
// storing the same value again keeps no second copy.

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace vorn::logger {

template <class T>
class Slot {
 public:
  Slot() = default;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  // The current value, or null when the slot is empty.
  const T* Get() const { return value_.load(std::memory_order_acquire); }

  // Replaces the value (null empties the slot).
  void Set(std::shared_ptr<const T> value) {
    std::lock_guard lock(mutex_);
    const T* raw = value.get();
    if (value && std::none_of(kept_->begin(), kept_->end(), [&](const auto& k) { return k.get() == raw; })) {
      kept_->push_back(std::move(value));
    }
    value_.store(raw, std::memory_order_release);
  }
  void Set(std::shared_ptr<T> value) { Set(std::shared_ptr<const T>(std::move(value))); }
  void Set(T value) { Set(std::make_shared<const T>(std::move(value))); }
  void Reset() { Set(std::shared_ptr<const T>()); }

 private:
  std::atomic<const T*> value_{nullptr};
  std::mutex mutex_;
  // Never freed: threads that still log while the process ends may hold a value.
  std::vector<std::shared_ptr<const T>>* kept_ = new std::vector<std::shared_ptr<const T>>();
};

}  // namespace vorn::logger
