#pragma once
// A process-wide slot holding one value or none, read on every call from every thread and replaced
// at any time: an atomically replaced shared reference, so a reader keeps the value it loaded alive
// while it uses it, and sees either the old or the new value.

#include <atomic>
#include <memory>

namespace vorn::logger {

template <class T>
class Slot {
 public:
  Slot() = default;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  // The current value, or null when the slot is empty.
  std::shared_ptr<const T> Get() const { return value_.load(std::memory_order_acquire); }
  // Replaces the value (null empties the slot).
  void Set(std::shared_ptr<const T> value) { value_.store(std::move(value), std::memory_order_release); }
  void Set(T value) { Set(std::make_shared<const T>(std::move(value))); }
  void Reset() { Set(std::shared_ptr<const T>()); }

 private:
  std::atomic<std::shared_ptr<const T>> value_;
};

}  // namespace vorn::logger
