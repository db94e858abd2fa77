#pragma once
// The JSON line of one log entry: {"level":…,"timestamp":…,"message":…, then the fields}. Texts use
// the log escaping (no HTML escapes; invalid UTF-8 as \ufffd), so any bytes give one valid line.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::logger {

// Local time with milliseconds and a numeric zone offset without colon ("Z" for UTC).
std::string LogTimestamp(std::chrono::system_clock::time_point at);

// Appends '{"level":"<level>","timestamp":"<time>","message":<message>'.
void BeginJsonLine(std::string& out, std::string_view level, std::chrono::system_clock::time_point at,
                   std::string_view message);
void AppendTextField(std::string& out, std::string_view key, std::string_view value);
void AppendIntField(std::string& out, std::string_view key, std::int64_t value);
// Appends '}' and a line feed.
void EndJsonLine(std::string& out);

}  // namespace vorn::logger
