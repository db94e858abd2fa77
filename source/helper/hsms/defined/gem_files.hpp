#pragma once
// The GEM project files of a repository, each named by its ending alone in the folder app/gem:
// ".gem" (the configuration), ".sv", ".al", ".dvv", ".ecv" (value lines), ".ce" and ".rid" (link
// lines). Save writes one; NewRIDConfig gives the default reports.
//
//   ".gem":        "Listen=%s", "T1=%d" ... "T8=%d", "LogFileExt=%s", "LogDir=%s",
//                  "LogRetentionDay=%d", "LogRotationHour=%d", one per line
//   value lines:   "%d %s %s %s %s\n"  ID, Key, format name, category, description
//   link lines:    "%d %s = %s \n"     ID, Name, the linked IDs joined by ","

#include <fcntl.h>

#include <string>
#include <type_traits>
#include <utility>

#include "base/error.hpp"
#include "helper/hsms/defined/gem_config.hpp"
#include "helper/hsms/defined/variables.hpp"

namespace vorn::defined {

// Where a Save writes: `name` inside the open folder `dirFd`, or the path `name` when `dirFd` is
// AT_FDCWD (as a path converts); errors name `shown`.
struct GemFile {
  GemFile(const std::string& path) : dirFd(AT_FDCWD), name(path), shown(path) {}
  GemFile(int folder, std::string leaf, std::string shownPath)
      : dirFd(folder), name(std::move(leaf)), shown(std::move(shownPath)) {}
  int dirFd;
  std::string name;
  std::string shown;
};

// Each Save replaces the file whole with the lines of the config's kind: they are written beside it
// and renamed over it, so a failed Save leaves the file as it was. A new file gets mode 0644 less the
// umask; a file in place keeps its permission bits. A link in place of the file is refused. Errors:
// the file cannot be made, written or renamed.
base::Status Save(const GemFile& file, const GemConfig& config);
base::Status Save(const GemFile& file, const CEIDConfig& config);
base::Status Save(const GemFile& file, const RIDConfig& config);
base::Status Save(const GemFile& file, HasItems& config);

// Any other kind of value leaves the file empty.
template <class T>
  requires(!std::is_base_of_v<HasItems, std::remove_cvref_t<T>>)
base::Status Save(const GemFile& file, const T&) {
  return Save(file, RIDConfig{});
}

// The text of a value line's category: "SV", "DVVAL", "ECV"; another code as its decimal number.
std::string CategoryName(ValueCategory category);

// The nine default reports, each with its own copies of the standard variables.
RIDConfig NewRIDConfig();

}  // namespace vorn::defined
