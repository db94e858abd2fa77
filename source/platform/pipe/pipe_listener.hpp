#pragma once
// The listening end of a local pipe: a SOCK_SEQPACKET socket bound to a file in the pipe folder.
// Clients that connect while the owner serves another one wait in the listen queue, as clients of a
// busy pipe wait for its instance. Only clients of this process's user (or of the super-user) are
// handed out; others are closed at once.

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.hpp"
#include "platform/pipe/pipe_socket.hpp"

namespace vorn::pipe {

class PipeListener {
 public:
  // Binds and listens on `path` (mode 0600). A socket file that nothing listens on any more (left by
  // a process that ended) is removed first; a socket file with a live listener gives "Address already
  // in use"; a path that is no socket is left alone and refused. Listeners starting together in one
  // folder, in this process or others, take turns, so exactly one of them gets a path.
  static base::Result<std::unique_ptr<PipeListener>> Listen(const std::string& path, int backlog = 128);
  ~PipeListener();
  PipeListener(const PipeListener&) = delete;
  PipeListener& operator=(const PipeListener&) = delete;

  // Waits for the next client and raises its buffers. After Close: ErrPipeShutDown. A client of
  // another user is closed and reported with ErrPeerRefused; the next call waits for the next one.
  base::Result<PipeSocket> Accept();

  // Wakes a waiting Accept, refuses new clients and removes the socket file (when it is still the one
  // this listener made). Idempotent, safe from any thread. The descriptor goes with the object.
  void Close();
  bool IsClosed() const { return closed_.load(); }
  const std::string& Path() const { return path_; }

 private:
  PipeListener(int fd, int wakeFd, std::string path, dev_t dev, ino_t ino);

  int fd_;
  int wakeFd_;
  std::string path_;
  dev_t dev_;
  ino_t ino_;
  std::atomic<bool> closed_{false};
  std::mutex closeMutex_;
};

}  // namespace vorn::pipe
