#pragma once
// Where the local pipes live. A pipe is an AF_UNIX SOCK_SEQPACKET socket (message boundaries kept)
// in the per-user pipe folder: $VORN_PIPE_DIR, else $XDG_RUNTIME_DIR/vorn/pipe, else
// /tmp/vorn-pipe-<uid>. The folder is made with mode 0700 and must be a real folder (not a symbolic
// link) owned by this process's user; a looser mode of our own folder is narrowed to 0700.
//
// A pipe name maps to the socket file named by its stem: the last path element of the name ("/" and
// "\" both separate elements, trailing separators ignored) without its extension (from the last dot
// of that element). "vorn.hsms" opens the pipe "vorn", "rozedez" the pipe "rozedez".

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vorn::pipe {

// The folder path from the environment, without touching the disk.
std::string PipeFolderPath();
// Makes the folder when missing and checks it as described above; returns its path.
base::Result<std::string> EnsurePipeFolder();

// The stem of a pipe name ("" for names without one, such as "" or ".x").
std::string PipeStem(std::string_view name);
// The socket file of a pipe name: the ensured folder joined with the stem. Fails for a name without
// a usable stem ("", ".", "..", or one holding a NUL byte) and for a path longer than a socket
// address takes.
base::Result<std::string> PipeSocketPath(std::string_view name);

}  // namespace vorn::pipe
