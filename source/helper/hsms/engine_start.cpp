#include "helper/hsms/engine_start.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/duration_span.hpp"
#include "base/parse_number.hpp"
#include "base/recovery.hpp"
#include "helper/hsms/active_dial.hpp"
#include "helper/hsms/app_hook.hpp"
#include "helper/hsms/defined/gem_config.hpp"
#include "helper/hsms/sv_list.hpp"
#include "helper/hsms/vsml/parser_new.hpp"
#include "helper/hsms/vsml/registry.hpp"
#include "helper/logger/logger.hpp"
#include "platform/kv/store.hpp"

namespace vorn::hsms {
namespace {

// A side as the start-up holds it: its start, and the stop used when the caller ends the run.
class Side : public StartAble {
 public:
  virtual void Shutdown() = 0;
};

// The server's start and stop never overlap: a stop waits for a start in progress (which is short),
// and a start after the stop does nothing.
class PassiveSide final : public Side {
 public:
  explicit PassiveSide(std::unique_ptr<Pasive> server) : server_(std::move(server)) {}
  base::Status Start() override {
    std::lock_guard lock(mutex_);
    if (stopped_) return base::Fail("server stopped");
    return server_->Start();
  }
  void Shutdown() override {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    (void)server_->Stop();
    server_->Close();
  }

 private:
  std::mutex mutex_;
  bool stopped_ = false;
  std::unique_ptr<Pasive> server_;
};

// A port outside the TCP range fails the start at once: no attempt to connect could succeed.
class ActiveSide final : public Side {
 public:
  ActiveSide(std::shared_ptr<Active> session, std::optional<base::Error> badPort)
      : session_(std::move(session)), badPort_(std::move(badPort)) {}
  base::Status Start() override {
    if (badPort_) return base::Fail(*badPort_);
    return session_->Start();
  }
  void Shutdown() override { (void)session_->Stop(); }

