#pragma once
// Small file operations of the console and the start-up: name checks, folder checks and copies.
//
// Copies never write through a symbolic link at the destination (the open fails instead) and make
// no folder that others may write to: where a folder is made "fully accessible", its owner gets
// write permission and nobody else.

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vorn::fileservice {

// The path's base name cut before its first dot: "a.b.c" gives "a", ".hidden" gives "".
std::string GetWithoutExt(std::string_view path);
// True when a status query on the path succeeds and it is a folder.
bool VaildDirectory(const std::string& path);
// True when the whole name is one or more ASCII letters, digits, "_" or "-".
bool CheckFileName(std::string_view name);

// Copies one file and flushes the copy to disk. The source's mode is not copied.
base::Status CopyFile(const std::string& src, const std::string& dst);
// Makes the folder of `dst` with its parents (0755), gives its owner write permission, then
// CopyFile. The source stays.
base::Status MoveFile(const std::string& src, const std::string& dst);
// Copies the tree below `src` into `dst` in lexical order: folders are made, every other entry is
// copied with MoveFile. The first error ends the copy.
base::Status CopyFileAll(const std::string& src, const std::string& dst);

// How CopyFileWith finishes the copy.
struct CopyOptions {
  bool flush = false;     // flush the copy to disk before closing it
  bool keepMode = false;  // give the copy the source's permission bits
};
// Opens `src` (links followed), creates or truncates `dst` (0666 less the umask; a link at `dst`
// is an error), copies every byte and finishes as the options say. With keepMode, a read-only `dst`
// this user owns (an earlier copy of a read-only source) is written over all the same. Both files are
// closed on every way out; the first failure is returned.
base::Status CopyFileWith(const std::string& src, const std::string& dst, CopyOptions options);

// Adds owner write permission to a folder (the form "set it to 0777" takes here).
base::Status OpenFolder(const std::string& path);

// The whole content of a regular file (links followed). A file of another kind (folder, pipe,
// device) is an error and is never opened for reading, so reading cannot block. Without
// `followLink`, a symbolic link at `path` itself is not followed but refused as "open <path>: Too
// many levels of symbolic links". `check`, when given, sees the status of the file opened before
// anything is read from it, and refuses it by returning an error.
base::Result<std::string> ReadRegularFile(const std::string& path, bool followLink = true,
                                          const std::function<base::Status(const struct stat&)>& check = {});

}  // namespace vorn::fileservice
