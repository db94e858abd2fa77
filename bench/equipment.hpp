#pragma once
// The equipment side as the HSMS benchmarks run it: a passive server on 127.0.0.1 with the default
// responders, its engine log written to a file of a fresh folder that goes away with it.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "helper/hsms/engine_log.hpp"
#include "helper/hsms/passive_server.hpp"
#include "helper/hsms/responders/responders.hpp"

namespace vorn::bench {

// A folder "vorn-bench-<name>-<pid>" in the temporary directory, made if missing.
inline std::filesystem::path LogFolder(const std::string& name) {
  auto folder = std::filesystem::temp_directory_path() / ("vorn-bench-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  return folder;
}

// An engine log that writes to a file in `folder` only.
inline std::shared_ptr<const hsms::EngineLogger> FileLog(const std::filesystem::path& folder) {
  hsms::EngineLogOptions log;
  log.folder = folder.string();
  log.console = false;
  auto logger = hsms::EngineLogger::Open(log);
  if (!logger) std::abort();
  return std::move(*logger);
}

// The started equipment side, its log in LogFolder(`name`); `maxSessions` as in its configuration.
class Equipment {
 public:
  explicit Equipment(const std::string& name, int maxSessions = 0) : folder_(LogFolder(name)) {
    hsms::InstallDefaultResponders();
    hsms::PassiveOptions options;
    options.logger = FileLog(folder_);
    hsms::Config config;
    config.Address = "127.0.0.1";
    config.MaxSessions = maxSessions;
    auto server = hsms::NewPassive(&config, nullptr, options);
    if (!server) std::abort();
    server_ = std::move(*server);
    if (!server_->Start()) std::abort();
  }
  ~Equipment() {
    server_.reset();
    std::filesystem::remove_all(folder_);
  }
  int Port() const { return server_->ListenPort(); }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<hsms::Pasive> server_;
};

}  // namespace vorn::bench
