#include "platform/pipe/pipe_listener.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/pipe/pipe_errors.hpp"
#include "platform/data_folder.hpp"
#include "platform/folder_lock.hpp"

namespace vorn::pipe {
namespace {

base::Error SystemError(int err) { return base::Error(std::strerror(err)); }

// True when the socket file at `path` has no live listener: a connection attempt is refused.
bool IsStale(const std::string& path) {
  auto probe = PipeSocket::Connect(path, std::chrono::milliseconds(0));
  return !probe && probe.error().Is(ErrNoListener);
}

}  // namespace

PipeListener::PipeListener(int fd, int wakeFd, std::string path, dev_t dev, ino_t ino)
    : fd_(fd), wakeFd_(wakeFd), path_(std::move(path)), dev_(dev), ino_(ino) {}

PipeListener::~PipeListener() {
  Close();
  ::close(fd_);
  ::close(wakeFd_);
}

base::Result<std::unique_ptr<PipeListener>> PipeListener::Listen(const std::string& path, int backlog) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path || path.find('\0') != std::string::npos) {
    return base::Fail(fmt::format("invalid socket path \"{}\"", path.substr(0, path.find('\0'))));
  }
  std::memcpy(addr.sun_path, path.data(), path.size());

  PipeSocket sock(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock.Valid()) return base::Fail(SystemError(errno));

  // Listeners of one folder take turns from bind to listen, so none sees another's bound but not yet
  // listening socket, which refuses connections as a stale one does, and removes it. A folder that
  // cannot be locked serialises nothing.
  const auto folderLock = platform::FolderLock::Take(platform::DirName(path));
  for (int attempt = 0;; ++attempt) {
    if (::bind(sock.Fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    const int err = errno;
    if (err != EADDRINUSE || attempt >= 3) return base::Fail(SystemError(err));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;  // gone in between: bind again
    if (!S_ISSOCK(st.st_mode)) return base::Fail(fmt::format("{} exists and is not a socket", path));
    if (!IsStale(path)) return base::Fail(SystemError(EADDRINUSE));
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return base::Fail(SystemError(errno));
  }
  struct stat st {};
  if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return base::Fail(SystemError(err));
  }
  if (::listen(sock.Fd(), backlog) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return base::Fail(SystemError(err));
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return base::Fail(SystemError(err));
  }
  return std::unique_ptr<PipeListener>(new PipeListener(sock.Release(), wake, path, st.st_dev, st.st_ino));
}

base::Result<PipeSocket> PipeListener::Accept() {
  for (;;) {
    if (closed_.load()) return base::Fail(ErrPipeShutDown);
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int rc = ::poll(fds, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return base::Fail(SystemError(errno));
    }
    if (closed_.load()) return base::Fail(ErrPipeShutDown);
    if ((fds[0].revents & POLLIN) == 0) continue;
    PipeSocket client(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (!client.Valid()) {
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
      return base::Fail(SystemError(errno));
    }
    if (auto st = client.CheckPeer(); !st) return base::Fail(st.error());
    if (auto st = client.RaiseBuffers(); !st) return base::Fail(st.error().Wrap("raise socket buffers"));
    return client;
  }
}

void PipeListener::Close() {
  std::lock_guard lock(closeMutex_);
  if (closed_.exchange(true)) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  ::shutdown(fd_, SHUT_RDWR);
  // From the shutdown on the socket refuses connections, so a listener of the same name starting
  // now takes it for a stale one, removes it and binds its own. The look and the removal are one
  // step under the folder's lock, so the socket file removed here is never that new one.
  const auto folderLock = platform::FolderLock::Take(platform::DirName(path_));
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(path_.c_str());
}

}  // namespace vorn::pipe
