#pragma once
// The process-wide hub of the interrupt and terminate signals. Install() (early in main, before any
// thread starts) blocks SIGINT and SIGTERM in the calling thread, so every thread started later
// inherits the mask, ignores SIGPIPE and SIGXFSZ and starts the hub's thread, which takes the signals and calls
// every subscriber in turn on that thread. With no subscriber a signal ends the process as it would
// by default.

#include <cstdint>
#include <functional>

#include "base/context.hpp"

namespace vorn::platform {

class SignalHub {
 public:
  using Token = std::uint64_t;
  using Handler = std::function<void(int signo)>;

  static SignalHub& Instance();
  // Idempotent. Also called by Subscribe and WaitForSignal.
  static void Install();

  // fn(signo) runs on the hub's thread for every SIGINT or SIGTERM.
  Token Subscribe(Handler fn);
  // After it returns fn is not running and will not run (unless called from fn itself).
  void Unsubscribe(Token token);

  // Ends the process the way `signo` does by default (what the hub does with no subscriber); for a
  // subscriber that has tidied up and lets the signal end the process after all.
  [[noreturn]] static void EndByDefault(int signo);

  // Blocks until SIGINT or SIGTERM arrives (returns its number) or ctx is cancelled (returns 0).
  int WaitForSignal(const base::Context& ctx);

  struct State;

 private:
  SignalHub() = default;
};

}  // namespace vorn::platform
