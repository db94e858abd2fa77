#pragma once
// The backup copy of a finished log file: '<folder>/backup/<local time as YYYYMMDDhhmmss>.log'.
// The backup folder is made first (also when there is nothing to copy); every failure is silent.
// Two copies within the same second share a name; the later replaces the earlier.

#include <string>

namespace vorn::logger {

void CopyToBackup(const std::string& folder, const std::string& previous);

}  // namespace vorn::logger
