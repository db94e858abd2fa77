#include "helper/hsms/state_machine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "temp_dir.hpp"

namespace vorn::hsms {
namespace {

using namespace std::chrono_literals;

constexpr auto kGuard = std::chrono::seconds(20);

const HSMSEvent kEvents[] = {
    EVENT_CONNECT,      EVENT_DISCONNECT,   EVENT_ABORT,         EVENT_SELECT_REQ,
    EVENT_SELECT_RSP_OK, EVENT_SELECT_RSP_ERROR, EVENT_DESELECT_REQ, EVENT_DESELECT_RSP,
    EVENT_LINKTEST_REQ, EVENT_LINKTEST_RSP, EVENT_T5_TIMEOUT,    EVENT_T6_TIMEOUT,
    EVENT_T7_TIMEOUT,   EVENT_T8_TIMEOUT,   EVENT_COMM_ERROR,    EVENT_PROTOCOL_ERROR,
};
const State kStates[] = {DISABLED, ENABLED, NOT_COMMUNICATING, COMMUNICATING, WAIT_CRA, WAIT_DELAY,
                         WAIT_CR_FROM_HOST};

// The transition table: one row per state, one column per event in the order of kEvents. D DISABLED,
// E ENABLED, N NOT_COMMUNICATING, C COMMUNICATING, W WAIT_CRA, L WAIT_DELAY, '.' stays.
const char* const kTable[] = {
    //  events: CONNECT DISCONNECT ABORT SELECT_REQ SELECT_RSP_OK SELECT_RSP_ERROR DESELECT_REQ
    //  DESELECT_RSP LINKTEST_REQ LINKTEST_RSP T5 T6 T7 T8 COMM_ERROR PROTOCOL_ERROR
    "E...............",  // DISABLED
    "NDDWNNNNNNNNNNNN",  // ENABLED
    ".DDWC...........",  // NOT_COMMUNICATING
    ".DD...NN......NN",  // COMMUNICATING
    ".DD.CL.....L....",  // WAIT_CRA
    ".DD.........N...",  // WAIT_DELAY
    ".DDW.........D..",  // WAIT_CR_FROM_HOST
};

State Expected(State from, HSMSEvent event) {
  const char code = kTable[from - DISABLED][event];
  switch (code) {
    case 'D': return DISABLED;
    case 'E': return ENABLED;
    case 'N': return NOT_COMMUNICATING;
    case 'C': return COMMUNICATING;
    case 'W': return WAIT_CRA;
    case 'L': return WAIT_DELAY;
    default: return from;
  }
}

std::string EntryLine(State state) {
  return fmt::format(R"({{"level":"info","message":"[STATE] {}"}})", String(state));
}
std::string ChangeLine(State from, State to, HSMSEvent event) {
  return fmt::format(R"({{"level":"info","message":"[STATE] {} -> {}","from":"{}","to":"{}","event":"{}"}})",
                     String(from), String(to), String(from), String(to), String(event));
}
std::string DropLine(HSMSEvent event) {
  return fmt::format(R"({{"level":"warn","message":"Event queue full, dropping event","event":"{}"}})",
                     String(event));
}
const std::string kT6Line =
    R"({"level":"error","message":"T6 timeout occurred - Select.Response not [RECV]in time","t6Timeout":"1m0s",)"
    R"("linktestInterval":"30s","intervalTooLong":false,)"
    R"("recommendation":"Consider reducing LINKTESTINTERVAL or increasing T6TIMEOUT"})";

// The lines the table gives for a sequence of events from DISABLED, and the state it ends in.
std::vector<std::string> Model(const std::vector<HSMSEvent>& events, State* end = nullptr) {
  std::vector<std::string> lines;
  State at = DISABLED;
  for (HSMSEvent e : events) {
    const State next = Expected(at, e);
    if (next != at) {
      lines.push_back(EntryLine(next));
      lines.push_back(ChangeLine(at, next, e));
    }
    at = next;
  }
  if (end) *end = at;
  return lines;
}

// A machine whose engine log goes to a file of a temporary folder; its lines are read back without
// their timestamps.
struct Fixture {
  testing::TempDir dir;
  base::ManualClock logClock;  // never advanced: one log file
  std::shared_ptr<EngineLogger> logger;
  std::shared_ptr<StateMachine> machine;

