#pragma once
// The files of a project folder as the repository store names them. A stored name is the file's path
// with the project folder cut off its front and every "/" written as "\": the file app/boot.js of the
// project has the stored name "\app\boot.js".

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vorn::packagemanager {

// Every entry below `dir` (walked in lexical order, links not followed) that is not a folder and whose
// path, lower-cased, ends with `ext` lower-cased. A folder that cannot be read is an error.
base::Result<std::vector<std::string>> find(const std::string& dir, std::string_view ext);

// The stored name of `path`, a path that the walk of `root` produced. A name whose own elements hold
// a "\" cannot be told apart from a sub-folder once stored, and is refused with an error naming it.
base::Result<std::string> StoredName(const std::string& root, const std::string& path);

// The whole content of the project file at `path` (fileservice::ReadRegularFile). A symbolic link at
// `path` is followed when it belongs to this user or to the owner of the file it leads to. One that
// another user put into a shared project folder (or into a folder of their own inside it), leading to
// a file of this user, would have that file, a private one included, read into the repository store,
// the change history or the constants file, which others may read. Such a link is an error naming
// it and both owners.
base::Result<std::string> ReadProjectFile(const std::string& path);

// The relative path of change records: the stored name with "/" for "\" and no leading "/".
std::string ChangePath(std::string_view storedName);

// Replaces the file at `path` with `content`: written to a file beside it, flushed, then renamed over
// it, so a reader sees the old or the new content, never a part. A regular file in place keeps its
// owner and group as far as the process may give them, and its permission bits when its owner could
// read and write it; a new file (or one in place of anything else) gets `mode` less the umask, and
// one in place of a regular file its owner could not read and write gets it too, less the permissions
// for the group and others that the file in place did not have. Where the folder refuses the new
// file by permission but the file in place may be written, that file is written over where it is.
base::Status ReplaceFile(const std::string& path, std::string_view content, unsigned mode);

// ReplaceFile for the file `name` directly inside the open folder `dirFd`, so that nothing on the way
// to that folder is looked up again; errors name `shown`.
base::Status ReplaceFileAt(int dirFd, const std::string& name, const std::string& shown, std::string_view content,
                           unsigned mode);

// True when `text` ends with `suffix`, letter case ignored (ASCII).
bool HasSuffixFold(std::string_view text, std::string_view suffix);

}  // namespace vorn::packagemanager
