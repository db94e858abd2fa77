#pragma once
// The shared bounded worker pool for short per-operation tasks (one per point write, backup copies
// and the like). Tasks run under the recovery guard. A full queue refuses new tasks.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <source_location>
#include <thread>
#include <vector>

namespace vorn::base {

class WorkerPool {
 public:
  // Runs with fewer threads when not all can be started; throws when none can.
  WorkerPool(std::size_t threads, std::size_t queueCapacity);
  // Runs what is queued, then ends the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The process-wide pool.
  static WorkerPool& Shared();

  // Queues fn; false when the queue is full or the pool is shutting down.
  bool Submit(std::function<void()> fn, std::source_location where = std::source_location::current());
  // Blocks until the queue is empty and no task runs.
  void WaitIdle();
  std::size_t Threads() const { return threads_.size(); }

 private:
  struct Task {
    std::function<void()> fn;
    std::source_location where;
  };
  void Run();

  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable workCv_;
  std::condition_variable idleCv_;
  std::deque<Task> queue_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace vorn::base
