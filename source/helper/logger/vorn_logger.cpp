#include "helper/logger/vorn_logger.hpp"

namespace vorn::logger {

class RotatingFile {};

JsonLogger::JsonLogger(std::shared_ptr<RotatingFile> file) : file_(std::move(file)) {}
JsonLogger::~JsonLogger() = default;

void JsonLogger::Info(std::string_view message, std::span<const Field> fields) const {
  Write(Level::Info, message, fields);
}
void JsonLogger::Warn(std::string_view message, std::span<const Field> fields) const {
  Write(Level::Warn, message, fields);
}
void JsonLogger::Error(std::string_view message, std::span<const Field> fields) const {
  Write(Level::Error, message, fields);
}
void JsonLogger::Write(Level, std::string_view, std::span<const Field>) const {}

VornLogger::VornLogger(std::unique_ptr<JsonLogger> logger, std::string logFileFullName)
    : logger_(std::move(logger)), logFileFullName_(std::move(logFileFullName)) {}

base::Result<std::unique_ptr<JsonLogger>> NewLogger(std::string_view, const std::string&, std::chrono::nanoseconds) {
  return base::Fail("log files are not available yet");
}

std::shared_ptr<VornLogger> New(std::chrono::nanoseconds, std::string_view, const std::string&,
                                const std::vector<std::string>&) {
  return nullptr;
}

}  // namespace vorn::logger
