#pragma once
// VornLogger: a structured logger that appends one JSON line per entry to the daily file
// '<category>.YYYYMMDD.log' of its folder ({"level","timestamp","message", then the fields}).

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace vorn::logger {

class RotatingFile;

// One field of an entry: a key and a text or a 32-bit integer. Views are only used during the call.
struct Field {
  std::string_view key;
  std::variant<std::string_view, std::int32_t> value;
};

enum class Level { Info, Warn, Error };

// The structured logger over the rotating files of one category.
class JsonLogger {
 public:
  explicit JsonLogger(std::shared_ptr<RotatingFile> file);
  ~JsonLogger();
  JsonLogger(const JsonLogger&) = delete;
  JsonLogger& operator=(const JsonLogger&) = delete;

  void Info(std::string_view message, std::span<const Field> fields = {}) const;
  void Warn(std::string_view message, std::span<const Field> fields = {}) const;
  void Error(std::string_view message, std::span<const Field> fields = {}) const;
  void Write(Level level, std::string_view message, std::span<const Field> fields) const;
  void Info(std::string_view message, std::initializer_list<Field> fields) const {
    Info(message, std::span<const Field>(fields.begin(), fields.size()));
  }
  void Warn(std::string_view message, std::initializer_list<Field> fields) const {
    Warn(message, std::span<const Field>(fields.begin(), fields.size()));
  }
  void Error(std::string_view message, std::initializer_list<Field> fields) const {
    Error(message, std::span<const Field>(fields.begin(), fields.size()));
  }

 private:
  std::shared_ptr<RotatingFile> file_;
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

// The structured logger over the rotating files '<root>/<category>.%Y%m%d.log' (7 days kept, a backup
// copy of each finished file). Fails when the rotating file cannot be set up.
base::Result<std::unique_ptr<JsonLogger>> NewLogger(std::string_view category, const std::string& root,
                                                    std::chrono::nanoseconds logRotInterval);

// Makes `root` and then each of `folders` below it in turn (the logger's folder is the last one) and a
// logger of `category` there; writes the entry "start logging". Null when a folder cannot be made.
std::shared_ptr<VornLogger> New(std::chrono::nanoseconds rotInterval, std::string_view category,
                                const std::string& root, const std::vector<std::string>& folders);

}  // namespace vorn::logger
