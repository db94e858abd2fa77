/*
 * Builds a log line by appending to a string the caller owns. BeginJsonLine opens the object and
 * writes the fixed members, the field functions add one member each, and EndJsonLine closes it, so
 * they must be called in that order. The timestamp is copied from a per-thread text and its
 * millisecond digits are then overwritten in the output, which leaves the cached text unchanged.
 */
#include "helper/logger/json_line.hpp"

#include <climits>
#include <cstdlib>

#include "base/json_writer.hpp"
#include "base/number_text.hpp"
#include "base/time_text.hpp"

namespace vorn::logger {
namespace {

// The leading comma relies on a member already being there, which BeginJsonLine ensures.
void AppendKey(std::string& out, std::string_view key) {
  out += ',';
  base::AppendJsonString(out, key, base::JsonEscape::kLog);
  out += ':';
}


// The zone lookup and the formatting only change on whole seconds (or with TZ): each thread keeps
// the text of its last second and puts in the milliseconds.
struct CachedSecond {
  // No second derived from a 64-bit nanosecond count equals this, so a thread's first call always
  // fills the cache.
  std::int64_t second = INT64_MIN;
  std::string tz;
  std::string text;
  std::size_t millis = std::string::npos;  // position of the millisecond digits
};

// The reference is to the calling thread's cache and its content changes with that thread's next
// refill.
const CachedSecond& SecondText(std::int64_t ns) {
  thread_local CachedSecond cached;
  // Rounds down for times before 1970 too: -1 ns gives second -1, where plain division would give
  // 0.
  const std::int64_t second = ns >= 0 ? ns / 1'000'000'000 : -((-ns + 999'999'999) / 1'000'000'000);
  const char* tz = std::getenv("TZ");
  // An unset TZ is held as a single NUL byte, which no environment value can contain, so it stays
  // distinct from an empty TZ.
  const std::string_view tzText = tz ? std::string_view(tz) : std::string_view("\0", 1);
  if (second != cached.second || tzText != cached.tz) {
    const std::int64_t start = second * 1'000'000'000;
    const int offset = base::ToLocal(base::FromUnixNano(start, 0, "UTC")).offsetSeconds;
    cached.text = base::FormatLogTimestamp(base::FromUnixNano(start, offset, std::string()));
    const auto dot = cached.text.find('.');
    // All three digits after the dot must lie inside the text; otherwise the position stays npos
    // and the text is used as it is.
    cached.millis = dot == std::string::npos || dot + 3 >= cached.text.size() ? std::string::npos : dot + 1;
    cached.second = second;
    cached.tz.assign(tzText);
  }
  return cached;
}

void AppendLogTimestamp(std::string& out, std::chrono::system_clock::time_point at) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  const CachedSecond& cached = SecondText(ns);
  const std::size_t begin = out.size();
  out += cached.text;
  if (cached.millis == std::string::npos) return;
  // Brings a negative remainder into range to match the rounded-down second: -1 ns becomes
  // 999999999 ns, hence 999 ms.
  std::int64_t ms = (ns % 1'000'000'000 + 1'000'000'000) % 1'000'000'000 / 1'000'000;
  // Fills from the last digit backwards, so 45 ms is written as 045.
  for (int i = 2; i >= 0; --i) {
    out[begin + cached.millis + static_cast<std::size_t>(i)] = static_cast<char>('0' + ms % 10);
    ms /= 10;
  }
}

}  // namespace

std::string LogTimestamp(std::chrono::system_clock::time_point at) {
  std::string out;
  AppendLogTimestamp(out, at);
  return out;
}

void BeginJsonLine(std::string& out, std::string_view level, std::chrono::system_clock::time_point at,
                   std::string_view message) {
  out += "{\"level\":\"";
  // Appended without escaping, so the level must hold no quotes, backslashes or control
  // characters.
  out += level;
  out += "\",\"timestamp\":\"";
  AppendLogTimestamp(out, at);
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

void EndJsonLine(std::string& out) { out += "}\n"; }

}  // namespace vorn::logger