 private:
  std::shared_ptr<Active> session_;
  std::optional<base::Error> badPort_;
};

// The process-wide choice of the start-up.
std::atomic<std::shared_ptr<Side>> self_app;
std::atomic<std::shared_ptr<const EngineLogger>> self_logger;
std::atomic<std::shared_ptr<Active>> self_active;

// What the reading of the ".gem" buckets chose.
struct Choice {
  std::shared_ptr<Side> app;
  std::shared_ptr<const EngineLogger> logger;
  std::shared_ptr<Active> active;  // set when the host side is the choice
};

constexpr std::string_view kGem = ".gem";
constexpr std::string_view kSv = ".sv";
constexpr std::string_view kVsml = ".vsml";

// A side that cannot be made (its log folder cannot be opened) ends the reading of ".gem" buckets with
// nothing started; the application log says why, as the start-up's own result is not reported.
base::Status sideFailed(std::string_view mode, const base::Error& error) {
  logger::WriteError(fmt::format("[HSMS] Failed to make the {} side: {}", mode, error.Text()));
  return base::Fail(error);
}

// Builds the side that one ".gem" text asks for. An error ends the reading of ".gem" buckets; a
// configuration that starts nothing is reported through the application log.
base::Status chooseSide(std::string_view text, const GetHandlerFunc& GetHandler, const RunOptions& options,
                        Choice& choice) {
  auto gemConfig = std::make_shared<defined::GemConfig>();
  defined::Load(text, *gemConfig);

  const std::string& listen = gemConfig->Listen;
  const std::size_t first = listen.find(':');
  if (first == std::string::npos) {
    logger::WriteError(fmt::format("[HSMS] Listen has no port: {}", listen));
    return base::Fail(fmt::format("listen address without port: {}", listen));
  }
  const std::size_t second = listen.find(':', first + 1);
  const std::string_view portText =
      std::string_view(listen).substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  const auto port = base::Atoi(portText);
  if (!port.ok()) {
    logger::WriteError(fmt::format("[HSMS] Listen has a port that is not a number: {}", listen));
    return base::Fail(base::NumErrorMessage("strconv.Atoi", portText, port.err));
  }

  if (gemConfig->Mode != "active") {
    Config config;
    config.Address = listen.substr(0, first);
    config.Port = static_cast<int>(std::clamp<std::int64_t>(port.value, INT_MIN, INT_MAX));
    config.MaxSessions = 1;
    config.LogDir = gemConfig->LogDir;
    config.LogFileExt = gemConfig->LogFileExt;
    config.LogRetentionDay = base::DaysSpan(gemConfig->LogRetentionDay);
    config.LogRotInterval = base::HoursSpan(gemConfig->LogRotationHour);
    auto server = NewPassive(&config, GetHandler, options.passive);
    if (!server) return sideFailed("passive", server.error());
    (*server)->PipeHandler = NewApplicationHook((*server)->Logger(), options.hookTimeout, options.stop);
    (*server)->Logger()->Info("HSMS", {LogField::String("address", (*server)->AddressText()),
                                       LogField::String("mode", "passive")});
    choice.logger = (*server)->Logger();
    choice.app = std::make_shared<PassiveSide>(std::move(*server));
    choice.active = nullptr;
    return base::Ok();
  }

  auto session = NewActive(gemConfig, GetHandler, options.active);
  if (!session) return sideFailed("active", session.error());
  (*session)->PipeHandler = NewApplicationHook((*session)->Logger(), options.hookTimeout, options.stop);
  (*session)->Logger()->Info("HSMS", {LogField::String("address", listen), LogField::String("mode", "active")});
  choice.logger = (*session)->Logger();
  choice.active = *session;
  choice.app = std::make_shared<ActiveSide>(std::move(*session), PortOutOfRange(portText, listen));
  return base::Ok();
}

// First pass: every ".gem" bucket in name order.
base::Status readGemBuckets(const kv::Tx& tx, const GetHandlerFunc& GetHandler, const RunOptions& options,
                            Choice& choice) {
  return tx.ForEach([&](std::string_view name, const kv::Bucket& bucket) -> base::Status {
    if (!name.ends_with(kGem)) return base::Ok();
    const auto text = bucket.Get(name);
    if (!text) return base::Ok();
    return chooseSide(*text, GetHandler, options, choice);
  });
}

void logStatusVariables(const EngineLogger& log, const kv::Bucket& bucket) {
  (void)bucket.ForEach([&](std::string_view key, std::string_view value) {
    const auto entries = ParseValueToSVIDs(value);
    log.Info("SVID", {LogField::String("key", key), LogField::Uint("count", entries.size())});
    for (const ParsedSVID& entry : entries) {
      log.Info("SVID", {LogField::Uint("id", entry.ID), LogField::String("name", entry.Name),
                        LogField::Uint("dataType", entry.DataType), LogField::String("rawType", entry.RawType)});
    }
  });
}

// Second pass: the status-variable lists and the scenarios, every bucket in name order.
base::Status readListsAndScenarios(const kv::Tx& tx, const EngineLogger& log) {
  return tx.ForEach([&](std::string_view name, const kv::Bucket& bucket) -> base::Status {
    if (name.ends_with(kSv)) {
      logStatusVariables(log, bucket);
      return base::Ok();
    }
    if (name.ends_with(kVsml)) {
      const auto text = bucket.Get(name);
      if (!text) return base::Ok();
      auto parsed = vsml::Parsing(std::string(*text));
      if (!parsed.Errors.empty()) {
        for (const base::Error& error : parsed.Errors) log.Error("VSML", {LogField::Error(error)});
        return base::Fail(parsed.Errors.front());
      }
      log.Info("VSML", {LogField::String("key", name)});
      if (auto saved = vsml::SaveScenario(name, std::move(parsed.Items)); !saved) {
        log.Error("VSML", {LogField::Error(saved.error())});
        return saved;
      }
      log.Info("VSML", {LogField::String("key", name)});
    }
    return base::Ok();
  });
}

}  // namespace

std::shared_ptr<Active> SelfActive() { return self_active.load(); }

base::Status Run(const std::string& dbname, GetHandlerFunc GetHandler, RunOptions options) {
  base::Context ctx = options.stop.WithCancel();
  auto store = kv::Open(dbname, 0600);
  if (!store) {
    logger::WriteError(fmt::format("[HSMS] Failed to open db: {}", store.error().Text()));
    ctx.Cancel();
    return base::Fail(std::move(store.error()));
  }

  (void)store->View([&](kv::Tx& tx) -> base::Status {
    Choice choice;
    (void)readGemBuckets(tx, GetHandler, options, choice);
    self_app.store(choice.app);
    self_logger.store(choice.logger);
    self_active.store(choice.active);
    if (!choice.app) return base::Fail("not exists gem object");
    (void)readListsAndScenarios(tx, *choice.logger);
    return base::Ok();
  });
  (void)store->Close();
  if (options.loaded) {
    options.loaded(!self_app.load() ? "none" : self_active.load() ? "active" : "passive");
  }

  std::jthread starter;
  try {
    starter = std::jthread([&ctx, &options] {
      base::SetThreadName("hsms-start");
      base::Guard([&ctx, &options] {
        const auto app = self_app.load();
        if (!app) return;
        if (auto started = app->Start(); !started) {
          if (const auto log = self_logger.load()) log->Error("HSMS", {LogField::Error(started.error())});
          ctx.Cancel();
        } else if (options.started) {
          options.started();
        }
      });
    });
  } catch (...) {
    // A start task that cannot be started (threads ran out) is a side that failed to start; without
    // a side there was nothing to start.
    if (self_app.load()) {
      const base::Error cause(base::CurrentExceptionText());
      if (const auto log = self_logger.load()) log->Error("HSMS", {LogField::Error(cause)});
      ctx.Cancel();
    }
  }

  ctx.Wait();
  if (options.stop.Done()) {
    // The caller ends the run: the side stops before the start task is awaited.
    if (const auto app = self_app.exchange(nullptr)) app->Shutdown();
    self_active.store(nullptr);
    self_logger.store(nullptr);
  }
  if (starter.joinable()) starter.join();
  logger::WriteInfo("[HSMS] Passive server stopped");
  ctx.Cancel();
  return base::Ok();
}

}  // namespace vorn::hsms