  explicit Fixture(base::Clock& timers) {
    EngineLogOptions options;
    options.folder = dir.str();
    options.console = false;
    options.clock = &logClock;
    auto opened = EngineLogger::Open(options);
    EXPECT_TRUE(opened) << opened.error().Text();
    logger = *opened;
    machine = NewStateMachine(nullptr, logger, timers);
  }

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    const std::string path = logger->CurrentPath();
    if (path.empty()) return lines;
    std::ifstream in(path);
    for (std::string raw; std::getline(in, raw);) {
      auto json = nlohmann::ordered_json::parse(raw, nullptr, false);
      if (!json.is_object()) {
        lines.push_back("not a JSON line: " + raw);
        continue;
      }
      json.erase("timestamp");
      lines.push_back(json.dump());
    }
    return lines;
  }
  // Waits until the log holds at least n lines, then returns them all.
  std::vector<std::string> WaitForLines(std::size_t n) const {
    const auto until = std::chrono::steady_clock::now() + kGuard;
    for (;;) {
      auto lines = Lines();
      if (lines.size() >= n || std::chrono::steady_clock::now() > until) return lines;
      std::this_thread::sleep_for(1ms);
    }
  }
  void Send(const std::vector<HSMSEvent>& events) const {
    for (HSMSEvent e : events) machine->SendEvent(e);
  }
};

// Events that lead from DISABLED to each state the machine can reach.
std::vector<HSMSEvent> PathTo(State state) {
  switch (state) {
    case ENABLED: return {EVENT_CONNECT};
    case NOT_COMMUNICATING: return {EVENT_CONNECT, EVENT_LINKTEST_REQ};
    case COMMUNICATING: return {EVENT_CONNECT, EVENT_SELECT_REQ, EVENT_SELECT_RSP_OK};
    case WAIT_CRA: return {EVENT_CONNECT, EVENT_SELECT_REQ};
    case WAIT_DELAY: return {EVENT_CONNECT, EVENT_SELECT_REQ, EVENT_SELECT_RSP_ERROR};
    default: return {};
  }
}

TEST(StateMachine, NamesOfStatesAndEvents) {
  const char* states[] = {"DISABLED", "ENABLED", "NOT_COMMUNICATING", "COMMUNICATING", "WAIT_CRA", "WAIT_DELAY",
                          "WAIT_CR_FROM_HOST"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(String(kStates[i]), states[i]);
  EXPECT_EQ(String(static_cast<State>(0)), "UNKNOWN");
  EXPECT_EQ(String(static_cast<State>(2)), "UNKNOWN");
  EXPECT_EQ(String(static_cast<State>(10)), "UNKNOWN");
  const char* events[] = {"CONNECT",     "DISCONNECT",  "ABORT",        "SELECT_REQ", "SELECT_RSP_OK",
                          "SELECT_RSP_ERROR", "DESELECT_REQ", "DESELECT_RSP", "LINKTEST_REQ", "LINKTEST_RSP",
                          "T5_TIMEOUT",  "T6_TIMEOUT",  "T7_TIMEOUT",   "T8_TIMEOUT", "COMM_ERROR",
                          "PROTOCOL_ERROR"};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(String(kEvents[i]), events[i]);
  EXPECT_EQ(String(static_cast<HSMSEvent>(16)), "UNKNOWN");
  EXPECT_EQ(String(static_cast<HSMSEvent>(255)), "UNKNOWN");
}

// Every state against every event. The handler table is checked for all seven states, the running
// machine with its exact log lines for the six states that events can reach (nothing leads into
// WAIT_CR_FROM_HOST). Each case ends with DISCONNECT and CONNECT, whose last line shows that the
// event under test has been handled.
TEST(StateMachine, EveryStateAgainstEveryEvent) {
  for (State from : kStates) {
    for (HSMSEvent event : kEvents) {
      EXPECT_EQ(Transition(from, event), Expected(from, event)) << String(from) << " + " << String(event);
    }
  }
  EXPECT_EQ(Transition(static_cast<State>(42), EVENT_CONNECT), static_cast<State>(42));

  for (State from : kStates) {
    if (from == WAIT_CR_FROM_HOST) continue;
    for (HSMSEvent event : kEvents) {
      SCOPED_TRACE(fmt::format("{} + {}", String(from), String(event)));
      base::ManualClock timers;
      Fixture f(timers);
      std::vector<HSMSEvent> events = PathTo(from);
      events.push_back(event);
      events.push_back(EVENT_DISCONNECT);
      events.push_back(EVENT_CONNECT);
      State end;
      const auto want = Model(events, &end);
      f.Send(events);
      const auto lines = f.WaitForLines(want.size());
      EXPECT_EQ(lines, want);
      EXPECT_EQ(f.machine->GetCurrentState(), ENABLED);
      EXPECT_EQ(timers.Pending(), 0u);  // DISCONNECT stopped every timer
      f.machine->Close();
      EXPECT_EQ(f.Lines(), want);
    }
  }
}

TEST(StateMachine, NormalSelectLogsEntryThenChangeAndStopsT6) {
  base::ManualClock timers;
  Fixture f(timers);
  f.Send({EVENT_CONNECT, EVENT_SELECT_REQ, EVENT_SELECT_RSP_OK});
  const std::vector<std::string> want = {
      EntryLine(ENABLED),       ChangeLine(DISABLED, ENABLED, EVENT_CONNECT),
      EntryLine(WAIT_CRA),      ChangeLine(ENABLED, WAIT_CRA, EVENT_SELECT_REQ),
      EntryLine(COMMUNICATING), ChangeLine(WAIT_CRA, COMMUNICATING, EVENT_SELECT_RSP_OK)};
  EXPECT_EQ(f.WaitForLines(want.size()), want);
  EXPECT_EQ(timers.Pending(), 0u);
  timers.Advance(120s);
  f.Send({EVENT_LINKTEST_REQ, EVENT_LINKTEST_RSP, EVENT_SELECT_REQ, EVENT_DESELECT_REQ});
  auto more = want;
  more.insert(more.end(), {EntryLine(NOT_COMMUNICATING),
                           ChangeLine(COMMUNICATING, NOT_COMMUNICATING, EVENT_DESELECT_REQ)});
  EXPECT_EQ(f.WaitForLines(more.size()), more);  // no T6 line, Linktests and a second Select.req kept it
}

TEST(StateMachine, T6ExpiryGoesToWaitDelayAndT7ToNotCommunicating) {
  base::ManualClock timers;
  Fixture f(timers);
  f.Send({EVENT_CONNECT, EVENT_SELECT_REQ});
  auto want = Model({EVENT_CONNECT, EVENT_SELECT_REQ});
  ASSERT_EQ(f.WaitForLines(want.size()), want);
  ASSERT_EQ(timers.Pending(), 1u);
  timers.Advance(59s);
  EXPECT_EQ(f.Lines(), want);
  timers.Advance(1s);  // T6 (60 s) expires inside this call
  want.push_back(kT6Line);
  want.insert(want.end(), {EntryLine(WAIT_DELAY), ChangeLine(WAIT_CRA, WAIT_DELAY, EVENT_T6_TIMEOUT)});
  ASSERT_EQ(f.WaitForLines(want.size()), want);
  ASSERT_EQ(timers.Pending(), 1u);  // T7
  timers.Advance(4s);
  EXPECT_EQ(f.Lines(), want);
  timers.Advance(1s);
  want.insert(want.end(), {EntryLine(NOT_COMMUNICATING), ChangeLine(WAIT_DELAY, NOT_COMMUNICATING, EVENT_T7_TIMEOUT)});
  EXPECT_EQ(f.WaitForLines(want.size()), want);
  EXPECT_EQ(timers.Pending(), 0u);

  // A new Select.req starts a fresh T6 of the full length.
  f.Send({EVENT_SELECT_REQ});
  want.insert(want.end(), {EntryLine(WAIT_CRA), ChangeLine(NOT_COMMUNICATING, WAIT_CRA, EVENT_SELECT_REQ)});
  ASSERT_EQ(f.WaitForLines(want.size()), want);
  timers.Advance(59s);
  EXPECT_EQ(f.Lines(), want);
  timers.Advance(1s);
  want.push_back(kT6Line);
  want.insert(want.end(), {EntryLine(WAIT_DELAY), ChangeLine(WAIT_CRA, WAIT_DELAY, EVENT_T6_TIMEOUT)});
  EXPECT_EQ(f.WaitForLines(want.size()), want);
}

TEST(StateMachine, DisconnectInWaitDelayStopsT7) {
  base::ManualClock timers;
  Fixture f(timers);
  const std::vector<HSMSEvent> events = {EVENT_CONNECT, EVENT_SELECT_REQ, EVENT_SELECT_RSP_ERROR, EVENT_DISCONNECT};
  auto want = Model(events);
  f.Send(events);
  ASSERT_EQ(f.WaitForLines(want.size()), want);
  EXPECT_EQ(timers.Pending(), 0u);
  timers.Advance(10s);
  f.Send({EVENT_CONNECT});  // the next lines are the CONNECT's only: no T7_TIMEOUT came in between
  want.insert(want.end(), {EntryLine(ENABLED), ChangeLine(DISABLED, ENABLED, EVENT_CONNECT)});
  EXPECT_EQ(f.WaitForLines(want.size()), want);
}

// A clock whose Schedule holds the calling task while the gate is shut, so the machine's task can be
// stopped in the middle of an event (it arms T6 on entering WAIT_CRA).
class GateClock final : public base::Clock {
 public:
  time_point Now() const override { return inner_.Now(); }
  std::chrono::system_clock::time_point WallNow() const override { return inner_.WallNow(); }
  SchedId Schedule(time_point when, std::function<void()> fn) override {
    {
      std::unique_lock lock(mutex_);
      if (shut_) {
        held_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return !shut_; });
      }
    }
    return inner_.Schedule(when, std::move(fn));
  }
  bool Unschedule(SchedId id) override { return inner_.Unschedule(id); }

