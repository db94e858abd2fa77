#pragma once
// The host-side HSMS engine: the host-side log, one ActiveClient at a time, the initial connection
// (connect, select, S1F13) with a fixed number of retries, a keep-alive task that sends a Linktest
// every 30 seconds and reconnects when the client is no longer connected (checked every 10 seconds),
// and a small facade of send and status operations.
//
// Host-side log: files "hsms.%Y%m%d%H%M%S<ext>" in LogDir when it is absolute, else in the data
// folder's "hsms" log folder; <ext> is LogFileExt from its last "." (".log" without one). A new file
// every LogRotationHour hours (one file when 0 or less); files older than LogRetentionDay days are
// removed at each new file (none when 0 or less); each finished file is copied into "backup".

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <tuple>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "helper/hsms/active_client.hpp"
#include "helper/hsms/connection.hpp"
#include "helper/hsms/defined/gem_config.hpp"
#include "helper/hsms/engine_log.hpp"
#include "helper/hsms/passive_server.hpp"
#include "helper/hsms/secsdata/plain_value.hpp"

namespace vorn::hsms {

// Settings below the configuration; the defaults are the ones the engine runs with.
struct ActiveOptions {
  // A logger to use instead of making the host-side log.
  std::shared_ptr<const EngineLogger> logger;
  // The host-side log also writes to standard output.
  bool console = true;
  // Time source of the retry pauses, the keep-alive tickers and every client's timers; the real
  // clock when null.
  base::Clock* clock = nullptr;
  // Settings of every client the session makes (their clock is the session's).
  ActiveClientOptions client;
};

class Active {
 public:
  static constexpr std::chrono::seconds kLinktestPeriod{30};
  static constexpr std::chrono::seconds kReconnectCheckPeriod{10};

  Active(std::shared_ptr<defined::GemConfig> config, std::shared_ptr<const EngineLogger> logger,
         GetHandlerFunc getHandler, ActiveOptions options);
  // Ends the session's scope and waits for the keep-alive task.
  ~Active();
  Active(const Active&) = delete;
  Active& operator=(const Active&) = delete;

  // Makes the client and establishes the initial connection in MaxRetriesCount + 1 attempts (none
  // when it is negative), RetryDelaySec seconds apart; then starts the keep-alive task. After the last
  // failed attempt, or one that Stop ended: "failed to establish initial connection after %d
  // attempts: %w" with MaxRetriesCount and that attempt's cause ("session stopped" when Stop ended its
  // connect; a Stop during its select or S1F13, or during the pause after it, leaves the attempt's own
  // cause). A keep-alive task that cannot be started disconnects the client again and fails the start
  // with "failed to start the keep-alive task: %w".
  base::Status Start();
  // Ends the session's scope (and with it the keep-alive task, and a connect under way in its T5 wait
  // or its dial) and disconnects the client. A link that a connect under way still opens is closed
  // again by the session, so none outlives Stop.
  base::Status Stop();

  // Facade. Without a client every operation fails with "client not initialized".
  // Writes a ready frame: "client not connected", "client not in online state",
  // "failed to send message: %w".
  base::Status SendMessage(std::span<const std::uint8_t> frame);
  // Waits until the timeout has passed ("timeout waiting for message") or the session's scope has
  // ended ("context cancelled"); "client not connected" when the client is not connected.
  base::Result<std::vector<std::uint8_t>> ReceiveMessage(std::chrono::nanoseconds timeout);
  base::Result<std::vector<std::uint8_t>> SendAndReceiveMessage(std::span<const std::uint8_t> frame,
                                                                std::chrono::nanoseconds timeout);
  base::Result<std::vector<std::uint8_t>> SendSECSMessage(std::uint8_t stream, std::uint8_t function,
                                                          const secsdata::PlainValue& data, bool waitForResponse);
  base::Status SendLinktest();
  // (connected, selected, online) of the client; all false without one.
  std::tuple<bool, bool, bool> GetConnectionStatus() const;
  void SetDeviceID(std::int64_t id);
  std::int64_t GetDeviceID() const;
  void SetSessionID(std::uint16_t id);
  std::uint16_t GetSessionID() const;

  // The current client (null before Start); replaced by each reconnect.
  std::shared_ptr<ActiveClient> Client() const { return client.load(); }
  const std::shared_ptr<const EngineLogger>& Logger() const { return logger; }
  const std::shared_ptr<defined::GemConfig>& Config() const { return config; }
  // The session's scope; it ends with Stop.
  const base::Context& Scope() const { return ctx; }

  // The value getter of the engine start-up; kept and not called.
  GetHandlerFunc GetHandler;
  // The application hook of the engine start-up; the session only logs whether it is set.
  PipeHandlerFunc PipeHandler;

 private:
  base::Status establishConnection(ActiveClient& active);
  void keepAlive();
  void reconnect();
  std::shared_ptr<ActiveClient> newClient() const;
  // Sleeps RetryDelaySec seconds; false when the session's scope ended meanwhile.
  bool retryPause();

  std::shared_ptr<defined::GemConfig> config;
  base::Context ctx;
  std::shared_ptr<const EngineLogger> logger;
  std::atomic<std::shared_ptr<ActiveClient>> client;
  base::Clock& clock_;
  ActiveOptions options_;
  std::mutex keepAliveMutex_;
  std::jthread keepAliveTask_;
};

// Builds the host-side log and the session (no client yet). Errors: "config is nil", and a failure
// to set up the log file.
base::Result<std::shared_ptr<Active>> NewActive(std::shared_ptr<defined::GemConfig> config, GetHandlerFunc GetHandler,
                                                ActiveOptions options = {});

// The extension of the host-side log files: LogFileExt from its last "." in its last path element,
// ".log" when there is none.
std::string HostLogExtension(std::string_view logFileExt);

}  // namespace vorn::hsms
