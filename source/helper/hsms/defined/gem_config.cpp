/*
 * Parses key=value text into a configuration record and splits its listen address. Load cuts each
 * line at the equals signs and hands the trimmed pair to Apply, which finds the target member
 * through two tables of member pointers. A key absent from the text leaves its field as the
 * caller's record had it, and a repeated key overwrites the earlier value.
 */
#include "helper/hsms/defined/gem_config.hpp"

#include <vector>

#include "base/parse_number.hpp"
#include "base/text.hpp"
#include "helper/logger/logger.hpp"
#include "packagemanager/line_reader.hpp"

namespace vorn::defined {
namespace {

// A failed parse replaces the field with 0 instead of keeping the default: "T3=abc" turns 45 into
// 0.
std::int64_t ReadInt(std::string_view text) {
  const auto n = base::Atoi(text);
  return n.ok() ? n.value : 0;
}

// The parts of the line between runs of "="; empty parts dropped.
std::vector<std::string_view> SplitAtEquals(std::string_view line) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t end = line.find('=', pos);
    const std::size_t stop = end == std::string_view::npos ? line.size() : end;
    // An empty stretch is skipped here, so "T1==5" still gives the two parts "T1" and "5".
    if (stop > pos) parts.push_back(line.substr(pos, stop - pos));
    pos = stop + 1;
  }
  return parts;
}

void Apply(GemConfig& c, std::string_view key, std::string_view value) {
  struct IntKey {
    std::string_view key;
    std::int64_t GemConfig::*field;
  };
  // LogRetentionTime fills the same field as LogRetentionDay, so the later of the two lines wins.
  static constexpr IntKey kInts[] = {
      {"T1", &GemConfig::T1},
      {"T2", &GemConfig::T2},
      {"T3", &GemConfig::T3},
      {"T4", &GemConfig::T4},
      {"T5", &GemConfig::T5},
      {"T6", &GemConfig::T6},
      {"T7", &GemConfig::T7},
      {"T8", &GemConfig::T8},
      {"ConnectTimeout", &GemConfig::ConnectTimeout},
      {"LogRetentionDay", &GemConfig::LogRetentionDay},
      {"LogRetentionTime", &GemConfig::LogRetentionDay},
      {"LogRotationHour", &GemConfig::LogRotationHour},
      {"DeviceID", &GemConfig::DeviceID},
      {"MaxRetriesCount", &GemConfig::MaxRetriesCount},
      {"RetryDelaySec", &GemConfig::RetryDelaySec},
  };
  struct TextKey {
    std::string_view key;
    std::string GemConfig::*field;
  };
  static constexpr TextKey kTexts[] = {
      {"Mode", &GemConfig::Mode},
      {"Listen", &GemConfig::Listen},
      {"LogFileExt", &GemConfig::LogFileExt},
      {"LogDir", &GemConfig::LogDir},
  };
  for (const TextKey& k : kTexts) {
    if (k.key == key) {
      c.*k.field = std::string(value);
      return;
    }
  }
  for (const IntKey& k : kInts) {
    if (k.key == key) {
      c.*k.field = ReadInt(value);
      return;
    }
  }
  if (key.starts_with("//")) {
    logger::WriteError(std::string("Skip ").append(key));
  } else {
    logger::WriteError(std::string("Unknown key ").append(key));
  }
}

}  // namespace

std::pair<std::string, std::string> GemConfig::GetIPAndPort() const {
  const std::size_t colon = Listen.find(':');
  // The second find rejects a further colon, so an IPv6 address such as "::1" gives two empty
  // texts.
  if (colon == std::string::npos || Listen.find(':', colon + 1) != std::string::npos) return {};
  return {Listen.substr(0, colon), Listen.substr(colon + 1)};
}

void Load(std::string_view buf, GemConfig& config) {
  packagemanager::LineReader lines(buf);
  while (auto line = lines.Next()) {
    const auto parts = SplitAtEquals(packagemanager::DropByteOrderMark(*line));
    // "Mode=" has one part and "LogDir=a=b" three; both lines are passed over without a log entry.
    if (parts.size() != 2) continue;
    Apply(config, base::TrimSpace(parts[0]), base::TrimSpace(parts[1]));
  }
}

}  // namespace vorn::defined
