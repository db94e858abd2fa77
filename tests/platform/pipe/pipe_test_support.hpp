#pragma once
// Helpers of the pipe tests: a private pipe folder per test, names unique within the test program,
// and a child process that runs as another user.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "file_helpers.hpp"
#include "temp_dir.hpp"

namespace vorn::testing {

// VORN_PIPE_DIR points at a fresh folder for the life of the object.
class PipeDir {
 public:
  PipeDir() : env_("VORN_PIPE_DIR", dir_.str().c_str()) {}
  const TempDir& Dir() const { return dir_; }
  std::string Path(const std::string& stem) const { return (dir_ / stem).string(); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

// A pipe name no other test of this program uses (the client cache is process-wide).
inline std::string UniqueName(const std::string& base) {
  static std::atomic<int> counter{0};
  return base + std::to_string(counter.fetch_add(1)) + "p" + std::to_string(::getpid());
}

constexpr uid_t kOtherUser = 65534;

// Runs fn in a child process under the user and group 65534 (only as root); the result is fn's
// return value, or -1 when the child did not end normally.
inline int RunAsOtherUser(const std::function<int()>& fn) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(101);
    ::_exit(fn());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Opens the folder and a socket file in it to every user, so that only the peer check stands
// between another user and the socket.
inline void OpenToEveryone(const std::string& folder, const std::string& socket) {
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(socket.c_str(), 0777), 0);
}

}  // namespace vorn::testing
