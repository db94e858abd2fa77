#pragma once
// The change notifier of the folder watcher, over inotify: creation, write, removal, rename and
// attribute events of the entries directly inside each watched folder (not recursive).

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/unique_fd.hpp"

namespace vorn::fileservice {

// Kinds of one event; an event may carry several.
enum EventKind : std::uint32_t {
  kCreate = 1,  // made in, or moved into, a watched folder
  kWrite = 2,
  kRemove = 4,  // removed from a watched folder; a watched folder removed when its parent is not watched
  kRename = 8,  // moved away
  kChmod = 16,  // attributes changed
};

struct NotifyEvent {
  std::string path;  // the watched folder's path joined with the entry's name
  std::uint32_t kinds = 0;
};

// One batch of what the notifier reported: its events in order, and an error (the kernel's queue
// overflowed) that the reader should pass on before going on.
struct NotifyBatch {
  std::vector<NotifyEvent> events;
  std::vector<base::Error> errors;
};

class Notifier {
 public:
  // A new notifier; the error when the system cannot make one (too many instances, no memory).
  static base::Result<std::unique_ptr<Notifier>> Make();

  // Watches the folder (its path as given is the prefix of its events' paths).
  base::Status Add(const std::string& folder);

  // Descriptor that becomes readable when events are waiting.
  int Fd() const { return fd_.Get(); }

  // Reads what is waiting (blocks until something is, unless nothing is asked to wait for: use
  // poll on Fd first). A failure of the read itself ends the notifier's use.
  base::Result<NotifyBatch> Read();

 private:
  explicit Notifier(platform::UniqueFd fd) : fd_(std::move(fd)) {}
  platform::UniqueFd fd_;
  std::map<int, std::string> folders_;  // watch descriptor -> folder path
  std::multiset<std::string> paths_;    // the paths of folders_
};

}  // namespace vorn::fileservice
