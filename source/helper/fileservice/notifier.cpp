#include "helper/fileservice/notifier.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/error.hpp"

namespace vorn::fileservice {
namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_DELETE | IN_DELETE_SELF | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_MOVE_SELF | IN_ATTRIB | IN_ONLYDIR;

std::uint32_t KindsOf(std::uint32_t mask) {
  std::uint32_t kinds = 0;
  if ((mask & (IN_CREATE | IN_MOVED_TO)) != 0) kinds |= kCreate;
  if ((mask & IN_MODIFY) != 0) kinds |= kWrite;
  if ((mask & (IN_DELETE | IN_DELETE_SELF)) != 0) kinds |= kRemove;
  if ((mask & (IN_MOVED_FROM | IN_MOVE_SELF)) != 0) kinds |= kRename;
  if ((mask & IN_ATTRIB) != 0) kinds |= kChmod;
  return kinds;
}

// The folder holding the path, as the folder walk names it; "" for "/" and for a bare name.
std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || path == "/") return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

base::Result<std::unique_ptr<Notifier>> Notifier::Make() {
  platform::UniqueFd fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!fd) return base::Fail(base::Error(std::string("inotify_init1: ") + std::strerror(errno)));
  return std::unique_ptr<Notifier>(new Notifier(std::move(fd)));
}

base::Status Notifier::Add(const std::string& folder) {
  const int wd = ::inotify_add_watch(fd_.Get(), folder.c_str(), kWatchMask);
  if (wd < 0) return base::Fail(base::SystemError("inotify_add_watch", folder, errno));
  if (auto known = folders_.find(wd); known != folders_.end()) {
    paths_.erase(paths_.find(known->second));
    known->second = folder;
  } else {
    folders_.emplace(wd, folder);
  }
  paths_.insert(folder);
  return base::Ok();
}

base::Result<NotifyBatch> Notifier::Read() {
  alignas(inotify_event) std::array<char, 64 * 1024> buffer;
  NotifyBatch batch;
  for (;;) {
    const ssize_t n = ::read(fd_.Get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return batch;
      return base::Fail(base::Error(std::string("read inotify: ") + std::strerror(errno)));
    }
    std::size_t offset = 0;
    while (offset + sizeof(inotify_event) <= static_cast<std::size_t>(n)) {
      inotify_event ev;
      std::memcpy(&ev, buffer.data() + offset, sizeof ev);
      const char* name = buffer.data() + offset + sizeof(inotify_event);
      offset += sizeof(inotify_event) + ev.len;
      if ((ev.mask & IN_Q_OVERFLOW) != 0) {
        batch.errors.emplace_back("queue or buffer overflow");
        continue;
      }
      const auto folder = folders_.find(ev.wd);
      if (folder == folders_.end()) continue;
      if ((ev.mask & IN_IGNORED) != 0) {
        paths_.erase(paths_.find(folder->second));
        folders_.erase(folder);
        continue;
      }
      // A watched folder inside another watched folder: the removal was reported by the folder
      // holding it, as the removal of one of its entries.
      if ((ev.mask & IN_DELETE_SELF) != 0 && paths_.contains(ParentOf(folder->second))) continue;
      const std::uint32_t kinds = KindsOf(ev.mask);
      if (kinds == 0) continue;
      const std::string_view entry(name, ev.len > 0 ? ::strnlen(name, ev.len) : 0);
      // Joined as the folder walk joins, so the paths match those of the scan.
      std::string path = folder->second;
      if (!entry.empty()) {
        if (path != "/") path += '/';
        path += entry;
      }
      batch.events.push_back(NotifyEvent{std::move(path), kinds});
    }
    // Keep reading until the queue is empty, so one batch holds everything waiting.
  }
}

}  // namespace vorn::fileservice
