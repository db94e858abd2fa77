#pragma once
// The per-user data folder and the paths the program needs from the operating system.
//
// Home folder: "HOMEDRIVE" joined with "HOMEPATH"; when that join is empty, "USERPROFILE"; when that
// is unset too, "HOME". The data folder is <home>/APPDATA/Local/vorn (a relative path under the
// working folder when no home is known). "LOCALAPPDATA" resolves to <home>/APPDATA/Local when unset,
// so both ways of asking meet at the same folder.

#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/unique_fd.hpp"

namespace vorn::platform {

// Lexical clean-up of a "/" path: repeated separators collapse, "." parts go, ".." removes the part
// before it (at the root it is dropped), no trailing separator. "" gives ".".
std::string CleanPath(std::string_view path);
// The parts joined with "/", empty parts dropped, the result cleaned; "" when every part is empty.
std::string JoinPath(std::initializer_list<std::string_view> parts);
// Everything but the last part of the path, cleaned ("." for a bare name, "/" for "/x").
std::string DirName(std::string_view path);

// The home folder as described above; "" when none of the variables is set.
std::string HomeFolder();
// <home>/APPDATA/Local/vorn.
std::string DataFolder();
// "LOCALAPPDATA" when set, else <home>/APPDATA/Local.
std::string LocalAppDataFolder();

// Full path of the running program file (/proc/self/exe).
base::Result<std::string> ExecutablePath();
// The working folder; "getwd: <system text>" when it cannot be told (it was removed, say).
base::Result<std::string> WorkingFolder();

// Makes the folder and its missing parents with the given mode. An existing folder is success;
// two callers making the same folder at once both succeed.
base::Status MakeFolders(const std::string& path, mode_t mode);
// The folder `name` inside the open folder `parent`: made with `mode` when missing, then held open by
// path only (O_PATH) without following a link, so what is there must be a real folder, also when it is
// put in place after it was made; what is made inside it needs search and write permission on it, not
// the right to list it. Errors name `shown`; anything but a folder (a link included) is
// "mkdir <shown>: Not a directory".
base::Result<UniqueFd> MakeFolderAt(int parent, const std::string& name, const std::string& shown, mode_t mode);
// True when a status query on the path succeeds.
bool PathExists(const std::string& path);

}  // namespace vorn::platform
