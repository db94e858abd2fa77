#include "base/worker_pool.hpp"

#include <algorithm>

#include "base/recovery.hpp"

namespace vorn::base {

WorkerPool::WorkerPool(std::size_t threads, std::size_t queueCapacity) : capacity_(std::max<std::size_t>(1, queueCapacity)) {
  threads = std::max<std::size_t>(1, threads);
  threads_.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
  } catch (...) {
    // Threads ran out: the pool runs with those that started (leaving the constructor by the
    // exception would join them while they wait for work, without end). Without any, the failure is
    // the caller's.
    if (!threads_.empty()) return;
    throw;
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  workCv_.notify_all();
  threads_.clear();  // joins after the queue is drained
}

WorkerPool& WorkerPool::Shared() {
  // Never destroyed: tasks may still be queued while static objects go away at exit.
  static WorkerPool* pool = new WorkerPool(std::max(4u, std::thread::hardware_concurrency()), 4096);
  return *pool;
}

bool WorkerPool::Submit(std::function<void()> fn, std::source_location where) {
  if (!fn) return false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= capacity_) return false;
    queue_.push_back(Task{std::move(fn), where});
  }
  workCv_.notify_one();
  return true;
}

void WorkerPool::WaitIdle() {
  std::unique_lock lock(mutex_);
  idleCv_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

void WorkerPool::Run() {
  SetThreadName("vorn-worker");
  std::unique_lock lock(mutex_);
  for (;;) {
    workCv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping and drained
    Task task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    Guard(task.fn, task.where);
    task.fn = nullptr;
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idleCv_.notify_all();
  }
}

}  // namespace vorn::base
