/*
 * Stamps each text with the local time and appends it to one file for the whole process, with
 * standard error as the fallback. InitProcessLog opens and publishes the file; until then the
 * other functions find a null pointer and still work. Each caller loads its own reference, so
 * replacing the file cannot close it during a write.
 */
#include "helper/logger/process_log.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/time_text.hpp"
#include "helper/logger/rotating_file.hpp"
#include "platform/console.hpp"
#include "platform/data_folder.hpp"
#include "platform/write_all.hpp"

namespace vorn::logger {
namespace {

std::atomic<std::shared_ptr<RotatingFile>> processLog;

std::string LocalDateTime(std::chrono::system_clock::time_point at) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  return base::FormatDateTime(base::ToLocal(base::FromUnixNano(ns, 0, "UTC")));
}

// "2025/03/04 09:15:02 " + text + line feed (one only).
std::string PlainLine(std::chrono::system_clock::time_point at, std::string_view text) {
  std::string line = LocalDateTime(at);
  for (std::size_t i = 0; i < 10 && i < line.size(); ++i) {
    if (line[i] == '-') line[i] = '/';
  }
  line += ' ';
  line += text;
  if (line.back() != '\n') line += '\n';
  return line;
}

void WriteStderr(std::string_view text) { (void)platform::WriteAll(STDERR_FILENO, text); }


}  // namespace

void InitProcessLog() {
  const auto made = platform::MakeFolders("logs", 0755);
  if (!made) platform::PrintColour(platform::Colour::kRed, made.error().Text());
  std::string name = LocalDateTime(std::chrono::system_clock::now());
  for (char& c : name) {
    if (c == '-' || c == ':') c = '_';
  }
  RotatingFileOptions options;
  // The finished name holds no time fields, so every period yields the same path: a run started at
  // 09:15:02 still writes to "… 09_15_02.log" after 10:00.
  options.pattern = "logs/" + EscapePatternText(name) + ".log";
  options.rotationInterval = RotTime;
  options.maxAge = MaxAge;
  options.onNewFile = [](const std::string& previous, const std::string& current) {
    platform::PrintColour(platform::Colour::kGreen, "[NEW][INIT_LOG_FILE]" + current);
    if (!previous.empty()) platform::PrintColour(platform::Colour::kGreen, "[SWITCHING][ORG_LOG_FILE]" + previous);
  };
  auto file = RotatingFile::Open(std::move(options));
  if (!file) {
    // A folder that could not be made has been reported once already; lines go to standard error.
    if (made) platform::PrintColour(platform::Colour::kRed, file.error().Text());
    processLog.store(nullptr);
    return;
  }
  processLog.store(std::move(*file));
}

std::string ProcessLogPath() {
  auto file = processLog.load();
  // Computed from the pattern rather than read from CurrentPath, which stays empty until the first
  // line is written.
  return file ? file->NameFor(file->WallNow()) : std::string();
}

void ProcessLogLine(std::string_view text) {
  auto file = processLog.load();
  // One reading of the file's own clock serves both the stamp and the period that Write selects.
  const auto at = file ? file->WallNow() : std::chrono::system_clock::now();
  const std::string line = PlainLine(at, text);
  // After a failed write the whole line goes to standard error, even if part of it reached the
  // file.
  if (!file || !file->Write(line, at)) WriteStderr(line);
}

void Fatal(std::string_view message) {
  auto file = processLog.load();
  const auto at = file ? file->WallNow() : std::chrono::system_clock::now();
  const std::string line = PlainLine(at, message);
  if (file) (void)file->Write(line, at);
  WriteStderr(line);
  std::fflush(nullptr);
  // _Exit skips destructors and exit handlers and need not flush stdio, hence the fflush before
  // it.
  std::_Exit(1);
}

}  // namespace vorn::logger
