#include "packagemanager/change_history.hpp"

#include <unordered_set>

#include <fmt/core.h>

#include "base/text.hpp"
#include "packagemanager/project_files.hpp"
#include "platform/data_folder.hpp"

namespace vorn::packagemanager {
namespace {

constexpr std::size_t kTooMany = 100;
constexpr std::size_t kDiffLimit = 2000;
constexpr std::size_t kDiffLines = 20;

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      return lines;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

bool HasBlank(std::string_view text) { return text.find(' ') != std::string_view::npos; }

bool IsKeyRecord(const FileChange& c) {
  if (!c.Path.ends_with(".msg")) return false;
  switch (c.Type) {
    case ChangeTypeAdded: return HasBlank(c.NewContent);
    case ChangeTypeDeleted: return HasBlank(c.OldContent);
    case ChangeTypeModified: return HasBlank(c.OldContent) && HasBlank(c.NewContent);
  }
  return false;
}

// The text split at its first blank.
std::pair<std::string_view, std::string_view> KeyAndValue(std::string_view text) {
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return {text, {}};
  return {text.substr(0, blank), text.substr(blank + 1)};
}

void AppendFileRecord(std::string& out, const FileChange& c) {
  out += fmt::format("- `{}`\n", c.Path);
  if (c.Type != ChangeTypeModified) return;
  if (c.OldContent.size() >= kDiffLimit || c.NewContent.size() >= kDiffLimit) {
    out += fmt::format("  - File too large to show diff (Previous: {} bytes, Current: {} bytes)\n",
                       c.OldContent.size(), c.NewContent.size());
    return;
  }
  const auto diff = generateSimpleDiff(SplitLines(c.OldContent), SplitLines(c.NewContent));
  if (diff.empty()) return;
  out += "  ```diff\n";
  for (const std::string& line : diff) out.append("  ").append(line).append("\n");
  out += "  ```\n";
}

void AppendKeyRecord(std::string& out, const FileChange& c) {
  switch (c.Type) {
    case ChangeTypeAdded: {
      const auto [key, value] = KeyAndValue(c.NewContent);
      out += fmt::format("  - {}: `{}`\n", key, value);
      break;
    }
    case ChangeTypeModified: {
      const auto [key, oldValue] = KeyAndValue(c.OldContent);
      const auto [newKey, newValue] = KeyAndValue(c.NewContent);
      (void)newKey;
      out += fmt::format("  - {}: `{}` \u2192 `{}`\n", key, oldValue, newValue);
      break;
    }
    case ChangeTypeDeleted: {
      const auto [key, value] = KeyAndValue(c.OldContent);
      out += fmt::format("  - {}: `{}`\n", key, value);
      break;
    }
  }
}

void AppendSection(std::string& out, std::string_view title, const std::vector<const FileChange*>& records) {
  if (records.empty()) return;
  out += fmt::format("## {} (count:{})\n\n", title, records.size());
  if (records.size() >= kTooMany) {
    out += fmt::format("Too many changes to display ({} items). Only showing count.\n\n", records.size());
    return;
  }
  // File records in list order, then one group of key records per path, paths in order of appearance.
  std::vector<std::string_view> paths;
  std::unordered_set<std::string_view> seen;
  for (const FileChange* c : records) {
    if (IsKeyRecord(*c)) {
      if (seen.insert(c->Path).second) paths.push_back(c->Path);
    } else {
      AppendFileRecord(out, *c);
    }
  }
  for (std::string_view path : paths) {
    out += fmt::format("- `{}`\n", path);
    for (const FileChange* c : records) {
      if (c->Path == path && IsKeyRecord(*c)) AppendKeyRecord(out, *c);
    }
  }
  out += "\n";
}

}  // namespace

std::vector<std::string> generateSimpleDiff(const std::vector<std::string_view>& oldLines,
                                            const std::vector<std::string_view>& newLines) {
  auto blank = [](std::string_view l) { return base::TrimSpace(l).empty(); };
  std::unordered_set<std::string_view> oldSet;
  std::unordered_set<std::string_view> newSet;
  for (std::string_view l : oldLines) {
    if (!blank(l)) oldSet.insert(l);
  }
  for (std::string_view l : newLines) {
    if (!blank(l)) newSet.insert(l);
  }
  std::vector<std::string> diff;
  for (std::string_view l : oldLines) {
    if (!blank(l) && !newSet.contains(l)) diff.push_back(std::string("- ").append(l));
  }
  for (std::string_view l : newLines) {
    if (!blank(l) && !oldSet.contains(l)) diff.push_back(std::string("+ ").append(l));
  }
  if (diff.size() > kDiffLines) {
    diff.resize(kDiffLines);
    diff.emplace_back("... (truncated)");
  }
  return diff;
}

std::string ChangeHistoryEntry(const std::vector<FileChange>& changes, const base::Time& when) {
  std::vector<const FileChange*> added;
  std::vector<const FileChange*> modified;
  std::vector<const FileChange*> deleted;
  for (const FileChange& c : changes) {
    switch (c.Type) {
      case ChangeTypeAdded: added.push_back(&c); break;
      case ChangeTypeModified: modified.push_back(&c); break;
      case ChangeTypeDeleted: deleted.push_back(&c); break;
    }
  }
  std::string out = fmt::format("# Change History - {}\n\n", base::FormatDateTime(when));
  AppendSection(out, "Added", added);
  AppendSection(out, "Modified", modified);
  AppendSection(out, "Deleted", deleted);
  out += "## Change Summary\n\n";
  out += fmt::format("- Added: {} files\n", added.size());
  out += fmt::format("- Modified: {} files\n", modified.size());
  out += fmt::format("- Deleted: {} files\n", deleted.size());
  out += fmt::format("- Total changes: {} files\n", changes.size());
  out += "\n";
  return out;
}

base::Status WriteChangesToVornMd(const std::string& root, std::string_view markerName,
                                  const std::vector<FileChange>& changes) {
  if (changes.empty()) return base::Ok();
  if (markerName.empty() || markerName.find_first_of("/\\") != std::string_view::npos || markerName == "..") {
    return base::Fail(fmt::format("invalid marker file name: {}", markerName));
  }
  const std::string path = platform::JoinPath({root, markerName});
  std::string previous;
  if (auto text = ReadProjectFile(path)) previous = std::move(*text);
  std::string content = ChangeHistoryEntry(changes, base::Now());
  if (!previous.empty()) {
    content += "---\n\n";
    content += previous;
  }
  return ReplaceFile(path, content, 0644);
}

}  // namespace vorn::packagemanager
