#pragma once
// Package archives ".pkg": a tar archive (POSIX ustar, with the pax extensions for names or sizes
// that ustar cannot hold) compressed as one gzip stream at the default level.
//
// Packing writes one entry per entry of the folder tree that is not a folder, in the lexical order
// of the walk, named by its path below the folder with a leading "/" ("/bin/a.dll"); type, mode,
// size and modification time (whole seconds) come from the entry's status, and a symbolic link is
// stored as a link to its target, without data.
//
// Unpacking acts on regular files and folders and prints the tar type byte of every other entry as
// a decimal number on a line of its own (50 for a symbolic link), skipping it. Every file and folder
// entry must stay inside the destination once its name is cleaned ("\" counts as a separator, a
// leading "/" is relative, a drive prefix such as "C:" is refused). The whole archive is read
// through first, gzip checksums included, so an archive with an entry that leaves the destination,
// or one that is damaged or cut short, is refused with nothing written.

#include <string>

#include "base/error.hpp"

namespace vorn::packagemanager {

// Packs the folder into a ".pkg" file (0666 less the umask), written beside it and put in its place
// once whole; an old archive of that name is deleted first. Any failure, closing the archive
// included, is returned and the unfinished file is deleted.
base::Status compressToPkg(const std::string& sourceDir, const std::string& destPkg);

// Unpacks a ".pkg" into the folder, replacing what is there: a file entry replaces the file of its
// name (written beside it and renamed over it, so a link there is replaced, never followed) with
// the entry's permission bits; a folder entry deletes that folder with everything in it and makes
// it again (0755). The folders on the way to a target are made (0755) and must be real folders,
// not links. A failure after the archive was checked leaves what was written before it.
base::Status ExtractAndOverwrite(const std::string& pkgPath, const std::string& destDir);

}  // namespace vorn::packagemanager
