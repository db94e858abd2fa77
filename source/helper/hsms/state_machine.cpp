/*
 * Runs the connection's states on a thread of its own: events from any thread go into a queue, and
 * one loop takes them out and applies them. A pure function chooses the next state; leaving and
 * entering states stops and starts the timers, whose expiry comes back as another queued event.
 * The state and the timers are guarded by the machine's mutex, while senders hold only a separate
 * gate. Closing sets the closed flag first, then waits for senders under way, and only then ends
 * the queue, which lets the thread finish.
 */
#include "helper/hsms/state_machine.hpp"

#include <chrono>
#include <mutex>
#include <string>

#include "base/recovery.hpp"
#include "helper/hsms/storage/predefined.hpp"

namespace vorn::hsms {
namespace {

using std::chrono::seconds;

// This table and the next are indexed by TimerKind, so their entries must stay in the order T6,
// T7, T8.
constexpr HSMSEvent kTimeoutEvent[] = {EVENT_T6_TIMEOUT, EVENT_T7_TIMEOUT, EVENT_T8_TIMEOUT};
constexpr const char* kTimeoutKey[] = {"T6TIMEOUT", "T7TIMEOUT", "T8TIMEOUT"};

}  // namespace

std::string_view String(State state) {
  switch (state) {
    case DISABLED: return "DISABLED";
    case ENABLED: return "ENABLED";
    case NOT_COMMUNICATING: return "NOT_COMMUNICATING";
    case COMMUNICATING: return "COMMUNICATING";
    case WAIT_CRA: return "WAIT_CRA";
    case WAIT_DELAY: return "WAIT_DELAY";
    case WAIT_CR_FROM_HOST: return "WAIT_CR_FROM_HOST";
  }
  // Reached only by a value that is none of the enumerators above.
  return "UNKNOWN";
}

std::string_view String(HSMSEvent event) {
  switch (event) {
    case EVENT_CONNECT: return "CONNECT";
    case EVENT_DISCONNECT: return "DISCONNECT";
    case EVENT_ABORT: return "ABORT";
    case EVENT_SELECT_REQ: return "SELECT_REQ";
    case EVENT_SELECT_RSP_OK: return "SELECT_RSP_OK";
    case EVENT_SELECT_RSP_ERROR: return "SELECT_RSP_ERROR";
    case EVENT_DESELECT_REQ: return "DESELECT_REQ";
    case EVENT_DESELECT_RSP: return "DESELECT_RSP";
    case EVENT_LINKTEST_REQ: return "LINKTEST_REQ";
    case EVENT_LINKTEST_RSP: return "LINKTEST_RSP";
    case EVENT_T5_TIMEOUT: return "T5_TIMEOUT";
    case EVENT_T6_TIMEOUT: return "T6_TIMEOUT";
    case EVENT_T7_TIMEOUT: return "T7_TIMEOUT";
    case EVENT_T8_TIMEOUT: return "T8_TIMEOUT";
    case EVENT_COMM_ERROR: return "COMM_ERROR";
    case EVENT_PROTOCOL_ERROR: return "PROTOCOL_ERROR";
  }
  return "UNKNOWN";
}

// Starts no thread; NewStateMachine does that once the object is complete and owned by a shared
// pointer.
StateMachine::StateMachine(Token, Connection* conn, std::shared_ptr<const EngineLogger> log, base::Clock& clock)
    : connection(conn), logger(std::move(log)), clock_(clock) {}

// Close makes the loop end, so the join waits at most for the event in hand. If the last reference
// is dropped on the machine's own thread, a join would wait for itself, so the thread is detached
// instead.
StateMachine::~StateMachine() {
  Close();
  if (task_.joinable()) {
    if (task_.get_id() == std::this_thread::get_id()) {
      task_.detach();
    } else {
      task_.join();
    }
  }
}

std::shared_ptr<StateMachine> NewStateMachine(Connection* connection, std::shared_ptr<const EngineLogger> logger,
                                              base::Clock& clock) {
  // The timers call weak_from_this, which needs an object owned by a shared pointer.
  auto machine = std::make_shared<StateMachine>(StateMachine::Token(), connection, std::move(logger), clock);
  StateMachine* raw = machine.get();
  // The thread gets a plain pointer: a shared one would keep the machine alive for as long as the
  // loop runs, and the destructor that ends the loop would not be reached.
  machine->task_ = std::thread([raw] {
    base::SetThreadName("hsms-statemach");
    base::Guard([raw] { raw->processEvents(); });
  });
  return machine;
}

// ---- events --------------------------------------------------------------------------------------

// Never waits for an event being handled: the machine's lock is not taken. The send gate only lets
// Close wait for senders that are under way, so no line follows a finished Close.
void StateMachine::SendEvent(HSMSEvent event) {
  // An early way out that spares a closed machine the writing of held lines; the check under the
  // gate is the one that decides.
  if (closed.load()) return;
  // The machine logs the change on its own task: the lines of what led to the event go first.
  EngineLogger::WriteHeldLines();
  std::shared_lock gate(sendGate_);
  // Close sets the flag before it takes the gate exclusively. A sender therefore either sees the
  // flag here or has finished its enqueue before Close goes on.
  if (closed.load()) return;
  enqueue(event);
}

void StateMachine::enqueue(HSMSEvent event) {
  if (eventQueue.TrySend(event)) return;
  // Close sets `closed` before it closes the queue: a send refused by a closed queue is not "full".
  if (closed.load() || ctx.Done()) return;
  if (logger) logger->Warn("Event queue full, dropping event", {LogField::String("event", String(event))});
}

State StateMachine::GetCurrentState() const {
  // Waits while an event is being applied, so a caller sees the state before or after a whole
  // transition.
  std::shared_lock lock(mutex);
  return currentState;
}

// Only this loop calls handleEvent, so transitions do not overlap.
void StateMachine::processEvents() {
  for (;;) {
    auto received = eventQueue.Receive(ctx);
    if (!received) return;  // the context ended or the queue was closed
    handleEvent(*received.value);
  }
}

void StateMachine::handleEvent(HSMSEvent event) {
  std::unique_lock lock(mutex);
  // Close may have run between the receipt and here: nothing is applied after it.
  if (closed.load()) return;
  const State oldState = currentState;
  const State newState = Transition(oldState, event);
  // An event that keeps the state touches no timer: a second SELECT_REQ in WAIT_CRA does not
  // restart T6.
  if (newState == currentState) return;
  // The old state's timer stops before the new one starts. On a T6 timeout in WAIT_CRA, T6 is
  // stopped, the state becomes WAIT_DELAY and T7 is started.
  leave(oldState);
  currentState = newState;
  enter(newState);
  if (logger) {
    const std::string text = std::string("[STATE] ") + std::string(String(oldState)) + " -> " +
                             std::string(String(newState));
    logger->Info(text, {LogField::String("from", String(oldState)), LogField::String("to", String(newState)),
                        LogField::String("event", String(event))});
  }
}

// Depends on its arguments alone and needs no lock. An event without a rule for the state leaves
// it as it is, except in ENABLED.
State Transition(State state, HSMSEvent event) {
  const bool down = event == EVENT_DISCONNECT || event == EVENT_ABORT;
  switch (state) {
    case DISABLED:
      return event == EVENT_CONNECT ? ENABLED : state;
    case ENABLED:
      if (down) return DISABLED;
      if (event == EVENT_SELECT_REQ) return WAIT_CRA;
      // Every other event, a repeated CONNECT included, moves on from ENABLED.
      return NOT_COMMUNICATING;
    case NOT_COMMUNICATING:
      if (down) return DISABLED;
      if (event == EVENT_SELECT_REQ) return WAIT_CRA;
      if (event == EVENT_SELECT_RSP_OK) return COMMUNICATING;
      return state;
    case COMMUNICATING:
      if (down) return DISABLED;
      if (event == EVENT_DESELECT_REQ || event == EVENT_DESELECT_RSP || event == EVENT_COMM_ERROR ||
          event == EVENT_PROTOCOL_ERROR) {
        return NOT_COMMUNICATING;
      }
      return state;
    case WAIT_CRA:
      if (down) return DISABLED;
      if (event == EVENT_SELECT_RSP_OK) return COMMUNICATING;
      // A refused or unanswered select waits in WAIT_DELAY until T7 expires, then goes back to
      // NOT_COMMUNICATING, where a new SELECT_REQ can start again.
      if (event == EVENT_SELECT_RSP_ERROR || event == EVENT_T6_TIMEOUT) return WAIT_DELAY;
      return state;
    case WAIT_DELAY:
      if (down) return DISABLED;
      if (event == EVENT_T7_TIMEOUT) return NOT_COMMUNICATING;
      return state;
    case WAIT_CR_FROM_HOST:
      if (down || event == EVENT_T8_TIMEOUT) return DISABLED;
      if (event == EVENT_SELECT_REQ) return WAIT_CRA;
      return state;
  }
  return state;
}

// Runs with the mutex held exclusively, as leave does, since both change the timers.
void StateMachine::enter(State state) {
  if (logger) logger->Info(std::string("[STATE] ") + std::string(String(state)));
  switch (state) {
    case DISABLED: stopAllTimers(); break;
    case WAIT_CRA: startTimer(kT6); break;
    case WAIT_DELAY: startTimer(kT7); break;
    case WAIT_CR_FROM_HOST: startTimer(kT8); break;
    default: break;
  }
}

void StateMachine::leave(State state) {
  switch (state) {
    case WAIT_CRA: stopTimer(kT6); break;
    case WAIT_DELAY: stopTimer(kT7); break;
    case WAIT_CR_FROM_HOST: stopTimer(kT8); break;
    default: break;
  }
}

// ---- timers --------------------------------------------------------------------------------------

void StateMachine::startTimer(TimerKind kind) {
  // Stopping first keeps at most one pending expiry per kind and gives the new one a fresh
  // generation.
  stopTimer(kind);
  // Read at every start, so a changed setting takes effect the next time the timer is started.
  const auto duration = seconds(storage::GetU2Value(kTimeoutKey[kind]));
  if (kind == kT6) {
    // Kept for the log line in onTimer, which then reports the values that held when T6 was
    // started.
    t6Duration_ = duration;
    linktestInterval_ = seconds(storage::GetU2Value("LINKTESTINTERVAL"));
  }
  PendingTimer& timer = timers[kind];
  const std::uint64_t generation = timer.generation;
  // A pending expiry must not keep the machine alive; if it is gone by then, the callback does
  // nothing.
  std::weak_ptr<StateMachine> weak = weak_from_this();
  timer.armed = true;
  timer.id = clock_.Schedule(clock_.Now() + duration, [weak, kind, generation] {
    if (auto self = weak.lock()) self->onTimer(kind, generation);
  });
}

// The generation tells a stale expiry from a current one: a timer started at 4 and stopped moves
// to 5, so a callback that carries 4 is ignored even if the timer has been started again.
void StateMachine::stopTimer(TimerKind kind) {
  PendingTimer& timer = timers[kind];
  if (!timer.armed) return;
  clock_.Unschedule(timer.id);
  timer.id = 0;
  timer.armed = false;
  ++timer.generation;  // an expiry already under way finds it stopped
}

void StateMachine::stopAllTimers() {
  stopTimer(kT6);
  stopTimer(kT7);
  stopTimer(kT8);
}

// Only queues the event. Applying it here would need the mutex exclusively while this thread
// already holds it shared.
void StateMachine::onTimer(TimerKind kind, std::uint64_t generation) {
  std::shared_lock lock(mutex);
  if (closed.load() || ctx.Done()) return;
  const PendingTimer& timer = timers[kind];
  if (!timer.armed || timer.generation != generation) return;
  if (kind == kT6 && logger) {
    logger->Error("T6 timeout occurred - Select.Response not [RECV]in time",
                  {LogField::Duration("t6Timeout", t6Duration_),
                   LogField::Duration("linktestInterval", linktestInterval_),
                   LogField::Bool("intervalTooLong", linktestInterval_ >= t6Duration_),
                   LogField::String("recommendation", "Consider reducing LINKTESTINTERVAL or increasing T6TIMEOUT")});
  }
  // Bypasses SendEvent and its gate: Close needs the mutex exclusively to set the flag, so the
  // shared lock held here already keeps it waiting.
  enqueue(kTimeoutEvent[kind]);
}

// ---- close ---------------------------------------------------------------------------------------

void StateMachine::Close() {
  {
    // Waits for an event being applied or an expiry being queued. A second caller returns at once,
    // even if the first is still closing.
    std::unique_lock lock(mutex);
    if (closed.load()) return;
    closed.store(true);
    stopAllTimers();
  }
  { std::unique_lock gate(sendGate_); }
  // Comes after the gate, so no sender is still under way when the queue closes. Either step ends
  // the wait in processEvents.
  ctx.Cancel();
  eventQueue.Close();
}

}  // namespace vorn::hsms
