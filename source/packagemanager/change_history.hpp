#pragma once
// The change history kept in a repository's marker file: each push that found changes puts a
// Markdown entry in front of the file; what the file held before follows below a "---" line.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/time_text.hpp"
#include "packagemanager/change_detection.hpp"

namespace vorn::packagemanager {

// Writes the entry for `changes` in front of <root>/<markerName>, replacing the file with ReplaceFile
// (a new marker gets mode 0644 less the umask, one in place keeps its mode). An empty list does
// nothing. A previous file that cannot be read counts as empty. The marker name must be a plain file
// name.
base::Status WriteChangesToVornMd(const std::string& root, std::string_view markerName,
                                  const std::vector<FileChange>& changes);

// The entry itself, titled with the given time (local date and time).
std::string ChangeHistoryEntry(const std::vector<FileChange>& changes, const base::Time& when);

// The lines removed ("- " + line) then the lines added ("+ " + line), compared as sets of non-blank
// lines; more than 20 are cut to 20 and "... (truncated)".
std::vector<std::string> generateSimpleDiff(const std::vector<std::string_view>& oldLines,
                                            const std::vector<std::string_view>& newLines);

}  // namespace vorn::packagemanager
