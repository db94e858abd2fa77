/*
 * Builds one JSON line for an entry and hands it to the logger's sink, or to standard output when
 * there is none. Log drops entries below the lowest level before building the line, then takes the
 * arguments in pairs, turning the first of a pair into text for the key and keeping the JSON type
 * of the second. The process default sits in one atomic slot that starts empty; while it is empty,
 * callers share a logger built on first use.
 */
#include "helper/hsms/diagnostic_log.hpp"

#include <unistd.h>

#include <atomic>

#include "base/json_writer.hpp"
#include "base/number_text.hpp"
#include "helper/logger/json_line.hpp"
#include "platform/write_all.hpp"

namespace vorn::hsms {
namespace {

std::string_view LevelName(DiagLevel level) {
  switch (level) {
    case DiagLevel::Debug: return "debug";
    case DiagLevel::Info: return "info";
    case DiagLevel::Warn: return "warn";
    case DiagLevel::Error: return "error";
  }
  return "info";
}

void WriteStdout(std::string_view text) { (void)platform::WriteAll(STDOUT_FILENO, text); }

std::shared_ptr<const DiagnosticLogger> StandardDefault() {
  static const auto logger = std::make_shared<const DiagnosticLogger>();
  return logger;
}

std::atomic<std::shared_ptr<const DiagnosticLogger>>& DefaultSlot() {
  static std::atomic<std::shared_ptr<const DiagnosticLogger>> slot;
  return slot;
}

}  // namespace

void DiagValue::AppendJson(std::string& out) const {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          base::AppendJsonString(out, v, base::JsonEscape::kLog);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out += base::FormatInt(v);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          out += base::FormatUint(v);
        } else {
          out += v ? "true" : "false";
        }
      },
      v_);
}

// A text key comes back without quotes because Log adds them; the number 5 comes back as 5 and is
// then written as "5".
std::string DiagValue::KeyText() const {
  if (const auto* text = std::get_if<std::string>(&v_)) return *text;
  std::string json;
  AppendJson(json);
  return json;
}

DiagnosticLogger::DiagnosticLogger(DiagLevel lowest, Sink sink, base::Clock* clock)
    : lowest_(lowest), sink_(std::move(sink)), clock_(clock ? clock : &base::SteadyClock::Instance()) {}

void DiagnosticLogger::Log(DiagLevel level, std::string_view message,
                           std::initializer_list<DiagValue> keysAndValues) const {
  if (!Enabled(level)) return;
  std::string line;
  logger::BeginJsonLine(line, LevelName(level), clock_->WallNow(), message);
  for (auto it = keysAndValues.begin(); it != keysAndValues.end(); ++it) {
    line += ',';
    base::AppendJsonString(line, it->KeyText(), base::JsonEscape::kLog);
    line += ':';
    // The iterator moves on here and again in the loop header. The list "a", 1, "b" gives
    // "a":1,"b":null, and the break keeps the header from stepping past the end.
    if (++it == keysAndValues.end()) {
      line += "null";
      break;
    }
    it->AppendJson(line);
  }
  logger::EndJsonLine(line);
  if (sink_) {
    sink_(line);
  } else {
    WriteStdout(line);
  }
}

std::shared_ptr<const DiagnosticLogger> DefaultDiagnosticLogger() {
  // The loaded pointer shares ownership, so a logger replaced meanwhile lives until its users let
  // go of it.
  auto logger = DefaultSlot().load(std::memory_order_acquire);
  return logger ? logger : StandardDefault();
}

void SetDefaultDiagnosticLogger(std::shared_ptr<const DiagnosticLogger> logger) {
  DefaultSlot().store(std::move(logger), std::memory_order_release);
}

}  // namespace vorn::hsms
