#pragma once
// The one entry of the HSMS engine. Run reads the repository's GEM project files and scenarios out of
// its store in one read transaction, chooses the side of the link from the ".gem" file (Mode "active"
// exactly: the host, which connects and drives; anything else: the equipment, which listens and
// answers), installs the application hook on that side, logs the status-variable lists, registers the
// stored scenarios and starts the side on a task of its own. Then it blocks: it returns only when the
// side fails to start, its start task included (or when the caller's stop context ends).
//
// Buckets are read in name order; every ".gem" bucket builds its side, so the last one wins. A port
// text of Listen that is not a number, a Listen without a port, or a side that cannot be built ends
// the reading of ".gem" buckets; a side chosen before stays chosen. Without a side nothing is started
// and Run blocks.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "helper/hsms/active_session.hpp"
#include "helper/hsms/engine_log.hpp"
#include "helper/hsms/passive_server.hpp"

namespace vorn::hsms {

// The operation both sides of the link offer to the start-up.
class StartAble {
 public:
  virtual ~StartAble() = default;
  virtual base::Status Start() = 0;
};

// Settings below the store's; the defaults are the ones the engine runs with.
struct RunOptions {
  // Run also ends when this is cancelled; it then stops the side it started, and a transaction with
  // the application under way ends at once.
  base::Context stop;
  // Settings of the equipment side and of the host side (their loggers among them).
  PassiveOptions passive;
  ActiveOptions active;
  // Reply time-out of the application hook (T3TIMEOUT when unset).
  std::optional<std::chrono::milliseconds> hookTimeout;
  // Called once the store has been read, before the start, with "active", "passive" or "none".
  std::function<void(std::string_view side)> loaded;
  // Called on the start task once the side has started.
  std::function<void()> started;
};

// Errors: only a store that cannot be opened ("[HSMS] Failed to open db: %v" is logged through the
// application log). A side that fails to start is logged as error "HSMS" on its logger, then
// "[HSMS] Passive server stopped" through the application log, and Run returns no error.
base::Status Run(const std::string& dbname, GetHandlerFunc GetHandler, RunOptions options = {});

// The host session that Run chose, for the command service; null when the equipment side (or no side)
// was chosen. Safe from any task.
std::shared_ptr<Active> SelfActive();

}  // namespace vorn::hsms
