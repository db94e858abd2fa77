#pragma once
// The equipment side of the HSMS link (passive mode): a TCP listener that accepts every host that
// connects, one Connection per accepted socket, and one reader task per connection that cuts the byte
// stream into messages and hands each to handleHSMSMessage, which answers on the same connection.
//
// Reader rules: before each frame the read of the length field waits at most 30 seconds; a time-out
// within 60 seconds of the last handled message waits again, a later one ends the link. A length above
// 16 MiB + 10 ends the link, and once the length is in, each further part of the frame must arrive
// within T8 (T8TIMEOUT seconds) or the link ends. A reply or Linktest.req that the host takes no byte
// of for T8 ends the link too. A failure while handling one message ends that link only. Repeated
// accept failures are retried after 10 ms, doubling up to 1 second.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/value.hpp"
#include "helper/hsms/connection.hpp"
#include "helper/hsms/data_id.hpp"
#include "helper/hsms/engine_log.hpp"

namespace vorn::hsms {

struct Config {
  int SessionID = 0;
  std::string Address;
  int Port = 0;
  int MaxSessions = 0;
  std::string LogDir;
  std::string LogFileExt;
  std::chrono::nanoseconds LogRetentionDay{};
  std::chrono::nanoseconds LogRotInterval{};
  int maxRetries = 0;
  std::chrono::nanoseconds retryDelay{};
};

// The value getter of the engine start-up (group, name) -> value; this side does not use it.
using GetHandlerFunc = std::function<base::Value(std::string_view group, std::string_view name)>;

// Settings below the configuration: where the log goes and the reader's limits. The defaults are the
// ones the server runs with; tests shorten the times.
struct PassiveOptions {
  using duration = std::chrono::steady_clock::duration;
  // A logger to use instead of making the equipment-side log.
  std::shared_ptr<const EngineLogger> logger;
  // Folder of the equipment-side log (GetLogsPath("hsms") when empty).
  std::string logFolder;
  duration readDeadline = std::chrono::seconds(30);
  duration idleLimit = std::chrono::seconds(60);
  // Longest wait for the rest of a frame, and for the host to take more of one sent; unset: T8TIMEOUT
  // seconds.
  std::optional<duration> frameGap;
  // Linktest interval of every connection; unset: LINKTESTINTERVAL seconds.
  std::optional<duration> linktestInterval;
  std::uint32_t maxMessageLength = 16u * 1024u * 1024u + 10u;
};

class Pasive {
 public:
  Pasive(Config config, std::shared_ptr<const EngineLogger> logger, PassiveOptions options);
  // Stops, closes every connection and waits for the reader tasks.
  ~Pasive();
  Pasive(const Pasive&) = delete;
  Pasive& operator=(const Pasive&) = delete;

  // Listens on the address and starts the accept task; "failed to start server: %v" on failure (an
  // accept task that cannot be started included, which leaves nothing listening). While a listener
  // from an earlier Start is open, fails with "failed to start server: server already started".
  base::Status Start();
  // Cancels the server's context and closes the listener (the accept task then ends).
  base::Status Stop();
  // Closes every connection.
  void Close();
  int GetActiveConnections() const;

  // "Address:Port" as configured.
  const std::string& AddressText() const { return address; }
  // The port the listener is bound to (0 before Start).
  int ListenPort() const { return listenPort_.load(); }
  const std::shared_ptr<const EngineLogger>& Logger() const { return logger; }

  // The application hook, set before Start and copied into every connection.
  PipeHandlerFunc PipeHandler;

  struct Shared;

 private:
  void acceptConnections();
  // Enters the connection, sends it EVENT_CONNECT and starts its reader task; throws when the task
  // cannot be started.
  void startReader(const std::shared_ptr<Connection>& conn);

  std::string address;
  int listener = -1;
  base::Context ctx;
  Config config;
  std::shared_ptr<const EngineLogger> logger;
  std::unique_ptr<Equipment> equipment;
  PassiveOptions options_;
  std::shared_ptr<Shared> shared_;
  std::atomic<int> listenPort_{0};
  std::thread acceptThread_;
  std::mutex stopMu_;
};

// Without a config: Address "0.0.0.0", Port 6000, MaxSessions 1, LogRotInterval 1 hour. Fails only when
// the log cannot be set up.
base::Result<std::unique_ptr<Pasive>> NewPassive(const Config* config, GetHandlerFunc getHandler,
                                                 PassiveOptions options = {});

}  // namespace vorn::hsms