  void Shut() {
    std::lock_guard lock(mutex_);
    shut_ = true;
  }
  void Open() {
    std::lock_guard lock(mutex_);
    shut_ = false;
    cv_.notify_all();
  }
  bool WaitHeld() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kGuard, [&] { return held_; });
  }
  base::ManualClock& Inner() { return inner_; }

 private:
  base::ManualClock inner_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool shut_ = false;
  bool held_ = false;
};

// The 101st event sent while the task is held is dropped with a warning; SendEvent never waits. Close
// while the queue is full and the task is held: nothing queued is applied afterwards, later events
// and a second Close do nothing.
TEST(StateMachine, FullQueueDropsAndCloseWhileFull) {
  GateClock timers;
  Fixture f(timers);
  timers.Shut();
  f.Send({EVENT_CONNECT, EVENT_SELECT_REQ});
  ASSERT_TRUE(timers.WaitHeld());  // inside SELECT_REQ, starting T6
  // Events that keep WAIT_CRA, so it does not matter how many the task takes before Close.
  const HSMSEvent stays[] = {EVENT_LINKTEST_REQ, EVENT_CONNECT, EVENT_SELECT_REQ, EVENT_T7_TIMEOUT,
                             EVENT_COMM_ERROR};
  for (int i = 0; i < 100; ++i) f.machine->SendEvent(stays[i % 5]);
  // The entry line comes before the entry action that holds the task.
  auto want = Model({EVENT_CONNECT});
  want.push_back(EntryLine(WAIT_CRA));
  EXPECT_EQ(f.Lines(), want);
  f.machine->SendEvent(EVENT_LINKTEST_RSP);  // the 101st while the task is held
  f.machine->SendEvent(EVENT_DESELECT_RSP);
  want.push_back(DropLine(EVENT_LINKTEST_RSP));
  want.push_back(DropLine(EVENT_DESELECT_RSP));
  EXPECT_EQ(f.Lines(), want);

  std::jthread closer([&] { f.machine->Close(); });
  timers.Open();
  closer.join();
  want.push_back(ChangeLine(ENABLED, WAIT_CRA, EVENT_SELECT_REQ));
  EXPECT_EQ(f.Lines(), want);
  EXPECT_EQ(f.machine->GetCurrentState(), WAIT_CRA);
  EXPECT_EQ(timers.Inner().Pending(), 0u);  // Close stopped T6

  for (HSMSEvent e : kEvents) f.machine->SendEvent(e);
  for (int i = 0; i < 300; ++i) f.machine->SendEvent(EVENT_DISCONNECT);
  timers.Inner().Advance(120s);
  f.machine->Close();
  EXPECT_EQ(f.Lines(), want);
  EXPECT_EQ(f.machine->GetCurrentState(), WAIT_CRA);
}

