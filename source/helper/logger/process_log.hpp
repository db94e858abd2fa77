#pragma once
// The plain text log of the process, where fatal stops write their last words. Lines carry the local
// date and time ("2025/03/04 09:15:02 ") and end with a line feed.

#include <chrono>
#include <string>
#include <string_view>

namespace vorn::logger {

// Settings of the plain log.
inline constexpr std::chrono::hours RotTime{1};
inline constexpr std::chrono::hours MaxAge{1440};

// Makes the folder "logs" under the working folder (0755; a failure is printed and the log goes on)
// and directs the plain log to 'logs/<local start time as YYYY_MM_DD hh_mm_ss>.log', created at its
// first line. Call once at process start, before anything else logs.
void InitProcessLog();

// Path of the plain log file (empty before InitProcessLog).
std::string ProcessLogPath();

// Appends one line to the plain log (standard error before InitProcessLog).
void ProcessLogLine(std::string_view text);

// A fatal stop: writes the message to the plain log and to standard error, then ends the process
// with exit code 1.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace vorn::logger
