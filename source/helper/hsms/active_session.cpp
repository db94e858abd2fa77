/*
 * Runs the host's end of an HSMS link: it connects with retries, then keeps the link tested and
 * repaired from a background task. NewActive supplies the logger and builds the Active; Start
 * makes the first connection and launches keepAlive, which sends linktests and calls reconnect
 * when the link is down. Reconnecting swaps in a new client through the atomic `client` pointer,
 * so the facade methods load it once per call and work on that copy. The shared ctx ties it
 * together: cancelling it in Stop or the destructor ends dials, retry pauses and the keep-alive
 * loop, and a session whose ctx is cancelled can't connect again.
 */
#include "helper/hsms/active_session.hpp"

#include <condition_variable>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "base/duration_span.hpp"
#include "base/recovery.hpp"
#include "base/timer.hpp"
#include "helper/app/app.hpp"
#include "helper/logger/rotating_file.hpp"

namespace vorn::hsms {
namespace {

// Atomic because SetDeviceID and SetSessionID may store the value from another thread while it is
// read; code that runs beside them has to use atomic_ref too.
std::int64_t LoadDeviceID(defined::GemConfig& config) { return std::atomic_ref<std::int64_t>(config.DeviceID).load(); }

}  // namespace

// Looks for the dot in the last path part alone, so a dot in a folder name doesn't count:
// "logs.d/hsms" gives ".log", "logs/hsms.txt" gives ".txt" and "a.tar.gz" gives ".gz".
std::string HostLogExtension(std::string_view logFileExt) {
  const std::size_t slash = logFileExt.find_last_of("/\\");
  const std::string_view last = slash == std::string_view::npos ? logFileExt : logFileExt.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return ".log";
  return std::string(last.substr(dot));
}

base::Result<std::shared_ptr<Active>> NewActive(std::shared_ptr<defined::GemConfig> config, GetHandlerFunc GetHandler,
                                                ActiveOptions options) {
  if (!config) return base::Fail("config is nil");
  // A relative or empty LogDir isn't used; the application's own log folder takes its place. The
  // folder is worked out even when a logger is supplied, since the CONFIG entry below reports it.
  const std::string folder =
      std::filesystem::path(config->LogDir).is_absolute() ? config->LogDir : app::GetLogsPath("hsms");
  std::shared_ptr<const EngineLogger> logger = options.logger;
  if (!logger) {
    EngineLogOptions log;
    log.folder = folder;
    // The extension comes from the configuration and lands in a time pattern, so it is escaped to
    // keep a percent sign in it from being read as a time field.
    log.fileName = "hsms.%Y%m%d%H%M%S" + logger::EscapePatternText(HostLogExtension(config->LogFileExt));
    log.rotationInterval = base::HoursSpan(config->LogRotationHour);
    log.maxAge = base::DaysSpan(config->LogRetentionDay);
    log.console = options.console;
    log.clock = options.clock;
    auto opened = EngineLogger::Open(std::move(log));
    if (!opened) return base::Fail(std::move(opened.error()));
    logger = std::move(*opened);
  }
  const defined::GemConfig& c = *config;
  logger->Info("CONFIG",
               {LogField::String("Mode", c.Mode), LogField::String("Listen", c.Listen), LogField::Int("T1", c.T1),
                LogField::Int("T2", c.T2), LogField::Int("T3", c.T3), LogField::Int("T4", c.T4),
                LogField::Int("T5", c.T5), LogField::Int("T6", c.T6), LogField::Int("T7", c.T7),
                LogField::Int("T8", c.T8), LogField::Int("ConnectTimeout", c.ConnectTimeout),
                LogField::Int("DeviceID", c.DeviceID), LogField::Int("MaxRetriesCount", c.MaxRetriesCount),
                LogField::Int("RetryDelaySec", c.RetryDelaySec), LogField::Int("LogRotationHour", c.LogRotationHour),
                LogField::Int("LogRetentionDay", c.LogRetentionDay), LogField::String("LogFileExt", c.LogFileExt),
                LogField::String("LogDir", folder)});
  return std::make_shared<Active>(std::move(config), std::move(logger), std::move(GetHandler), options);
}

Active::Active(std::shared_ptr<defined::GemConfig> cfg, std::shared_ptr<const EngineLogger> log,
               GetHandlerFunc getHandler, ActiveOptions options)
    : GetHandler(std::move(getHandler)),
      config(std::move(cfg)),
      logger(log ? std::move(log) : EngineLogger::Discard()),
      clock_(options.clock ? *options.clock : base::SteadyClock::Instance()),
      options_(std::move(options)) {
  // The client measures its times on the session's clock, so a clock passed in the options drives
  // retries, tickers and client alike.
  options_.client.clock = &clock_;
  // Stop and the destruction end a connect under way (its T5 wait or its dial) at once: the client
  // holds its state lock for the whole connect, so Stop's disconnect could not begin before it.
  options_.client.scope = ctx;
}

// The keep-alive task works on this object, so it has to end before the members go. Cancelling
// first wakes its waits; the thread is then moved out under the lock and joined without it.
Active::~Active() {
  ctx.Cancel();
  std::jthread task;
  {
    std::lock_guard lock(keepAliveMutex_);
    task = std::move(keepAliveTask_);
  }
  if (task.joinable() && task.get_id() != std::this_thread::get_id()) task.join();
}

std::shared_ptr<ActiveClient> Active::newClient() const { return NewActiveClient(config, logger, options_.client); }

// Waits on a child of ctx, which ends at the delay or at a cancel, whichever comes first. The
// result tells them apart: false means the session is stopping and no further attempt should
// follow.
bool Active::retryPause() {
  ctx.WithTimeout(base::SpanOf(config->RetryDelaySec, 1), clock_).Wait();
  return !ctx.Done();
}

// Brings one client up in protocol order: TCP connect, select, then establishing communications. A
// failure after the connect drops the link again, so the caller can repeat the call on the same
// client from a clean state.
base::Status Active::establishConnection(ActiveClient& active) {
  if (auto connected = active.Connect(); !connected) {
    // A dial ended by the scope fails like any other, so ctx is asked here to report the stop and
    // not a connection fault.
    if (ctx.Done()) return base::Fail("session stopped");
    return base::Fail(connected.error().Wrap("failed to connect"));
  }
  // A Stop that came while the client was dialling found no link to end: the new one ends here.
  if (ctx.Done()) {
    (void)active.Disconnect();
    return base::Fail("session stopped");
  }
  if (auto selected = active.SelectRequest(); !selected) {
    (void)active.Disconnect();
    return base::Fail(selected.error().Wrap("failed to send Select.Request"));
  }
  if (auto established = active.EstablishCommunications(); !established) {
    (void)active.Disconnect();
    return base::Fail(established.error().Wrap("failed to establish communications"));
  }
  return base::Ok();
}

base::Status Active::Start() {
  auto current = newClient();
  // Published before the first attempt, so that Stop can reach this client while it is still
  // connecting.
  client.store(current);
  logger->Info("...OK", {LogField::String("mode", PipeHandler ? "0" : "1")});
  const std::int64_t maxRetries = config->MaxRetriesCount;
  // The first try isn't counted as a retry: with MaxRetriesCount 3, attempt runs from 0 to 3, four
  // connects with three pauses between them.
  for (std::int64_t attempt = 0; attempt <= maxRetries; ++attempt) {
    auto established = establishConnection(*current);
    if (established) break;
    if (attempt == maxRetries || ctx.Done()) {
      return base::Fail(
          established.error().Wrap(fmt::format("failed to establish initial connection after {} attempts", maxRetries)));
    }
    logger->Info("CONNECT", {LogField::String("action", "retry"), LogField::String("address", config->Listen),
                             LogField::Int("attempt", attempt), LogField::Int("maxRetries", maxRetries)});
    if (!retryPause()) {
      return base::Fail(
          established.error().Wrap(fmt::format("failed to establish initial connection after {} attempts", maxRetries)));
    }
  }
  logger->Info("STATE", {LogField::String("before", "OFFLINE"), LogField::String("after", "ONLINE")});
  std::lock_guard lock(keepAliveMutex_);
  // A repeated Start keeps the task that is already running; that task loads `client` on every
  // pass and so picks up the new one.
  if (!keepAliveTask_.joinable()) {
    try {
      keepAliveTask_ = std::jthread([this] { keepAlive(); });
    } catch (...) {
      // Threads ran out: without the keep-alive task the link would never be checked or repaired, so
      // the start fails as a start whose attempts failed, with nothing left running.
      const std::string cause = base::CurrentExceptionText();
      (void)current->Disconnect();
      return base::Fail(base::Error(cause).Wrap("failed to start the keep-alive task"));
    }
  }
  return base::Ok();
}

// Doesn't wait for the keep-alive task, which leaves its loop by itself once ctx is done; the
// destructor does the joining.
base::Status Active::Stop() {
  logger->Info("Stopping HSMS Active client");
  // The scope ends first: a connect under way that this disconnect misses (its client not yet in
  // place, or not yet dialling) sees the end once it has dialled and closes its own link.
  ctx.Cancel();
  if (auto current = client.load()) (void)current->Disconnect();
  return base::Ok();
}

// Two tickers and the end of ctx only set flags and notify; the sending and reconnecting happen on
// this one thread, so a linktest and a reconnect from here can't overlap.
void Active::keepAlive() {
  base::SetThreadName("hsms-keepalive");
  // Each ticker holds at most one tick that is due; ticks that fall due meanwhile are not queued up.
  struct Due {
    std::mutex mutex;
    std::condition_variable cv;
    bool linktest = false;
    bool reconnectCheck = false;
  } due;
  auto mark = [&due](bool Due::*which) {
    std::lock_guard lock(due.mutex);
    due.*which = true;
    due.cv.notify_all();
  };
  // Taking the mutex keeps the notification from falling between the wait's test of ctx and its
  // going to sleep, where it would be lost.
  const auto wake = ctx.OnCancel([&due] {
    std::lock_guard lock(due.mutex);
    due.cv.notify_all();
  });
  base::Guard([&] {
    // The tickers live inside the guarded block, so they are gone before `due`, whose flags their
    // callbacks write.
    base::Ticker linktestTicker(kLinktestPeriod, [&] { mark(&Due::linktest); }, clock_);
    base::Ticker reconnectTicker(kReconnectCheckPeriod, [&] { mark(&Due::reconnectCheck); }, clock_);
    for (;;) {
      bool linktest = false;
      {
        std::unique_lock lock(due.mutex);
        due.cv.wait(lock, [&] { return ctx.Done() || due.linktest || due.reconnectCheck; });
        if (ctx.Done()) break;
        linktest = due.linktest;
        // One flag is cleared per pass. With both set, the linktest goes first and the reconnect
        // check stays due, so the next wait returns at once.
        if (linktest) {
          due.linktest = false;
        } else {
          due.reconnectCheck = false;
        }
      }
      // The lock is released by now: the network work below can take long, and the tickers need
      // the mutex to mark their flags.
      auto current = client.load();
      if (linktest) {
        // A missing link is left to the reconnect check, and a failed linktest is logged without
        // dropping the link here.
        if (current && current->IsConnected()) {
          if (auto sent = current->SendLinktest(); !sent) {
            logger->Error("Failed to send linktest", {LogField::Error(sent.error())});
          }
        }
        continue;
      }
      if (current && current->IsConnected()) continue;
      logger->Info("Connection lost, reconnecting");
      reconnect();
    }
  });
  // The callback refers to `due` on this stack, so it must be off ctx before the function returns.
  ctx.RemoveOnCancel(wake);
}

// Runs on the keep-alive thread, so no linktest is sent during the attempts and their pauses. The
// old client is disconnected and replaced, not reused.
void Active::reconnect() {
  if (auto old = client.load()) (void)old->Disconnect();
  auto fresh = newClient();
  // Stored before it is connected, so that Stop can find it; meanwhile the facade sees a client
  // that reports no connection.
  client.store(fresh);
  const std::int64_t maxRetries = config->MaxRetriesCount;
  // Counts from 1, unlike Start: with MaxRetriesCount 3 there are three connects and two pauses.
  for (std::int64_t attempt = 1; attempt <= maxRetries; ++attempt) {
    auto established = establishConnection(*fresh);
    if (established) {
      logger->Info("RECONNECT", {LogField::String("mode", "active"), LogField::String("action", "success")});
      return;
    }
    // Giving up ends this round, not the task: the next reconnect check finds the link still down
    // and begins another.
    if (attempt == maxRetries) {
      logger->Error("RECONNECT", {LogField::String("mode", "active"), LogField::Error(established.error())});
      return;
    }
    logger->Info("RECONNECT", {LogField::Int("attempt", attempt), LogField::Int("maxRetries", maxRetries)});
    if (!retryPause()) return;
  }
}

// ---------------------------------------------------------------------------------------------
// Facade

base::Status Active::SendMessage(std::span<const std::uint8_t> frame) {
  // The local shared pointer keeps this client alive through the call even if reconnect swaps in
  // another one meanwhile.
  auto current = client.load();
  if (!current) return base::Fail("client not initialized");
  if (!current->IsConnected()) return base::Fail("client not connected");
  if (!current->IsOnline()) return base::Fail("client not in online state");
  if (auto written = current->sendMessage(frame); !written) {
    return base::Fail(written.error().Wrap("failed to send message"));
  }
  return base::Ok();
}

base::Result<std::vector<std::uint8_t>> Active::ReceiveMessage(std::chrono::nanoseconds timeout) {
  auto current = client.load();
  if (!current) return base::Fail("client not initialized");
  if (!current->IsConnected()) return base::Fail("client not connected");
  ctx.WithTimeout(std::chrono::duration_cast<base::Clock::duration>(timeout), clock_).Wait();
  if (ctx.Done()) return base::Fail("context cancelled");
  return base::Fail("timeout waiting for message");
}

base::Result<std::vector<std::uint8_t>> Active::SendAndReceiveMessage(std::span<const std::uint8_t> frame,
                                                                      std::chrono::nanoseconds timeout) {
  if (auto sent = SendMessage(frame); !sent) return base::Fail(sent.error().Wrap("failed to send message"));
  return ReceiveMessage(timeout);
}

// Makes no connected or online check of its own, unlike SendMessage, and returns the client's
// result without adding to the error.
base::Result<std::vector<std::uint8_t>> Active::SendSECSMessage(std::uint8_t stream, std::uint8_t function,
                                                                const secsdata::PlainValue& data, bool waitForResponse) {
  auto current = client.load();
  if (!current) return base::Fail("client not initialized");
  return current->SendMessage(stream, function, data, waitForResponse);
}

base::Status Active::SendLinktest() {
  auto current = client.load();
  if (!current) return base::Fail("client not initialized");
  return current->SendLinktest();
}

// The three flags come from one client, so a swap can't mix old and new, but they are read one
// after another and the state may change in between.
std::tuple<bool, bool, bool> Active::GetConnectionStatus() const {
  auto current = client.load();
  if (!current) return {false, false, false};
  return {current->IsConnected(), current->IsSelected(), current->IsOnline()};
}

void Active::SetDeviceID(std::int64_t id) {
  logger->Info("Setting Device ID", {LogField::Int("DeviceID", id)});
  if (config) std::atomic_ref<std::int64_t>(config->DeviceID).store(id);
}

std::int64_t Active::GetDeviceID() const {
  if (!config) return 0;
  const std::int64_t id = LoadDeviceID(*config);
  logger->Debug("Getting Device ID", {LogField::Int("DeviceID", id)});
  return id;
}

// Writes the same DeviceID field as SetDeviceID: there is one stored value, and the later call of
// the two wins.
void Active::SetSessionID(std::uint16_t id) {
  logger->Info("Setting Session ID", {LogField::Uint("SessionID", id)});
  if (config) std::atomic_ref<std::int64_t>(config->DeviceID).store(id);
}

std::uint16_t Active::GetSessionID() const {
  if (!config) return 0;
  // Keeps the low 16 bits, so a device ID of 65537 reads back as session ID 1.
  const auto id = static_cast<std::uint16_t>(LoadDeviceID(*config));
  logger->Debug("Getting Session ID", {LogField::Uint("SessionID", id)});
  return id;
}

}  // namespace vorn::hsms
