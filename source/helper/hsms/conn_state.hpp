#pragma once
// The connection state of one equipment-side link and its manager. The manager holds the state, decides
// which changes are allowed, wakes anyone waiting for a state and calls the registered change handlers
// at each change. Requesters drop the wanted state into a queue of 10 (waiting while it is full) and the
// manager's own task applies the requests one after another; only that task runs the transitions.
//
// Allowed changes (from -> to):
//   DISCONNECTED      -> UNSELECTED, OFFLINE
//   UNSELECTED        -> DISCONNECTED, SELECTED, OFFLINE
//   SELECTED          -> DISCONNECTED, UNSELECTED, ABORT-TRANSACTION, ONLINE, OFFLINE
//   ABORT-TRANSACTION -> DISCONNECTED, UNSELECTED, OFFLINE
//   ONLINE            -> DISCONNECTED, UNSELECTED, OFFLINE
//   OFFLINE           -> DISCONNECTED, UNSELECTED, ONLINE
// A queued request for any other change is refused with ErrInvalidTransition and followed by
// DISCONNECTED.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "helper/hsms/diagnostic_log.hpp"

namespace vorn::hsms {

class ConnState {
 public:
  constexpr ConnState() = default;
  constexpr explicit ConnState(std::uint32_t value) : value_(value) {}

  static const ConnState DISCONNECTED;
  static const ConnState UNSELECTED;
  static const ConnState SELECTED;
  static const ConnState ABORT_TRANSACTION;
  static const ConnState ONLINE;
  static const ConnState OFFLINE;

  constexpr std::uint32_t Value() const { return value_; }
  // "DISCONNECTED", "UNSELECTED", "SELECTED", "ABORT-TRANSACTION", "ONLINE", "OFFLINE", else "UNKNOWN".
  std::string_view String() const;

  constexpr bool IsNotConnected() const { return value_ == 0; }
  constexpr bool IsNotSelected() const { return value_ == 1; }
  constexpr bool IsSelected() const { return value_ == 2; }
  constexpr bool IsAbortTransaction() const { return value_ == 3; }
  constexpr bool IsOnline() const { return value_ == 4; }

  friend constexpr bool operator==(ConnState, ConnState) = default;

 private:
  std::uint32_t value_ = 0;
};

inline constexpr ConnState ConnState::DISCONNECTED{0};
inline constexpr ConnState ConnState::UNSELECTED{1};
inline constexpr ConnState ConnState::SELECTED{2};
inline constexpr ConnState ConnState::ABORT_TRANSACTION{3};
inline constexpr ConnState ConnState::ONLINE{4};
inline constexpr ConnState ConnState::OFFLINE{5};

// Everything of the manager but the connection record the handlers receive.
class ConnStateMgrBase {
 public:
  static constexpr std::size_t kQueueCapacity = 10;

  ConnStateMgrBase(const ConnStateMgrBase&) = delete;
  ConnStateMgrBase& operator=(const ConnStateMgrBase&) = delete;
  virtual ~ConnStateMgrBase();

  // The current state (an atomic read, no lock; safe from any task, also inside a handler).
  ConnState State() const { return ConnState(state_.load()); }
  bool IsNotConnected() const { return State().IsNotConnected(); }
  bool IsNotSelected() const { return State().IsNotSelected(); }
  bool IsSelected() const { return State().IsSelected(); }
  bool IsAbortTransaction() const { return State().IsAbortTransaction(); }
  bool IsOnline() const { return State().IsOnline(); }

  // Synchronous transitions: each runs under the manager's lock, its handler calls included, so a
  // handler must not call a transition, AddHandler or WaitState of the same manager. The queue task is
  // their one caller in the system.
  void ToNotConnected();
  base::Status ToNotSelected();
  base::Status ToSelected();
  base::Status ToAbortTransaction();
  base::Status ToOnline();

