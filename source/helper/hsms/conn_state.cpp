#include "helper/hsms/conn_state.hpp"

#include "base/recovery.hpp"
#include "helper/hsms/defined/errors.hpp"
#include "helper/hsms/engine_log.hpp"

namespace vorn::hsms {
namespace {

constexpr const char* kMethod = "asyncStateChangeTask";

}  // namespace

std::string_view ConnState::String() const {
  switch (value_) {
    case 0: return "DISCONNECTED";
    case 1: return "UNSELECTED";
    case 2: return "SELECTED";
    case 3: return "ABORT-TRANSACTION";
    case 4: return "ONLINE";
    case 5: return "OFFLINE";
    default: return "UNKNOWN";
  }
}

ConnStateMgrBase::ConnStateMgrBase(const base::Context& ctx)
    : ctx_(ctx.WithCancel()), logger_(DefaultDiagnosticLogger()) {
  // The end of the manager's context wakes the queue task and every waiting requester.
  wake_ = ctx_.OnCancel([this] {
    std::lock_guard lock(qmu_);
    itemCv_.notify_all();
    roomCv_.notify_all();
  });
}

ConnStateMgrBase::~ConnStateMgrBase() {
  Stop();
  ctx_.RemoveOnCancel(wake_);
}

void ConnStateMgrBase::AddNotify(Notify notify) {
  std::lock_guard lock(mu_);
  handlers_.push_back(std::move(notify));
}

void ConnStateMgrBase::Start() {
  task_ = std::thread([this] {
    taskId_.store(std::this_thread::get_id());
    base::SetThreadName("hsms-connstate");
    base::Guard([this] { asyncStateChangeTask(); });
  });
}

void ConnStateMgrBase::Stop() {
  ctx_.Cancel();
  if (!task_.joinable()) return;
  if (task_.get_id() == std::this_thread::get_id()) {
    task_.detach();
  } else {
    task_.join();
  }
}

// ---- synchronous transitions ---------------------------------------------------------------------

void ConnStateMgrBase::setState(ConnState state) {
  state_.store(state.Value());
  cond_.notify_all();
}

void ConnStateMgrBase::invokeHandlers(ConnState previous, ConnState next) {
  for (const Notify& handler : handlers_) {
    if (handler) handler(previous, next);
  }
}

void ConnStateMgrBase::ToNotConnected() {
  std::lock_guard lock(mu_);
  const ConnState previous = State();
  if (previous == ConnState::DISCONNECTED) {
    logger_->Debug("Already in NotConnectedState, no need to transition");
    return;
  }
  setState(ConnState::DISCONNECTED);
  invokeHandlers(previous, ConnState::DISCONNECTED);
}

base::Status ConnStateMgrBase::ToNotSelected() {
  std::lock_guard lock(mu_);
  const ConnState previous = State();
  if (previous == ConnState::UNSELECTED) return base::Ok();
  // The handlers still see the previous state.
  invokeHandlers(previous, ConnState::UNSELECTED);
  setState(ConnState::UNSELECTED);
  return base::Ok();
}

base::Status ConnStateMgrBase::ToSelected() {
  std::lock_guard lock(mu_);
  const ConnState previous = State();
  if (previous == ConnState::SELECTED) return base::Ok();
  if (previous != ConnState::UNSELECTED) return base::Fail(defined::ErrInvalidTransition);
  setState(ConnState::SELECTED);
  invokeHandlers(previous, ConnState::SELECTED);
  return base::Ok();
}

base::Status ConnStateMgrBase::ToAbortTransaction() {
  std::lock_guard lock(mu_);
  const ConnState previous = State();
  if (previous == ConnState::ABORT_TRANSACTION) return base::Ok();
  if (previous != ConnState::SELECTED) return base::Fail(defined::ErrInvalidTransition);
  setState(ConnState::ABORT_TRANSACTION);
  invokeHandlers(previous, ConnState::ABORT_TRANSACTION);
  return base::Ok();
}

base::Status ConnStateMgrBase::ToOnline() {
  std::lock_guard lock(mu_);
  const ConnState previous = State();
  if (previous == ConnState::ONLINE) return base::Ok();
  // OFFLINE -> ONLINE too: a host's S1F15 then S1F17 ends ONLINE, as the S1F18 reply tells it.
  if (previous != ConnState::SELECTED && previous != ConnState::OFFLINE) {
    return base::Fail(defined::ErrInvalidTransition);
  }
  setState(ConnState::ONLINE);
  invokeHandlers(previous, ConnState::ONLINE);
  return base::Ok();
}

void ConnStateMgrBase::toOffline() {
  std::lock_guard lock(mu_);
  const ConnState previous = State();
  setState(ConnState::OFFLINE);
  invokeHandlers(previous, ConnState::OFFLINE);
}

base::Status ConnStateMgrBase::WaitState(const base::Context& ctx, ConnState target) {
  {
    std::lock_guard lock(mu_);
    if (State() == target) return base::Ok();
  }
  // Registered before mu_ is taken: on an ended ctx the call runs at once and takes mu_ itself.
  const auto id = ctx.OnCancel([this] {
    std::lock_guard lock(mu_);
    cond_.notify_all();
  });
  bool reached = true;
  {
    std::unique_lock lock(mu_);
    while (State() != target) {
      if (ctx.Done()) {
        reached = false;
        break;
      }
      cond_.wait(lock);
    }
  }
  // Outside mu_: the context's lock is held while it runs the wake-up above, which takes mu_.
  ctx.RemoveOnCancel(id);
  if (!reached) return base::Fail(base::Error(ctx.Reason()));
  return base::Ok();
}

// ---- the queue ---------------------------------------------------------------------------------

void ConnStateMgrBase::changeStateAsync(ConnState state) {
  // A request from a handler runs on the queue task itself: it must neither wait for room nor queue
  // behind a requester that waits for the task.
  const bool own = taskId_.load() == std::this_thread::get_id();
  // The handlers log the change on the queue task: the lines of what led to the request go first.
  EngineLogger::WriteHeldLines();
  std::unique_lock order(sendMu_, std::defer_lock);
  if (!own) order.lock();
  std::unique_lock lock(qmu_);
  // The state the manager is heading for: the last queued request while one is pending.
  auto heading = [&] { return asyncStateChange_.empty() && !serving_ ? State() : lastQueued_; };
  if (ctx_.Done() || heading() == state) return;
  if (!own) roomCv_.wait(lock, [&] { return ctx_.Done() || asyncStateChange_.size() < kQueueCapacity; });
  if (ctx_.Done() || heading() == state) return;
  asyncStateChange_.push_back(state);
  lastQueued_ = state;
  itemCv_.notify_one();
}

void ConnStateMgrBase::queueDisconnect() {
  {
    std::lock_guard lock(qmu_);
    if (asyncStateChange_.size() < kQueueCapacity) {
      asyncStateChange_.push_back(ConnState::DISCONNECTED);
      lastQueued_ = ConnState::DISCONNECTED;
      itemCv_.notify_one();
      return;
    }
  }
  // Waiting for room here would make the task wait on itself.
  ToNotConnected();
}

void ConnStateMgrBase::asyncStateChangeTask() {
  for (;;) {
    ConnState desired;
    {
      std::unique_lock lock(qmu_);
      itemCv_.wait(lock, [&] { return ctx_.Done() || !asyncStateChange_.empty(); });
      if (ctx_.Done()) break;
      desired = asyncStateChange_.front();
      asyncStateChange_.pop_front();
      serving_ = true;
      roomCv_.notify_one();
    }
    // A handler that fails (a task it starts cannot be made) ends that change only: the queue goes
    // on being served, so requesters never wait for room that would not come.
    base::Guard([&] { serve(desired); });
    std::lock_guard lock(qmu_);
    serving_ = false;
  }
  logger_->Debug("asyncStateChangeTask terminated");
}

void ConnStateMgrBase::serve(ConnState desired) {
  const ConnState prevState = State();
  logger_->Debug("[start] async connection state", {"method", kMethod, "prevState", prevState.Value(), "curState",
                                                    State().Value(), "desiredState", desired.Value()});
  if (desired == prevState) {
    logger_->Debug("same state, exit", {"method", kMethod, "state", desired.Value()});
    return;
  }
  base::Status result = base::Ok();
  switch (desired.Value()) {
    case 0: ToNotConnected(); break;
    case 1: result = ToNotSelected(); break;
    case 2: result = ToSelected(); break;
    case 3: result = ToAbortTransaction(); break;
    case 4: result = ToOnline(); break;
    case 5: toOffline(); break;
    default: break;
  }
  if (!result) {
    logger_->Error("[failed] async connection state",
                   {"method", kMethod, "prevState", prevState.Value(), "curState", State().Value(), "desiredState",
                    desired.Value(), "error", result.error()});
    if (result.error().Is(defined::ErrInvalidTransition)) queueDisconnect();
  }
  logger_->Debug("[end] async connection state", {"method", kMethod, "prevState", prevState.Value(), "curState",
                                                  State().Value(), "desiredState", desired.Value()});
}

}  // namespace vorn::hsms
