#pragma once
// Helpers of the connection-state tests: the diagnostic lines of the managers made while a capture
// lives (each without its timestamp), handler-call records, and a gate that holds a task at one point.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "helper/hsms/conn_state.hpp"
#include "helper/hsms/diagnostic_log.hpp"

namespace vorn::hsms::testing {

// Bounds every wait of these tests, so a fault fails the test instead of hanging it.
inline constexpr auto kGuard = std::chrono::seconds(20);

class Gate {
 public:
  // Blocks the caller until Open.
  void Pass() {
    std::unique_lock lock(mutex_);
    reached_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  bool WaitReached() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kGuard, [&] { return reached_; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool reached_ = false;
  bool open_ = false;
};

class DiagCapture {
 public:
  DiagCapture() {
    SetDefaultDiagnosticLogger(std::make_shared<const DiagnosticLogger>(
        DiagLevel::Debug, [this](std::string_view line) { Add(line); }));
  }
  ~DiagCapture() { SetDefaultDiagnosticLogger(nullptr); }
  DiagCapture(const DiagCapture&) = delete;
  DiagCapture& operator=(const DiagCapture&) = delete;

  // Runs on the logging thread for each line, before it is stored.
  void OnLine(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  // Waits until n lines are held; false when they do not come.
  bool WaitForLines(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kGuard, [&] { return lines_.size() >= n; });
  }
  bool WaitForLine(const std::string& line) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kGuard, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  void Add(std::string_view raw) {
    auto json = nlohmann::ordered_json::parse(raw, nullptr, false);
    std::string line;
    if (json.is_object() && json.contains("timestamp")) {
      json.erase("timestamp");
      line = json.dump();
    } else {
      line = "not a JSON line: " + std::string(raw);
    }
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    if (hook) hook(line);
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::function<void(const std::string&)> hook_;
};

// ---- expected lines ----------------------------------------------------------------------------

inline std::string StartLine(ConnState prev, ConnState cur, ConnState desired) {
  return fmt::format(
      R"({{"level":"debug","message":"[start] async connection state","method":"asyncStateChangeTask",)"
      R"("prevState":{},"curState":{},"desiredState":{}}})",
      prev.Value(), cur.Value(), desired.Value());
}
inline std::string EndLine(ConnState prev, ConnState cur, ConnState desired) {
  return fmt::format(
      R"({{"level":"debug","message":"[end] async connection state","method":"asyncStateChangeTask",)"
      R"("prevState":{},"curState":{},"desiredState":{}}})",
      prev.Value(), cur.Value(), desired.Value());
}
inline std::string FailedLine(ConnState prev, ConnState cur, ConnState desired) {
  return fmt::format(
      R"({{"level":"error","message":"[failed] async connection state","method":"asyncStateChangeTask",)"
      R"("prevState":{},"curState":{},"desiredState":{},"error":"invalid state transition"}})",
      prev.Value(), cur.Value(), desired.Value());
}
inline std::string SameLine(ConnState state) {
  return fmt::format(
      R"({{"level":"debug","message":"same state, exit","method":"asyncStateChangeTask","state":{}}})",
      state.Value());
}
inline const std::string kTerminatedLine = R"({"level":"debug","message":"asyncStateChangeTask terminated"})";
inline const std::string kAlreadyLine =
    R"({"level":"debug","message":"Already in NotConnectedState, no need to transition"})";

// ---- handler calls -----------------------------------------------------------------------------

struct Link {
  std::string name;
};

struct Call {
  std::string link;     // the record the handler received
  ConnState previous;
  ConnState next;
  ConnState seen;       // the manager's state during the call
  bool operator==(const Call&) const = default;
};

inline void PrintTo(const Call& c, std::ostream* os) {
  *os << c.link << ":" << c.previous.String() << "->" << c.next.String() << "(seen " << c.seen.String() << ")";
}

class Recorder {
 public:
  // The handler to register; `gate` (when set) holds the call for the change (from, to).
  ConnStateChangeHandler<Link> Handler() {
    return [this](Link link, ConnState previous, ConnState next) {
      const ConnStateMgrBase* mgr = manager.load();
      const ConnState seen = mgr ? mgr->State() : ConnState(99);
      Gate* hold = nullptr;
      {
        std::lock_guard lock(mutex_);
        calls_.push_back({link.name, previous, next, seen});
        if (gate_ && previous == gateFrom_ && next == gateTo_) hold = std::exchange(gate_, nullptr);
      }
      if (hold) hold->Pass();
      std::function<void()> extra;
      {
        std::lock_guard lock(mutex_);
        extra = during_;
      }
      if (extra) extra();
    };
  }
  void HoldAt(Gate& gate, ConnState from, ConnState to) {
    std::lock_guard lock(mutex_);
    gate_ = &gate;
    gateFrom_ = from;
    gateTo_ = to;
  }
  // Runs inside every handler call that has not yet passed its gate.
  void During(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    during_ = std::move(fn);
  }
  std::vector<Call> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }

  std::atomic<const ConnStateMgrBase*> manager{nullptr};

 private:
  std::mutex mutex_;
  std::vector<Call> calls_;
  Gate* gate_ = nullptr;
  ConnState gateFrom_, gateTo_;
  std::function<void()> during_;
};

}  // namespace vorn::hsms::testing
