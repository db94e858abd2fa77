/*
 * Turns log entries into JSON lines for a rotating file and tab-separated lines for the console.
 * Normally Write sends an entry out at once. Between HoldLines and ReleaseHeldLines it collects
 * the calling thread's entries in a per-thread buffer, which goes out early on a warning or error,
 * when it is full, or when the file or rotation period changes. Open connects a logger to its file
 * and has finished files copied to the backup, while Discard gives one that writes nothing.
 */
#include "helper/hsms/engine_log.hpp"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <utility>

#include "base/duration_text.hpp"
#include "base/json_writer.hpp"
#include "base/number_text.hpp"
#include "helper/app/app.hpp"
#include "helper/logger/backup_copy.hpp"
#include "helper/logger/json_line.hpp"
#include "helper/logger/rotating_file.hpp"
#include "platform/console.hpp"
#include "platform/write_all.hpp"

namespace vorn::hsms {
namespace {

std::string_view LowerName(EngineLevel level) {
  switch (level) {
    case EngineLevel::Debug: return "debug";
    case EngineLevel::Info: return "info";
    case EngineLevel::Warn: return "warn";
    case EngineLevel::Error: return "error";
  }
  return "info";
}

// The level in capitals, with its colour when `coloured`.
std::string_view ConsoleName(EngineLevel level, bool coloured) {
  switch (level) {
    case EngineLevel::Debug: return coloured ? "\x1b[35mDEBUG\x1b[0m" : "DEBUG";
    case EngineLevel::Info: return coloured ? "\x1b[34mINFO\x1b[0m" : "INFO";
    case EngineLevel::Warn: return coloured ? "\x1b[33mWARN\x1b[0m" : "WARN";
    case EngineLevel::Error: return coloured ? "\x1b[31mERROR\x1b[0m" : "ERROR";
  }
  return "INFO";
}

// Puts a comma before the first field too, which fits a JSON line that already has its level, time
// and message. The console branch of Write has to take that comma out again.
void AppendFields(std::string& out, std::span<const LogField> fields) {
  for (const LogField& field : fields) {
    out += ',';
    base::AppendJsonString(out, field.Key(), base::JsonEscape::kLog);
    out += ':';
    field.AppendValue(out);
  }
}

// The lines a thread holds between EngineLogger::HoldLines and ReleaseHeldLines: file lines, all for
// one file and rotation period, and console lines.
struct HeldLines {
  static constexpr std::size_t kMax = 64 * 1024;

  bool holding = false;
  std::shared_ptr<logger::RotatingFile> file;
  std::int64_t period = 0;
  std::chrono::system_clock::time_point at;  // of the first file line
  std::string text;
  std::string console;

  // A thread that ends while still holding lines writes them out here.
  ~HeldLines() { WriteOut(); }

  // Both buffers count together: 40 KiB of file lines and 24 KiB of console lines reach the limit.
  bool Full() const { return text.size() + console.size() >= kMax; }

  void WriteOut() {
    if (!text.empty()) {
      // file is set whenever text is not empty, because Write stores it with the first held line.
      // If the file cannot be written, the lines go to standard error instead.
      if (auto written = file->Write(text, at); !written) (void)platform::WriteAll(STDERR_FILENO, text);
      text.clear();
      file.reset();
      // clear() keeps the memory for the next batch, so the buffer is given back only when an
      // unusually large entry has grown it beyond 256 KiB.
      if (text.capacity() > 4 * kMax) std::string().swap(text);
    }
    if (!console.empty()) {
      (void)platform::WriteAll(STDOUT_FILENO, console);
      console.clear();
      if (console.capacity() > 4 * kMax) std::string().swap(console);
    }
  }
};

// Belongs to the thread, not to a logger: it needs no lock, it is shared by the loggers used on
// that thread, and lines must be released on the thread that held them.
thread_local HeldLines held;

}  // namespace

// Holds are not counted, so one ReleaseHeldLines ends the hold however often this was called.
void EngineLogger::HoldLines() { held.holding = true; }

void EngineLogger::ReleaseHeldLines() {
  held.holding = false;
  held.WriteOut();
}

// Writes what has been collected so far and leaves the hold in place.
void EngineLogger::WriteHeldLines() { held.WriteOut(); }

void LogField::AppendValue(std::string& out) const {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string_view>) {
          base::AppendJsonString(out, v, base::JsonEscape::kLog);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out += base::FormatInt(v);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          out += base::FormatUint(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
          base::AppendJsonString(out, base::FormatDuration(v), base::JsonEscape::kLog);
        } else {
          // What remains is a pointer to an error, and a null one is written as the text "<nil>".
          base::AppendJsonString(out, v ? std::string_view(v->Text()) : std::string_view("<nil>"),
                                 base::JsonEscape::kLog);
        }
      },
      value_);
}

// The clock is the given one, else the file's, else the steady clock. The choice reads the member
// file_ because the parameter has been moved from by then, so file_ must be declared before
// clock_.
EngineLogger::EngineLogger(std::shared_ptr<logger::RotatingFile> file, std::string folder, bool console,
                           base::Clock* clock)
    : file_(std::move(file)),
      folder_(std::move(folder)),
      console_(console),
      clock_(clock ? clock : file_ ? &file_->Clock() : &base::SteadyClock::Instance()) {}

