#pragma once
// What a piece of a test prints on standard output or standard error.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "file_helpers.hpp"
#include "temp_dir.hpp"

namespace vorn::testing {

// What the scope writes to the descriptor `fd` (a file of its own takes its place), read with Take();
// the descriptor is its own again at Take() or at the end of the scope.
class CaptureStream {
 public:
  explicit CaptureStream(int fd) : fd_(fd) {
    std::fflush(nullptr);
    saved_ = ::dup(fd_);
    const int file = ::open((dir_ / "captured").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, fd_);
    ::close(file);
  }
  ~CaptureStream() { Restore(); }
  CaptureStream(const CaptureStream&) = delete;
  CaptureStream& operator=(const CaptureStream&) = delete;

  std::string Take() {
    Restore();
    return ReadFile(dir_ / "captured");
  }
  // What was written so far; the capture goes on.
  std::string SoFar() const { return ReadFile(dir_ / "captured"); }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }
  TempDir dir_;
  int fd_;
  int saved_ = -1;
};

// Standard output of the scope.
class CaptureStdout : public CaptureStream {
 public:
  CaptureStdout() : CaptureStream(STDOUT_FILENO) {}
};

// Standard output of fn, as printed.
template <class F>
std::string CaptureOutput(F&& fn) {
  CaptureStdout out;
  fn();
  return out.Take();
}

// Standard error of fn, as printed.
template <class F>
std::string CaptureErrorOutput(F&& fn) {
  CaptureStream err(STDERR_FILENO);
  fn();
  return err.Take();
}

}  // namespace vorn::testing
