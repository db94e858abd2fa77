#pragma once
// The process's diagnostic logger: lines at debug, info, warn or error level with a message and a list
// of alternating keys and values, written as one JSON line each ({"level":"error","timestamp":…,
// "message":…, then the key/value pairs}). Lines below the logger's lowest level are skipped; the
// process default writes to standard output from info level up, so debug lines stay silent unless
// the level is lowered.

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace vorn::hsms {

enum class DiagLevel { Debug, Info, Warn, Error };

// One key or value of a line. Texts are copied, so temporaries are safe.
class DiagValue {
 public:
  DiagValue(std::string_view text) : v_(std::string(text)) {}
  DiagValue(const char* text) : v_(std::string(text)) {}
  DiagValue(std::string text) : v_(std::move(text)) {}
  DiagValue(bool b) : v_(b) {}
  template <std::signed_integral T>
  DiagValue(T n) : v_(static_cast<std::int64_t>(n)) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  DiagValue(T n) : v_(static_cast<std::uint64_t>(n)) {}
  // An error appears as its text.
  DiagValue(const base::Error& error) : v_(error.Text()) {}

  // Appends the JSON value.
  void AppendJson(std::string& out) const;
  // The text form used for a key.
  std::string KeyText() const;

 private:
  std::variant<std::string, std::int64_t, std::uint64_t, bool> v_;
};

class DiagnosticLogger {
 public:
  // Receives each whole line, line feed included.
  using Sink = std::function<void(std::string_view line)>;

  // Without a sink, lines go to standard output; without a clock, the real clock gives the time.
  explicit DiagnosticLogger(DiagLevel lowest = DiagLevel::Info, Sink sink = {}, base::Clock* clock = nullptr);

  bool Enabled(DiagLevel level) const { return level >= lowest_; }
  // keysAndValues: key, value, key, value, …; a key without a value gets null.
  void Log(DiagLevel level, std::string_view message, std::initializer_list<DiagValue> keysAndValues) const;
  void Debug(std::string_view message, std::initializer_list<DiagValue> keysAndValues = {}) const {
    Log(DiagLevel::Debug, message, keysAndValues);
  }
  void Error(std::string_view message, std::initializer_list<DiagValue> keysAndValues = {}) const {
    Log(DiagLevel::Error, message, keysAndValues);
  }

 private:
  DiagLevel lowest_;
  Sink sink_;
  base::Clock* clock_;
};

// The process default (standard output, info and above). Replacing it affects loggers taken later.
std::shared_ptr<const DiagnosticLogger> DefaultDiagnosticLogger();
// An empty pointer restores the standard default.
void SetDefaultDiagnosticLogger(std::shared_ptr<const DiagnosticLogger> logger);

}  // namespace vorn::hsms
