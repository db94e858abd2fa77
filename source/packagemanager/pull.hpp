#pragma once
// Writing a repository's project files back from its repository store into a project folder (the
// store layout is that of push.hpp). Whole files come back byte for byte; line files and enum files
// are rebuilt from their entries in a fixed column layout, one line per key in the byte order of the
// keys, each line ended by a single line feed:
// - ".msg" (any letter case):  key padded to 30, " ", first word padded to 20, " ", then every
//   further word padded to 30;
// - other line files (".model"): key padded to 50, " ", first word padded to 50, " ", then every
//   further word padded to 50;
// - ".enum":                    key padded to 50, " ", then for each word " " and the word padded
//   to 30.
// Padding counts code points and never cuts a longer text. A further word of a line file that fills
// its column is followed by one blank, so the words stay apart when the file is pushed again.
//
// A stored name is joined to the project folder with "\" read as "/". Names that would leave the
// folder (an element "..", an absolute path, a drive or share prefix, a NUL byte) are refused with an
// error naming them before the operation writes anything. Folders are made 0755 and never through a
// link; files are replaced whole (written beside the target, then renamed over it) by ReplaceFileAt:
// a new file gets mode 0644 less the umask, a file in place keeps its mode (see ReplaceFile).
//
// Each operation opens the store read-only (waiting for another process's lock), reads it in one
// transaction, closes it, and ends by making the project folder. A store file that does not exist
// holds nothing to pull.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vorn::packagemanager {

// Whole files: every bucket whose name ends with `ext` (letter case compared) and that holds the key
// equal to its name, written to that name.
base::Status Pull(const std::string& dbname, const std::string& endpoint, std::string_view ext);

// Line files: every bucket whose name's extension (from the last "." after the last "\" or "/")
// equals `ext` (letter case compared) and whose name does not end with ".in" and `ext`.
base::Status PullSpaceSplitFile(const std::string& dbname, const std::string& endpoint, std::string_view ext);

// Enum files: every bucket whose name's extension is ".enum"; entries without words are left out.
base::Status PullEnum(const std::string& dbname, const std::string& endpoint);

// One operation of a pull, for checking a whole pull's names before it writes anything.
struct PullStep {
  enum class Kind { kWhole, kLines, kEnum };
  Kind kind = Kind::kWhole;
  std::string ext;  // the ending (kWhole, kLines); unused for kEnum
};
// Every name that the steps would write, checked as above; the first refused name is the error.
base::Status CheckPullNames(const std::string& dbname, const std::vector<PullStep>& steps);

// The line of a line file for one entry: the ".msg" layout when `ext` is ".msg" in any letter case,
// the 50-column layout otherwise. An entry without words is its key padded to the key's column.
std::string LineFileLine(std::string_view ext, std::string_view key, std::string_view value);
// The line of an enum file; "" for a value without words (no line is written for it).
std::string EnumLine(std::string_view key, std::string_view value);

// The extension of a stored name: from the last "." that follows the last "\" or "/"; "" without one.
std::string_view StoredExtension(std::string_view name);

// The path below `endpoint` of a stored name, or the refusal that names it.
base::Result<std::string> PullTarget(const std::string& endpoint, std::string_view name);

}  // namespace vorn::packagemanager
