#pragma once
// The nightly clean-up of old log files (the public entry points are in logger.hpp).

#include <chrono>
#include <string>
#include <thread>

#include "base/clock.hpp"

namespace vorn::logger {

// ClearOldLogs with the current time given.
void ClearOldLogsAt(const std::string& folder, int days, std::chrono::system_clock::time_point now);

// The clean-up task on the given clock; it ends when stop is requested (the jthread's destruction).
std::jthread StartCleanupTask(std::string folder, int days, base::Clock& clock);

// The wall time of the next local midnight after `now` (00:00:00 of the next calendar day).
std::chrono::system_clock::time_point NextLocalMidnight(std::chrono::system_clock::time_point now);

}  // namespace vorn::logger
