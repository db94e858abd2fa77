/*
 * Builds its output lines in memory from the build's version text and the program's own path, and
 * fails only when that path cannot be read.
 */
#include "small_commands.hpp"

#include "base/text.hpp"
#include "platform/data_folder.hpp"
#include "version.hpp"

namespace vorn {

CommandResult VersionCommand(const CommandLine&) {
  std::string line = "vorn version ";
  line += base::PadRight(version, 30);
  return Lines{std::move(line)};
}

CommandResult EnvCommand(const CommandLine&) {
  auto exe = platform::ExecutablePath();
  if (!exe) return base::Fail(exe.error());
  Lines lines;
  lines.push_back("VERSION=" + std::string(version));
  // Taken from the executable, so the working folder has no influence.
  lines.push_back("HOMEPATH=" + platform::DirName(*exe));
  return lines;
}

CommandResult SleepCommand(const CommandLine&) { return Lines{}; }

}  // namespace vorn
