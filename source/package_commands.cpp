#include "package_commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "helper/app/app.hpp"
#include "model/vornerr/vornerr.hpp"
#include "packagemanager/archive.hpp"
#include "platform/data_folder.hpp"
#include "platform/folder_list.hpp"

namespace vorn {
namespace {

constexpr mode_t kPackageFolderMode = 0755;

// True when the folder directly holds an entry that is not a folder and whose name ends in ".dll"
// (the text from its last "." exactly).
base::Result<bool> HoldsLibrary(const std::string& folder) {
  auto entries = platform::ListFolder(folder);
  if (!entries) return base::Fail(entries.error());
  for (const platform::FolderEntry& e : *entries) {
    const std::size_t dot = e.name.rfind('.');
    if (dot == std::string::npos || std::string_view(e.name).substr(dot) != ".dll") continue;
    // An entry lstat cannot describe counts as a file.
    if (!platform::IsFolderEntry(folder, e).value_or(false)) return true;
  }
  return false;
}

}  // namespace

CommandResult SaveCommand(const CommandLine& line) {
  const std::string& name = line.words.at(1);
  // The archive stays in the package folder.
  if (name.find_first_of("/\\") != std::string::npos) return base::Fail(vornerr::ErrInvalidNaming{name});
  const std::string archiveName = name + ".pkg";

  auto cwd = platform::WorkingFolder();
  if (!cwd) return base::Fail(cwd.error());
  const std::string source = line.flags.Has("--path") ? std::string(line.flags.Value("--path")) : *cwd;

  auto holds = HoldsLibrary(source);
  if (!holds) return base::Fail(holds.error());
  if (!*holds) return base::Fail(vornerr::ErrNotExists{"DLL", "*.dll"});

  auto data = app::UserAppDataDir();
  if (!data) return base::Fail(data.error());
  const std::string packageDir = platform::JoinPath({*data, "pkg"});
  const std::string dest = platform::JoinPath({packageDir, archiveName});
  (void)::unlink(dest.c_str());
  if (auto made = platform::MakeFolders(packageDir, kPackageFolderMode); !made) return base::Fail(made.error());

  if (auto packed = packagemanager::compressToPkg(source, dest); !packed) return base::Fail(packed.error());
  return Lines{"[CREATED][PACKAGE] " + dest};
}

}  // namespace vorn
