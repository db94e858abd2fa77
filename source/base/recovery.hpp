#pragma once
// The recovery guard of every task top-level: a failure (an exception of any kind) that escapes the
// task's function is reported to the process-wide recovery handler and the process keeps running.
// The logger installs a handler that writes "err: %v", "file: %s", "line: %d", "func: %s"; until
// then the default handler prints those four lines on standard error.

#include <functional>
#include <source_location>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/error.hpp"

namespace vorn::base {

using RecoveryHandler =
    std::function<void(std::string_view what, std::string_view file, int line, std::string_view func)>;

// Installs the handler (an empty function restores the default). Safe to call while tasks run.
void SetRecoveryHandler(RecoveryHandler handler);
// Reports one recovered failure to the current handler. A handler that throws is ignored.
void ReportRecovered(std::string_view what, const std::source_location& where);
// Text of the exception being handled (call inside a catch block).
std::string CurrentExceptionText();

// Runs fn; a failure escaping it is reported with the place of the Guard call. True when fn returned
// normally.
template <class F>
bool Guard(F&& fn, std::source_location where = std::source_location::current()) {
  try {
    std::forward<F>(fn)();
    return true;
  } catch (...) {
    ReportRecovered(CurrentExceptionText(), where);
    return false;
  }
}

// Names the calling thread (shown by debuggers and ps; cut to 15 bytes).
void SetThreadName(std::string_view name);

// Starts a long-lived task on a thread of its own, under the recovery guard. fn may take a
// std::stop_token (requested when the returned jthread is destroyed or request_stop is called).
template <class F>
std::jthread StartTask(std::string name, F&& fn, std::source_location where = std::source_location::current()) {
  return std::jthread([name = std::move(name), fn = std::forward<F>(fn), where](std::stop_token st) mutable {
    SetThreadName(name);
    if constexpr (std::is_invocable_v<std::decay_t<F>&, std::stop_token>) {
      Guard([&] { fn(st); }, where);
    } else {
      Guard([&] { fn(); }, where);
    }
  });
}

}  // namespace vorn::base
