/*
 * Keeps the state that copies of a context share and passes cancellation down a tree of them. A
 * child registers a callback with its parent and holds the parent alive, while the parent refers
 * to the child only weakly. Explicit cancels, deadline timers and parent callbacks all end in the
 * same state method, where the first reason wins. Locks are taken from parent to child as a cancel
 * descends.
 */
#include "base/context.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "base/duration_span.hpp"
#include "base/recovery.hpp"

namespace vorn::base {

// The lock is recursive: callbacks run under it, and a callback may drop the last handle of a child
// whose destructor then unlinks itself from this very state on the same thread.
struct Context::State {
  std::recursive_mutex mutex;
  std::condition_variable_any cv;
  std::atomic<bool> done{false};
  std::string reason;
  std::optional<time_point> deadline;
  std::map<CallbackId, std::function<void()>> callbacks;
  CallbackId nextId = 1;

  std::shared_ptr<State> parent;  // keeps the parent (and its deadline) alive
  CallbackId parentLink = 0;
  Clock* clock = nullptr;
  Clock::SchedId timer = 0;

  // Unlinking takes the parent's lock, so it waits out a parent cancel running on another thread.
  ~State() {
    if (parent) parent->Remove(parentLink);
    if (clock) clock->Unschedule(timer);
  }

  void Cancel(const std::string& why) {
    std::lock_guard lock(mutex);
    if (done.load()) return;
    reason = why.empty() ? std::string(kContextCanceled) : why;
    // Set after the reason and under the lock, so a waiter cannot check its predicate and then
    // miss the notify.
    done.store(true);
    cv.notify_all();
    if (clock) clock->Unschedule(timer);  // a pending deadline is of no use any more
    clock = nullptr;
    // Moved out first, so a callback that removes an entry cannot invalidate this loop.
    auto pending = std::move(callbacks);
    callbacks.clear();
    for (auto& [id, fn] : pending) Guard(fn);
  }

  // Returns 0 when already cancelled; real ids start at 1, so Remove can ignore 0.
  CallbackId Add(std::function<void()> fn) {
    std::lock_guard lock(mutex);
    if (done.load()) {
      Guard(fn);
      return 0;
    }
    CallbackId id = nextId++;
    callbacks.emplace(id, std::move(fn));
    return id;
  }

  void Remove(CallbackId id) {
    if (id == 0) return;
    std::lock_guard lock(mutex);
    callbacks.erase(id);
  }
};

Context::Context() : state_(std::make_shared<State>()) {}

Context Context::WithCancel() const {
  auto child = std::make_shared<State>();
  child->parent = state_;
  child->deadline = state_->deadline;
  std::weak_ptr<State> weak = child;
  State* parent = state_.get();
  // The raw parent pointer avoids a cycle through the parent's own callbacks and stays valid,
  // since the callback runs only inside the parent's Cancel or Add.
  child->parentLink = state_->Add([weak, parent] {
    if (auto c = weak.lock()) c->Cancel(parent->reason);
  });
  return Context(std::move(child));
}

Context Context::WithDeadline(time_point deadline, Clock& clock) const {
  Context c = WithCancel();
  // With a parent deadline at 10 s and 15 s asked for, the child keeps 10 s and needs no timer:
  // the parent's cancel reaches it.
  if (c.state_->deadline && *c.state_->deadline <= deadline) return c;  // the parent's comes first
  c.state_->deadline = deadline;
  if (c.Done()) return c;
  if (clock.Now() >= deadline) {
    c.state_->Cancel(kDeadlineExceeded);
    return c;
  }
  std::weak_ptr<State> weak = c.state_;
  // Without the lock, a cancel between the check and Schedule would find no clock to unschedule
  // and leave the timer pending.
  std::lock_guard lock(c.state_->mutex);  // the parent may cancel this child meanwhile
  if (c.state_->done.load()) return c;
  c.state_->clock = &clock;
  c.state_->timer = clock.Schedule(deadline, [weak] {
    if (auto s = weak.lock()) s->Cancel(kDeadlineExceeded);
  });
  return c;
}

Context Context::WithTimeout(duration timeout, Clock& clock) const {
  return WithDeadline(Later(clock.Now(), timeout), clock);
}

void Context::Cancel(std::string reason) const { state_->Cancel(reason); }

bool Context::Done() const { return state_->done.load(); }

std::string Context::Reason() const {
  std::lock_guard lock(state_->mutex);
  return state_->reason;
}

std::optional<Context::time_point> Context::Deadline() const { return state_->deadline; }

void Context::Wait() const {
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [&] { return state_->done.load(); });
}

bool Context::WaitFor(duration d) const { return WaitUntil(std::chrono::steady_clock::now() + d); }

bool Context::WaitUntil(std::chrono::steady_clock::time_point t) const {
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_until(lock, t, [&] { return state_->done.load(); });
}

Context::CallbackId Context::OnCancel(std::function<void()> fn) const { return state_->Add(std::move(fn)); }

void Context::RemoveOnCancel(CallbackId id) const { state_->Remove(id); }

}  // namespace vorn::base