base::Result<std::shared_ptr<EngineLogger>> EngineLogger::Open(EngineLogOptions options) {
  std::string folder = options.folder.empty() ? std::string(".") : options.folder;
  logger::RotatingFileOptions file;
  // The folder is escaped so that pattern characters in its name are taken literally; only the
  // file name acts as a pattern.
  file.pattern = logger::EscapePatternText(folder) + "/" + options.fileName;
  file.rotationInterval = options.rotationInterval;
  file.maxAge = options.maxAge;
  file.clock = options.clock;
  // The callback keeps its own copy of folder, since it outlives this call and the local string is
  // moved into the logger below.
  file.onNewFile = [folder](const std::string& previous, const std::string&) { copyFileToBackup(folder, previous); };
  auto rotating = logger::RotatingFile::Open(std::move(file));
  if (!rotating) return base::Fail(rotating.error());
  return std::make_shared<EngineLogger>(std::move(*rotating), std::move(folder), options.console, options.clock);
}

std::shared_ptr<EngineLogger> EngineLogger::Discard() {
  // With neither file nor console, Write returns before it reads the clock or builds any text.
  return std::make_shared<EngineLogger>(nullptr, std::string(), false, nullptr);
}

std::string EngineLogger::CurrentPath() const { return file_ ? file_->CurrentPath() : std::string(); }

void EngineLogger::Write(EngineLevel level, std::string_view message, std::span<const LogField> fields) const {
  // Debug entries never reach the file; they show only on a logger with console output.
  const bool toFile = file_ && level != EngineLevel::Debug;
  if (!toFile && !console_) return;
  // Reused between calls to save allocations. The file line and the console line take turns in it,
  // so it is cleared before each use.
  thread_local std::string line;
  const auto at = clock_->WallNow();
  if (toFile && held.holding) {
    const std::int64_t period = file_->PeriodOf(at);
    // Held lines go out together under the time of the first. With hourly rotation, lines held at
    // 09:59:59 are written before one from 10:00:00 is added, so they land in the file of their
    // own hour.
    if (!held.text.empty() && (held.file != file_ || held.period != period)) held.WriteOut();
    if (held.text.empty()) {
      held.file = file_;
      held.period = period;
      held.at = at;
    }
    // Memory that runs out while the entry is made (a field as large as a message of many megabytes)
    // takes the part already made back out, so no torn entry goes out with the lines held beside it.
    const std::size_t start = held.text.size();
    try {
      logger::BeginJsonLine(held.text, LowerName(level), at, message);
      AppendFields(held.text, fields);
      logger::EndJsonLine(held.text);
    } catch (...) {
      held.text.resize(start);
      throw;
    }
  } else if (toFile) {
    line.clear();
    logger::BeginJsonLine(line, LowerName(level), at, message);
    AppendFields(line, fields);
    logger::EndJsonLine(line);
    if (auto written = file_->Write(line, at); !written) (void)platform::WriteAll(STDERR_FILENO, line);
  }
  if (console_) {
    std::string& out = held.holding ? held.console : line;
    if (!held.holding) line.clear();
    const std::size_t before = out.size();
    try {
      // "2025-03-04T09:15:02.123+0900": the time of day is characters 11 to 22.
      const std::string stamp = logger::LogTimestamp(at);
      out.append(stamp, 11, 12);
      out += '\t';
      out += ConsoleName(level, platform::ColourEnabled());
      out += '\t';
      out += message;
      if (!fields.empty()) {
        out += "\t{";
        const std::size_t open = out.size();
        AppendFields(out, fields);
        out.erase(open, 1);  // the first field's separator
        out += '}';
      }
      out += '\n';
    } catch (...) {
      out.resize(before);
      throw;
    }
    if (!held.holding) {
      (void)platform::WriteAll(STDOUT_FILENO, line);
    } else if (before > 0 && out.size() > PIPE_BUF) {
      // A pipe keeps one write whole only up to PIPE_BUF bytes: the lines held before this one go out
      // first, so other writers' output never lands inside a line.
      (void)platform::WriteAll(STDOUT_FILENO, std::string_view(out).substr(0, before));
      // With PIPE_BUF at 4096, as on Linux, 4000 held bytes and a new line of 200 exceed it: the
      // 4000 are written and the 200 stay held.
      out.erase(0, before);
    }
  }
  // A warning or an error is not kept waiting, nor is what came before it.
  if (held.holding && (level == EngineLevel::Warn || level == EngineLevel::Error || held.Full())) held.WriteOut();
  // One very long entry would otherwise keep its memory for as long as the thread lives.
  if (line.capacity() > 64 * 1024) std::string().swap(line);
}

base::Result<std::shared_ptr<EngineLogger>> NewEquipmentLogger(std::chrono::nanoseconds logRotInterval,
                                                               std::string logpath, base::Clock* clock) {
  EngineLogOptions options;
  options.folder = logpath.empty() ? app::GetLogsPath("hsms") : std::move(logpath);
  options.fileName = "hsms.%Y%m%d%H%M%S.log";
  // A zero or negative interval falls back to one hour.
  options.rotationInterval = logRotInterval.count() > 0 ? logRotInterval : std::chrono::hours(1);
  options.maxAge = std::chrono::hours(24 * 7);
  options.clock = clock;
  return EngineLogger::Open(std::move(options));
}

void copyFileToBackup(const std::string& logpath, const std::string& src) { logger::CopyToBackup(logpath, src); }

}  // namespace vorn::hsms