  // Queued requests. A request equal to the state the manager is heading for (the last queued request
  // while one is pending, else the current state) is not queued. With 10 requests pending the caller
  // waits (a handler's own request does not); once the manager has stopped, a request returns at once.
  void ToNotConnectedAsync() { changeStateAsync(ConnState::DISCONNECTED); }
  void ToNotSelectedAsync() { changeStateAsync(ConnState::UNSELECTED); }
  void ToSelectedAsync() { changeStateAsync(ConnState::SELECTED); }
  void ToAbortTransactionAsync() { changeStateAsync(ConnState::ABORT_TRANSACTION); }
  void ToOnlineAsync() { changeStateAsync(ConnState::ONLINE); }
  void ToOfflineAsync() { changeStateAsync(ConnState::OFFLINE); }

  // Waits until the state equals `target`; the context's error when ctx ends first.
  base::Status WaitState(const base::Context& ctx, ConnState target);

 protected:
  using Notify = std::function<void(ConnState previous, ConnState next)>;

  // The task ends when ctx ends or the manager is destroyed.
  explicit ConnStateMgrBase(const base::Context& ctx);
  void AddNotify(Notify notify);
  void Start();
  // Ends the queue task and waits for it (idempotent).
  void Stop();

 private:
  void changeStateAsync(ConnState state);
  // Both with mu_ held.
  void setState(ConnState state);
  void invokeHandlers(ConnState previous, ConnState next);
  void asyncStateChangeTask();
  void serve(ConnState desired);
  void toOffline();
  // A refused request is followed by DISCONNECTED; with the queue full it is applied at once.
  void queueDisconnect();

  std::mutex mu_;
  base::Context ctx_;
  std::condition_variable cond_;
  std::atomic<std::uint32_t> state_{0};
  std::shared_ptr<const DiagnosticLogger> logger_;
  std::vector<Notify> handlers_;

  // The request queue: qmu_ guards it, sendMu_ keeps requesters in arrival order.
  std::mutex sendMu_;
  std::mutex qmu_;
  std::condition_variable itemCv_;
  std::condition_variable roomCv_;
  std::deque<ConnState> asyncStateChange_;
  ConnState lastQueued_;
  bool serving_ = false;
  base::Context::CallbackId wake_ = 0;

  std::thread task_;
  std::atomic<std::thread::id> taskId_{};
};

// A change handler: the manager's copy of the connection record, the previous and the new state.
template <class Conn>
using ConnStateChangeHandler = std::function<void(Conn, ConnState, ConnState)>;

// The manager of a link whose record type is Conn; every handler call receives the copy of the record
// taken at construction.
template <class Conn>
class ConnStateMgr final : public ConnStateMgrBase {
 public:
  ConnStateMgr(const base::Context& ctx, Conn conn, std::vector<ConnStateChangeHandler<Conn>> handlers)
      : ConnStateMgrBase(ctx), conn_(std::move(conn)) {
    for (auto& handler : handlers) AddHandler(std::move(handler));
    Start();
  }
  ~ConnStateMgr() override { Stop(); }

  // Appends the handlers; they are called in list order, empty ones skipped.
  template <class... Handlers>
  void AddHandler(Handlers&&... handlers) {
    (AddOne(ConnStateChangeHandler<Conn>(std::forward<Handlers>(handlers))), ...);
  }

 private:
  void AddOne(ConnStateChangeHandler<Conn> handler) {
    if (!handler) {
      AddNotify(nullptr);
      return;
    }
    AddNotify([this, handler = std::move(handler)](ConnState previous, ConnState next) {
      handler(conn_, previous, next);
    });
  }

  const Conn conn_;
};

// A manager in DISCONNECTED with its queue task running; ctx is the owning connection's context.
template <class Conn, class... Handlers>
std::unique_ptr<ConnStateMgr<Conn>> NewConnStateMgr(const base::Context& ctx, Conn conn, Handlers&&... handlers) {
  std::vector<ConnStateChangeHandler<Conn>> list;
  list.reserve(sizeof...(Handlers));
  (list.emplace_back(std::forward<Handlers>(handlers)), ...);
  return std::make_unique<ConnStateMgr<Conn>>(ctx, std::move(conn), std::move(list));
}

}  // namespace vorn::hsms
