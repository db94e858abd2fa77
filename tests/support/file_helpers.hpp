#pragma once
// Writing, reading and inspecting files in the tests.

#include <sys/resource.h>
#include <sys/types.h>

#include <csignal>

#include <filesystem>
#include <string>
#include <string_view>

namespace vorn::testing {

// Writes `content` to `path` (truncating it), creating the parent folders; the mode is left as it was.
void WriteBytes(const std::filesystem::path& path, std::string_view content);
// WriteBytes, then sets the file's mode.
void WriteFile(const std::filesystem::path& path, std::string_view content, mode_t mode = 0644);
// All bytes of a file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Permission bits of `path` itself (a link is not followed); a missing path fails the current test.
mode_t ModeOf(const std::filesystem::path& path);
// The process's file mode mask, which new files and folders are made under.
mode_t CurrentUmask();
// True for the super-user, whom file modes and owners do not bind.
bool IsRoot();
// While it lives, file and folder modes bind this thread (and the threads it starts) even when it runs
// as the super-user: the rights to read, search and write past them are left out of its effective
// capabilities, and given back at the end.
class ScopedModesBind {
 public:
  ScopedModesBind();
  ~ScopedModesBind();
  ScopedModesBind(const ScopedModesBind&) = delete;
  ScopedModesBind& operator=(const ScopedModesBind&) = delete;
  // False when the rights could not be left out (modes do not bind).
  bool Binding() const { return binding_; }

 private:
  bool dropped_ = false;
  bool binding_ = false;
};
// True when /proc/locks shows a process or thread waiting for a flock on `path`.
bool LockWaitedFor(const std::filesystem::path& path);

// While `limit` is set, the process cannot make a file longer than that many bytes: a write that would
// pass it is cut short and the next one fails, as on a full disk.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t limit);
  ~ScopedFileSizeLimit();
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t oldHandler_;
};

}  // namespace vorn::testing
