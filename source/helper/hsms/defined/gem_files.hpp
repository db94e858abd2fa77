#pragma once
// The GEM project files of a repository, each named by its ending alone in the folder app/gem:
// ".gem" (the configuration), ".sv", ".al", ".dvv", ".ecv" (value lines), ".ce" and ".rid" (link
// lines). Save writes one; NewRIDConfig gives the default reports.
//
//   ".gem":        "Listen=%s", "T1=%d" ... "T8=%d", "LogFileExt=%s", "LogDir=%s",
//                  "LogRetentionDay=%d", "LogRotationHour=%d", one per line
//   value lines:   "%d %s %s %s %s\n"  ID, Key, format name, category, description
//   link lines:    "%d %s = %s \n"     ID, Name, the linked IDs joined by ","

#include <string>
#include <type_traits>

#include "base/error.hpp"
#include "helper/hsms/defined/gem_config.hpp"
#include "helper/hsms/defined/variables.hpp"

namespace vorn::defined {

// Each Save replaces the file whole (mode 0644 less the umask) with the lines of the config's kind:
// they are written beside it and renamed over it, so a failed Save leaves the file as it was. A link
// in place of the file is refused. Errors: the file cannot be made, written or renamed.
base::Status Save(const std::string& path, const GemConfig& config);
base::Status Save(const std::string& path, const CEIDConfig& config);
base::Status Save(const std::string& path, const RIDConfig& config);
base::Status Save(const std::string& path, HasItems& config);

// Any other kind of value leaves the file empty.
template <class T>
  requires(!std::is_base_of_v<HasItems, std::remove_cvref_t<T>>)
base::Status Save(const std::string& path, const T&) {
  return Save(path, RIDConfig{});
}

// The text of a value line's category: "SV", "DVVAL", "ECV"; another code as its decimal number.
std::string CategoryName(ValueCategory category);

// The nine default reports, each with its own copies of the standard variables.
RIDConfig NewRIDConfig();

}  // namespace vorn::defined
