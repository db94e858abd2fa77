#pragma once
// VornLogger: a structured logger that appends one JSON line per entry to the daily file
// '<category>.YYYYMMDD.log' of its folder ({"level","timestamp","message", then the fields}).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace vorn::logger {

class RotatingFile;

// One field of an entry: a key and a text or a 32-bit integer. Views are only used during the call.
struct Field {
  std::string_view key;
  std::variant<std::string_view, std::int32_t> value;
};

enum class Level { Info, Warn, Error };

// The structured logger over the rotating files of one category. When an entry cannot be written to
// its file, the error is printed in red once (until a write succeeds again) and the line goes to
// standard error instead, so no entry is lost.
class JsonLogger {
 public:
  // `file` may be null (the rotating file could not be set up): every line goes to standard error.
  explicit JsonLogger(std::shared_ptr<RotatingFile> file, base::Clock* clock = nullptr);
  ~JsonLogger();
  JsonLogger(const JsonLogger&) = delete;
  JsonLogger& operator=(const JsonLogger&) = delete;

  void Write(Level level, std::string_view message, std::span<const Field> fields) const;
  void Info(std::string_view message, std::span<const Field> fields = {}) const {
    Write(Level::Info, message, fields);
  }
  void Warn(std::string_view message, std::span<const Field> fields = {}) const {
    Write(Level::Warn, message, fields);
  }
  void Error(std::string_view message, std::span<const Field> fields = {}) const {
    Write(Level::Error, message, fields);
  }
  void Info(std::string_view message, std::initializer_list<Field> fields) const {
    Write(Level::Info, message, std::span<const Field>(fields.begin(), fields.size()));
  }
  void Warn(std::string_view message, std::initializer_list<Field> fields) const {
    Write(Level::Warn, message, std::span<const Field>(fields.begin(), fields.size()));
  }
  void Error(std::string_view message, std::initializer_list<Field> fields) const {
    Write(Level::Error, message, std::span<const Field>(fields.begin(), fields.size()));
  }

  // The rotating file (null when it could not be set up).
  const std::shared_ptr<RotatingFile>& File() const { return file_; }

 private:
  std::shared_ptr<RotatingFile> file_;
  base::Clock* clock_;
  mutable std::atomic<bool> failing_{false};
};

class VornLogger {
 public:
  VornLogger(std::unique_ptr<JsonLogger> logger, std::string logFileFullName);

  // The structured logger (never null).
  const JsonLogger& Logger() const { return *logger_; }
  void Info(std::string_view message, std::span<const Field> fields = {}) const { logger_->Info(message, fields); }
  void Warn(std::string_view message, std::span<const Field> fields = {}) const { logger_->Warn(message, fields); }
  void Error(std::string_view message, std::span<const Field> fields = {}) const { logger_->Error(message, fields); }

  const std::string& GetLogFileFullName() const { return logFileFullName_; }

 private:
  std::unique_ptr<JsonLogger> logger_;
  std::string logFileFullName_;
};

// The structured logger over the rotating files '<root>/<category>.%Y%m%d.log' (7 days kept, a
// backup copy of each finished file in '<root>/backup'). Fails when the rotating file cannot be set
// up. `clock` (tests) replaces the real clock.
base::Result<std::unique_ptr<JsonLogger>> NewLogger(std::string_view category, const std::string& root,
                                                    std::chrono::nanoseconds logRotInterval,
                                                    base::Clock* clock = nullptr);

// Makes `root` and then each of `folders` below it in turn (the logger's folder is the last one) and a
// logger of `category` there, then writes the entry "start logging". Null when a folder cannot be
// made. When the rotating file cannot be set up, its error is printed in red and the logger is
// returned all the same.
std::shared_ptr<VornLogger> New(std::chrono::nanoseconds rotInterval, std::string_view category,
                                const std::string& root, const std::vector<std::string>& folders,
                                base::Clock* clock = nullptr);

}  // namespace vorn::logger
