#include "helper/logger/json_line.hpp"

#include "base/json_writer.hpp"
#include "base/number_text.hpp"
#include "base/time_text.hpp"

namespace vorn::logger {
namespace {

void AppendKey(std::string& out, std::string_view key) {
  out += ',';
  base::AppendJsonString(out, key, base::JsonEscape::kLog);
  out += ':';
}

}  // namespace

std::string LogTimestamp(std::chrono::system_clock::time_point at) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  return base::FormatLogTimestamp(base::ToLocal(base::FromUnixNano(ns, 0, "UTC")));
}

void BeginJsonLine(std::string& out, std::string_view level, std::chrono::system_clock::time_point at,
                   std::string_view message) {
  out += "{\"level\":\"";
  out += level;
  out += "\",\"timestamp\":\"";
  out += LogTimestamp(at);
  out += "\",\"message\":";
  base::AppendJsonString(out, message, base::JsonEscape::kLog);
}

void AppendTextField(std::string& out, std::string_view key, std::string_view value) {
  AppendKey(out, key);
  base::AppendJsonString(out, value, base::JsonEscape::kLog);
}

void AppendIntField(std::string& out, std::string_view key, std::int64_t value) {
  AppendKey(out, key);
  out += base::FormatInt(value);
}

void AppendBoolField(std::string& out, std::string_view key, bool value) {
  AppendKey(out, key);
  out += value ? "true" : "false";
}

void EndJsonLine(std::string& out) { out += "}\n"; }

}  // namespace vorn::logger
