#pragma once
// The HSMS engine's structured logger, one per side of the link. Every line has a level, a message
// and ordered typed fields, and goes to two outputs:
//  - the rotating log file (info and above): {"level":"info","timestamp":"2025-03-04T09:15:02.123+0900",
//    "message":…, then the fields}; durations as text ("1m30s"), errors as their text;
//  - standard output (debug and above): "09:15:02.123\tINFO\tmessage\t{fields as JSON}", the level
//    coloured when standard output is a terminal.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace vorn::logger {
class RotatingFile;
}

namespace vorn::hsms {

enum class EngineLevel { Debug, Info, Warn, Error };

// One named field of a line. Views are only used during the logging call.
class LogField {
 public:
  static LogField String(std::string_view key, std::string_view value) { return LogField(key, value); }
  static LogField Int(std::string_view key, std::int64_t value) { return LogField(key, value); }
  static LogField Uint(std::string_view key, std::uint64_t value) { return LogField(key, value); }
  static LogField Bool(std::string_view key, bool value) { return LogField(key, value); }
  static LogField Duration(std::string_view key, std::chrono::nanoseconds value) { return LogField(key, value); }
  // The error's text under the key "error" (or the given key).
  static LogField Error(const base::Error& error) { return LogField("error", &error); }
  static LogField Error(std::string_view key, const base::Error& error) { return LogField(key, &error); }

  std::string_view Key() const { return key_; }
  // Appends the field's JSON value.
  void AppendValue(std::string& out) const;

 private:
  using Value = std::variant<std::string_view, std::int64_t, std::uint64_t, bool, std::chrono::nanoseconds,
                             const base::Error*>;
  template <class T>
  LogField(std::string_view key, T value) : key_(key), value_(std::in_place_type<T>, value) {}

  std::string_view key_;
  Value value_;
};

struct EngineLogOptions {
  // Folder of the log files (made with 0755 when missing).
  std::string folder;
  // File name pattern in the folder, with the time fields %Y %m %d %H %M %S of the period start.
  std::string fileName = "hsms.%Y%m%d%H%M%S.log";
  std::chrono::nanoseconds rotationInterval = std::chrono::hours(1);
  // Files of the pattern this old are removed at each new file.
  std::chrono::nanoseconds maxAge = std::chrono::hours(24 * 7);
  // Console output (debug and above on standard output).
  bool console = true;
  // Time source; the real clock when null.
  base::Clock* clock = nullptr;
};

class EngineLogger {
 public:
  // A logger over rotating files in options.folder; each finished file is copied by copyFileToBackup.
  // Fails when the rotating file cannot be set up.
  static base::Result<std::shared_ptr<EngineLogger>> Open(EngineLogOptions options);
  // A logger that writes nothing anywhere.
  static std::shared_ptr<EngineLogger> Discard();

  void Write(EngineLevel level, std::string_view message, std::span<const LogField> fields) const;
  void Debug(std::string_view message, std::initializer_list<LogField> fields = {}) const {
    Write(EngineLevel::Debug, message, {fields.begin(), fields.size()});
  }
  void Info(std::string_view message, std::initializer_list<LogField> fields = {}) const {
    Write(EngineLevel::Info, message, {fields.begin(), fields.size()});
  }
  void Warn(std::string_view message, std::initializer_list<LogField> fields = {}) const {
    Write(EngineLevel::Warn, message, {fields.begin(), fields.size()});
  }
  void Error(std::string_view message, std::initializer_list<LogField> fields = {}) const {
    Write(EngineLevel::Error, message, {fields.begin(), fields.size()});
  }

  // From HoldLines to ReleaseHeldLines, the lines the calling thread writes through any engine logger
  // wait on that thread and then go out together: one write per file and rotation period, one to
  // standard output. A warning or an error, a line for another file or period, and 64 KiB of waiting
  // text write out what waits at once; so does the end of the thread.
  static void HoldLines();
  static void ReleaseHeldLines();
  // Writes out what the calling thread holds and goes on holding. Called before a request is handed
  // to another task that logs, so the lines of that task come after the lines that led to them.
  static void WriteHeldLines();

  // Path of the file in use (empty before the first file line).
  std::string CurrentPath() const;
  const std::string& Folder() const { return folder_; }

  EngineLogger(std::shared_ptr<logger::RotatingFile> file, std::string folder, bool console, base::Clock* clock);

 private:
  std::shared_ptr<logger::RotatingFile> file_;
  std::string folder_;
  bool console_;
  base::Clock* clock_;
};

// The equipment side's logger: files "hsms.%Y%m%d%H%M%S.log" in `logpath` (GetLogsPath("hsms") when
// empty), a new file every `logRotInterval` (1 hour when zero or less), files kept 7 days.
base::Result<std::shared_ptr<EngineLogger>> NewEquipmentLogger(std::chrono::nanoseconds logRotInterval,
                                                               std::string logpath = {},
                                                               base::Clock* clock = nullptr);

// The backup copy of a finished engine log file `src` into '<logpath>/backup/<YYYYMMDDhhmmss>.log'.
// Every failure is silent; with no `src` only the backup folder is made.
void copyFileToBackup(const std::string& logpath, const std::string& src);

}  // namespace vorn::hsms