TEST(StateMachine, WithoutALoggerNothingIsLogged) {
  base::ManualClock timers;
  auto machine = NewStateMachine(nullptr, nullptr, timers);
  auto waitFor = [&](State state) {
    const auto until = std::chrono::steady_clock::now() + kGuard;
    while (machine->GetCurrentState() != state && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    return machine->GetCurrentState();
  };
  machine->SendEvent(EVENT_CONNECT);
  machine->SendEvent(EVENT_SELECT_REQ);
  EXPECT_EQ(waitFor(WAIT_CRA), WAIT_CRA);
  timers.Advance(60s);
  EXPECT_EQ(waitFor(WAIT_DELAY), WAIT_DELAY);
  for (int i = 0; i < 300; ++i) machine->SendEvent(EVENT_LINKTEST_REQ);  // overflows without a line
  machine->Close();
  machine->Close();
  machine->SendEvent(EVENT_DISCONNECT);
  EXPECT_EQ(machine->GetCurrentState(), WAIT_DELAY);
}

// Senders on several threads, timers fired by another, Close in the middle and the last reference
// dropped while timer calls may still be due: nothing hangs, and the log does not grow after Close.
TEST(StateMachine, ConcurrentSendersTimersAndClose) {
  for (int round = 0; round < 10; ++round) {
    base::ManualClock timers;
    Fixture f(timers);
    std::atomic<bool> stop{false};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937 random(static_cast<unsigned>(round * 7 + t));
        for (int i = 0; i < 400; ++i) f.machine->SendEvent(kEvents[random() % 16]);
      });
    }
    threads.emplace_back([&] {
      while (!stop) timers.Advance(7s);
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) (void)f.machine->GetCurrentState();
      f.machine->Close();
    });
    threads[5].join();
    const auto closedLines = f.Lines();
    for (int t = 0; t < 4; ++t) threads[t].join();
    stop = true;
    threads[4].join();
    timers.Advance(120s);
    EXPECT_EQ(f.Lines(), closedLines);
    f.machine.reset();
    timers.Advance(120s);
  }
}

}  // namespace
}  // namespace vorn::hsms
