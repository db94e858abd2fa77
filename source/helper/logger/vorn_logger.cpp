/*
 * Builds a logger in two layers and turns each entry into one JSON line. New makes the folders,
 * asks NewLogger for a JsonLogger over a rotating file, and falls back to one without a file if
 * that cannot be opened. An entry then runs through JsonLogger::Write, which builds the line in a
 * buffer of the calling thread, offers it to the file and sends it to standard error if the file
 * is missing or refuses it. The failing_ flag is shared by the callers of one logger and keeps a
 * lasting fault from being printed for each entry.
 */
#include "helper/logger/vorn_logger.hpp"

#include <unistd.h>

#include <utility>

#include "base/time_text.hpp"
#include "helper/logger/backup_copy.hpp"
#include "helper/logger/json_line.hpp"
#include "helper/logger/rotating_file.hpp"
#include "platform/console.hpp"
#include "platform/data_folder.hpp"
#include "platform/write_all.hpp"

namespace vorn::logger {
namespace {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
  }
  // Reached only by a value outside the three enumerators, which a cast can produce; such an entry
  // counts as info.
  return "info";
}

// The result is dropped because standard error is the last resort: there is nowhere left to report
// a failure.
void WriteStderr(std::string_view line) { (void)platform::WriteAll(STDERR_FILENO, line); }


// 'YYYY_MM_DD hh_mm_ss' of the local time.
std::string StartTimeName(std::chrono::system_clock::time_point at) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  std::string text = base::FormatDateTime(base::ToLocal(base::FromUnixNano(ns, 0, "UTC")));
  for (char& c : text) {
    // For example, '2024-03-05 14:07:09' becomes '2024_03_05 14_07_09'; the space stays.
    if (c == '-' || c == ':') c = '_';
  }
  return text;
}

}  // namespace

// The clock is the given one, else the file's, else the steady clock. The choice must read file_,
// not the parameter, which is already moved from; file_ is declared before clock_ and so is set
// first.
JsonLogger::JsonLogger(std::shared_ptr<RotatingFile> file, base::Clock* clock)
    : file_(std::move(file)), clock_(clock ? clock : file_ ? &file_->Clock() : &base::SteadyClock::Instance()) {}

JsonLogger::~JsonLogger() = default;

void JsonLogger::Write(Level level, std::string_view message, std::span<const Field> fields) const {
  // One buffer per thread lets concurrent callers build their lines without a lock, and its memory
  // is reused from entry to entry.
  thread_local std::string line;
  line.clear();
  // Read once, so the timestamp in the line and the time given to the rotating file are the same
  // instant.
  const auto at = clock_->WallNow();
  BeginJsonLine(line, LevelName(level), at, message);
  for (const Field& field : fields) {
    if (const auto* text = std::get_if<std::string_view>(&field.value)) {
      AppendTextField(line, field.key, *text);
    } else {
      AppendIntField(line, field.key, std::get<std::int32_t>(field.value));
    }
  }
  EndJsonLine(line);
  bool written = false;
  if (file_) {
    auto status = file_->Write(line, at);
    written = status.has_value();
    if (written) {
      failing_.store(false, std::memory_order_relaxed);
    } else if (!failing_.exchange(true)) {
      platform::PrintColour(platform::Colour::kRed, status.error().Text());
    }
  }
  if (!written) WriteStderr(line);
  // A very long entry would keep its buffer for the life of the thread; let it go.
  if (line.capacity() > 64 * 1024) std::string().swap(line);
}

VornLogger::VornLogger(std::unique_ptr<JsonLogger> logger, std::string logFileFullName)
    : logger_(std::move(logger)), logFileFullName_(std::move(logFileFullName)) {}

base::Result<std::unique_ptr<JsonLogger>> NewLogger(std::string_view category, const std::string& root,
                                                    std::chrono::nanoseconds logRotInterval, base::Clock* clock) {
  RotatingFileOptions options;
  options.pattern = EscapePatternText(root) + "/" + EscapePatternText(category) + ".%Y%m%d.log";
  options.rotationInterval = logRotInterval;
  options.localPeriods = true;  // the file of each local day
  options.maxAge = std::chrono::hours(24 * 7);
  options.clock = clock;
  // The callback outlives this call inside the options, so it holds its own copy of root.
  options.onNewFile = [root](const std::string& previous, const std::string&) { CopyToBackup(root, previous); };
  auto file = RotatingFile::Open(std::move(options));
  if (!file) return base::Fail(file.error());
  return std::make_unique<JsonLogger>(std::move(*file), clock);
}

std::shared_ptr<VornLogger> New(std::chrono::nanoseconds rotInterval, std::string_view category,
                                const std::string& root, const std::vector<std::string>& folders,
                                base::Clock* clock) {
  if (!platform::MakeFolders(root, 0755)) return nullptr;
  std::string folder = root;
  for (const std::string& name : folders) {
    folder = platform::JoinPath({folder, name});
    if (!platform::MakeFolders(folder, 0755)) return nullptr;
  }
  base::Clock& time = clock ? *clock : base::SteadyClock::Instance();
  // This name is only kept for GetLogFileFullName; entries go to the dated file whose pattern
  // NewLogger builds.
  std::string fullName = folder + "/" + std::string(category) + StartTimeName(time.WallNow()) + ".log";

  auto logger = NewLogger(category, folder, rotInterval, clock);
  std::unique_ptr<JsonLogger> structured;
  if (logger) {
    structured = std::move(*logger);
  } else {
    platform::PrintColour(platform::Colour::kRed, logger.error().Text());
    // A null file keeps the result usable: its entries go to standard error.
    structured = std::make_unique<JsonLogger>(nullptr, clock);
  }
  auto result = std::make_shared<VornLogger>(std::move(structured), std::move(fullName));
  result->Info("start logging");
  return result;
}

}  // namespace vorn::logger
