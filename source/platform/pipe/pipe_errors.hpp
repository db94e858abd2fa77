#pragma once
// Fixed error values of the local pipe sockets, compared with base::Error::Is (also when wrapped).

#include "base/error.hpp"

namespace vorn::pipe {

// Every connection slot of the listening end is taken (the other end is serving other clients).
inline constexpr base::ErrorIdentity ErrPipeBusy{"all pipe instances are busy"};
// No socket file, or nothing listens on it.
inline constexpr base::ErrorIdentity ErrNoListener{"nothing listens on the pipe"};
// No reply or connection came within the time given.
inline constexpr base::ErrorIdentity ErrPipeTimeout{"the operation timed out"};
// The end was closed by this process (a listener after Close, a socket after Shutdown).
inline constexpr base::ErrorIdentity ErrPipeShutDown{"the pipe end is shut down"};
// The other end belongs to another user (and is not the super-user).
inline constexpr base::ErrorIdentity ErrPeerRefused{"pipe peer of another user refused"};
// A message larger than the socket takes in one record.
inline constexpr base::ErrorIdentity ErrMessageTooLong{"message too long"};
// The other end went away.
inline constexpr base::ErrorIdentity ErrPipeEnded{"the other end closed the pipe"};

}  // namespace vorn::pipe
