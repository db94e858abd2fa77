#pragma once
// What the fault log needs of the link to the supervising peer application. The link itself belongs to
// the network endpoints; when a run has a supervising peer, the start-up installs the source of its
// link here.

#include <functional>
#include <memory>
#include <string>

#include "base/channel.hpp"
#include "helper/logger/slot.hpp"

namespace vorn::ng {

class Client {
 public:
  virtual ~Client() = default;
  // The queue of lines towards the peer. It has no buffer: a sender waits until the link's task takes
  // the line (and fails once the link is closed).
  virtual base::Channel<std::string>& SendChannel() = 0;
};

// Returns the process's link, or null when the run has no supervising peer.
using ClientSource = std::function<std::shared_ptr<Client>()>;

// The installed source; empty while the run has no peer.
inline logger::Slot<ClientSource> clientSource;

// The process's link to the supervising peer, or null.
inline std::shared_ptr<Client> GetClient() {
  const ClientSource* source = clientSource.Get();
  return source && *source ? (*source)() : nullptr;
}

}  // namespace vorn::ng
