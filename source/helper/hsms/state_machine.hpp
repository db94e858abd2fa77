#pragma once
// The communication state machine of one equipment-side link. Events come from the accept task, the
// reader task, the control-message handling and the machine's own T6/T7/T8 timers; the machine's task
// applies them one after another by a fixed table, starts and stops the timers on entering and leaving
// states, and logs every change. It sends no message and closes nothing.
//
// Transitions (every other event keeps the state, except in ENABLED):
//   DISABLED          CONNECT -> ENABLED
//   ENABLED           DISCONNECT, ABORT -> DISABLED; SELECT_REQ -> WAIT_CRA; any other -> NOT_COMMUNICATING
//   NOT_COMMUNICATING DISCONNECT, ABORT -> DISABLED; SELECT_REQ -> WAIT_CRA; SELECT_RSP_OK -> COMMUNICATING
//   COMMUNICATING     DISCONNECT, ABORT -> DISABLED;
//                     DESELECT_REQ, DESELECT_RSP, COMM_ERROR, PROTOCOL_ERROR -> NOT_COMMUNICATING
//   WAIT_CRA          DISCONNECT, ABORT -> DISABLED; SELECT_RSP_OK -> COMMUNICATING;
//                     SELECT_RSP_ERROR, T6_TIMEOUT -> WAIT_DELAY
//   WAIT_DELAY        DISCONNECT, ABORT -> DISABLED; T7_TIMEOUT -> NOT_COMMUNICATING
//   WAIT_CR_FROM_HOST DISCONNECT, ABORT, T8_TIMEOUT -> DISABLED; SELECT_REQ -> WAIT_CRA
// Entering DISABLED stops every timer; entering WAIT_CRA, WAIT_DELAY, WAIT_CR_FROM_HOST starts T6, T7,
// T8 (durations from the predefined values T6TIMEOUT, T7TIMEOUT, T8TIMEOUT); leaving them stops it.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string_view>
#include <thread>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "helper/hsms/engine_log.hpp"

namespace vorn::hsms {

class Connection;

enum State : std::uint8_t {
  DISABLED = 3,
  ENABLED = 4,
  NOT_COMMUNICATING = 5,
  COMMUNICATING = 6,
  WAIT_CRA = 7,
  WAIT_DELAY = 8,
  WAIT_CR_FROM_HOST = 9,
};

enum HSMSEvent : std::uint8_t {
  EVENT_CONNECT = 0,
  EVENT_DISCONNECT = 1,
  EVENT_ABORT = 2,
  EVENT_SELECT_REQ = 3,
  EVENT_SELECT_RSP_OK = 4,
  EVENT_SELECT_RSP_ERROR = 5,
  EVENT_DESELECT_REQ = 6,
  EVENT_DESELECT_RSP = 7,
  EVENT_LINKTEST_REQ = 8,
  EVENT_LINKTEST_RSP = 9,
  EVENT_T5_TIMEOUT = 10,
  EVENT_T6_TIMEOUT = 11,
  EVENT_T7_TIMEOUT = 12,
  EVENT_T8_TIMEOUT = 13,
  EVENT_COMM_ERROR = 14,
  EVENT_PROTOCOL_ERROR = 15,
};

// "DISABLED", "ENABLED", …, "WAIT_CR_FROM_HOST"; "UNKNOWN" for any other value.
std::string_view String(State state);
// "CONNECT", "DISCONNECT", …, "PROTOCOL_ERROR"; "UNKNOWN" for any other value.
std::string_view String(HSMSEvent event);

// The handler of `state` applied to `event`: the next state by the table above (the state itself when
// it stays). A value outside DISABLED..WAIT_CR_FROM_HOST has no handler and stays.
State Transition(State state, HSMSEvent event);

class StateMachine : public std::enable_shared_from_this<StateMachine> {
  struct Token {
    explicit Token() = default;
  };

 public:
  static constexpr std::size_t kQueueCapacity = 100;

  // Made by NewStateMachine only.
  StateMachine(Token, Connection* connection, std::shared_ptr<const EngineLogger> logger, base::Clock& clock);
  ~StateMachine();
  StateMachine(const StateMachine&) = delete;
  StateMachine& operator=(const StateMachine&) = delete;

  // Queues the event without waiting, also while an event is being handled. After Close the event is
  // dropped without a line; with 100 events waiting it is dropped with the warning
  // "Event queue full, dropping event".
  void SendEvent(HSMSEvent event);
  State GetCurrentState() const;
  // Stops the timers and ends the task; no event is applied afterwards. A second call does nothing.
  void Close();

 private:
  enum TimerKind { kT6, kT7, kT8 };
  struct PendingTimer {
    base::Clock::SchedId id = 0;
    std::uint64_t generation = 0;
    bool armed = false;
  };

  void processEvents();
  void handleEvent(HSMSEvent event);
  // With mutex held (exclusively).
  void enter(State state);
  void leave(State state);
  void startTimer(TimerKind kind);
  void stopTimer(TimerKind kind);
  void stopAllTimers();
  // A timer's expiry; ignored when that timer was stopped or replaced meanwhile.
  void onTimer(TimerKind kind, std::uint64_t generation);
  // Puts the event into the queue or drops it; never waits.
  void enqueue(HSMSEvent event);

  State currentState = DISABLED;
  Connection* connection;
  mutable std::shared_mutex mutex;
  std::shared_ptr<const EngineLogger> logger;
  std::array<PendingTimer, 3> timers;
  base::Channel<HSMSEvent> eventQueue{kQueueCapacity};
  base::Context ctx;
  // Written under the exclusive lock, read without it by SendEvent.
  std::atomic<bool> closed{false};
  // Held shared by SendEvent; Close takes it once after setting `closed` to wait for senders under way.
  std::shared_mutex sendGate_;

  base::Clock& clock_;
  // T6 report: the linktest interval read when T6 started.
  base::Clock::duration t6Duration_{};
  base::Clock::duration linktestInterval_{};
  std::thread task_;

  friend std::shared_ptr<StateMachine> NewStateMachine(Connection*, std::shared_ptr<const EngineLogger>,
                                                       base::Clock&);
};

// A machine in DISABLED with its task running. `logger` may be null (the machine then logs nothing);
// `clock` runs the timers.
std::shared_ptr<StateMachine> NewStateMachine(Connection* connection, std::shared_ptr<const EngineLogger> logger,
                                              base::Clock& clock = base::SteadyClock::Instance());

}  // namespace vorn::hsms
