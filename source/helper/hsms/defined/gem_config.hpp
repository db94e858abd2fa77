#pragma once
// The GEM configuration of a repository (its ".gem" file): the HSMS role, the address, the SEMI
// timers and the host side's log and retry settings. A new record holds the defaults.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vorn::defined {

struct GemConfig {
  std::string Mode = "active";  // "active": the host; anything else: the equipment
  std::string Listen = "127.0.0.1:6000";
  std::int64_t T1 = 1;
  std::int64_t T2 = 10;
  std::int64_t T3 = 45;
  std::int64_t T4 = 30;
  std::int64_t T5 = 10;
  std::int64_t T6 = 5;
  std::int64_t T7 = 10;
  std::int64_t T8 = 5;
  std::int64_t ConnectTimeout = 0;  // seconds; 0 sets no limit
  std::string LogFileExt = "*.log";
  std::string LogDir = "./hsms";
  std::int64_t LogRetentionDay = 30;
  std::int64_t LogRotationHour = 1;
  std::int64_t DeviceID = 0;
  std::int64_t MaxRetriesCount = 5;
  std::int64_t RetryDelaySec = 3;

  // Listen split at ":" when that gives exactly two parts; two empty texts otherwise.
  std::pair<std::string, std::string> GetIPAndPort() const;

  bool operator==(const GemConfig&) const = default;
};

// Reads ".gem" text into the record: "key=value" lines (runs of "=" separate, empty parts dropped,
// exactly two parts used, both trimmed), keys compared exactly; integers in decimal with an optional
// sign, anything else reads as 0. A key beginning "//" logs "Skip <key>", any other unknown key
// "Unknown key <key>" (error lines). A line of 64 KiB or more ends the reading. Never fails.
void Load(std::string_view buf, GemConfig& config);

// Any other kind of target is left alone.
template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, GemConfig>)
void Load(std::string_view, T&) {}

}  // namespace vorn::defined
