#pragma once
// The application log. Every package writes through the Write functions below; they go to the one
// process-wide current logger (`active`), a VornLogger that appends JSON lines to a file per local
// day. While no logger is current, the same calls print coloured text on the console instead.
//
// Order within one call: console print, then the entry, then the echo hook, then the advance hook.
// Hooks run on the caller's thread; an empty slot is skipped. The message is never a format string.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.hpp"
#include "helper/logger/slot.hpp"
#include "helper/logger/vorn_logger.hpp"

namespace vorn::logger {

// Among the values after the message of WriteError/WriteWarning: a LogOption with WriteConsole true
// in first place keeps the console print.
struct LogOption {
  bool WriteConsole = false;
};

// A field map: text keys to text values. Only the first map passed to WriteInfo is used.
using FieldMap = std::map<std::string, std::string>;

// A hook receives one text and returns nothing.
using TextHook = std::function<void(std::string_view)>;

// Process-wide slots, each empty at process start. Readers never lock; replacing a slot while other
// threads log is safe (a reader sees the old or the new value).
inline Slot<VornLogger> active;
inline Slot<TextHook> echomsg;
inline Slot<TextHook> FuncAdvanceErrorWrite;
inline Slot<TextHook> FuncAdvanceWarningWrite;

// ---- Write functions -------------------------------------------------------------------------------

void WriteInfo(std::string_view message);
void WriteInfo(std::string_view message, const FieldMap& fields);
// Only the first field map is used.
template <class... More>
  requires(std::same_as<std::remove_cvref_t<More>, FieldMap> && ...)
void WriteInfo(std::string_view message, const FieldMap& fields, const More&...) {
  WriteInfo(message, fields);
}

void WriteWithoutEcho(std::string_view message);

namespace detail {
void WriteErrorEntry(std::string_view message, bool console);
void WriteWarningEntry(std::string_view message, bool console);

template <class First>
bool KeepsConsole(const First& first) {
  if constexpr (std::same_as<std::remove_cvref_t<First>, LogOption>) {
    return first.WriteConsole;
  } else {
    return false;
  }
}
}  // namespace detail

// Error entry; prints on the console too, unless values follow and the first is not a LogOption with
// WriteConsole true. The values are not format arguments.
inline void WriteError(std::string_view message) { detail::WriteErrorEntry(message, true); }
template <class First, class... Rest>
void WriteError(std::string_view message, const First& first, const Rest&...) {
  detail::WriteErrorEntry(message, detail::KeepsConsole(first));
}

// Warning entry; the same console rule as WriteError.
inline void WriteWarning(std::string_view message) { detail::WriteWarningEntry(message, true); }
template <class First, class... Rest>
void WriteWarning(std::string_view message, const First& first, const Rest&...) {
  detail::WriteWarningEntry(message, detail::KeepsConsole(first));
}

// Info entry with message = section and a second "message" field = text.
void WriteOnly(std::string_view section, std::string_view text);

// Info entry with an empty message and the fields "type" = "exception", "message" = the value's text.
void WriteRecovery(std::string_view valueText);
void WriteRecovery(const base::Error& error);

// Makes the recovery guard of every task report a recovered failure through WriteError, as the
// four lines "err: …", "file: …", "line: …", "func: …".
void InstallRecoveryHandler();

// ---- Clean-up of old log files ---------------------------------------------------------------------

// Deletes every file with the extension ".log" below `folder` whose last modification lies more than
// `days` days back. Prints each deletion.
void ClearOldLogs(const std::string& folder, int days);

// Starts the long-lived clean-up thread (ClearOldLogs at each local midnight; 60 days when `days` is 0
// or less) and returns at once.
void StartAutoCleanupLogs(const std::string& folder, int days);

}  // namespace vorn::logger
