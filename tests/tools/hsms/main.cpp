// vorn-hsms: the equipment side of the HSMS link with the default responders, for tests and load runs.
// "vorn-hsms active ..." is the host side (active_command.cpp), "vorn-hsms run ..." the engine over a
// repository store (run_command.cpp).
//
//   vorn-hsms passive [--address HOST] [--port PORT] [--no-hook] [--hook-timeout-ms N] [--quiet]
//
// Listens on HOST:PORT (127.0.0.1:6000 by default; port 0 takes a free port) and serves every host
// until SIGINT or SIGTERM. Once listening it prints "listening on HOST:PORT" with the bound port. The
// engine log goes to the data folder's logs/hsms (the data folder follows HOME). The application hook
// (the pipe "vorn.hsms") is installed unless --no-hook is given; its reply time-out is T3TIMEOUT unless
// --hook-timeout-ms sets another; --quiet keeps the engine log off standard output.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "active_command.hpp"
#include "run_command.hpp"
#include "base/context.hpp"
#include "base/parse_number.hpp"
#include "helper/app/app.hpp"
#include "helper/hsms/app_hook.hpp"
#include "helper/hsms/passive_server.hpp"
#include "helper/hsms/responders/responders.hpp"
#include "platform/signal_hub.hpp"

namespace {

// The three forms: a wrong word, or none, shows them all.
int Usage() {
  std::fprintf(stderr,
               "usage: vorn-hsms passive [--address HOST] [--port PORT] [--no-hook] [--hook-timeout-ms N] "
               "[--quiet]\n"
               "       vorn-hsms %s\n"
               "       vorn-hsms %s\n",
               vorn::tools::kActiveUsage, vorn::tools::kRunUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vorn;
  if (argc >= 2 && std::string_view(argv[1]) == "active") return vorn::tools::RunActive(argc, argv);
  if (argc >= 2 && std::string_view(argv[1]) == "run") return vorn::tools::RunEngine(argc, argv);
  if (argc < 2 || std::string_view(argv[1]) != "passive") return Usage();

  hsms::Config config;
  config.Address = "127.0.0.1";
  config.Port = 6000;
  config.MaxSessions = 1;
  config.LogRotInterval = std::chrono::hours(1);
  bool hook = true;
  bool quiet = false;
  std::optional<std::chrono::milliseconds> hookTimeout;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--address" && i + 1 < argc) {
      config.Address = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      const auto port = base::ParseUint(argv[++i], 10, 16);
      if (!port.ok()) return Usage();
      config.Port = static_cast<int>(port.value);
    } else if (arg == "--no-hook") {
      hook = false;
    } else if (arg == "--hook-timeout-ms" && i + 1 < argc) {
      const auto ms = base::ParseUint(argv[++i], 10, 32);
      if (!ms.ok()) return Usage();
      hookTimeout = std::chrono::milliseconds(ms.value);
    } else if (arg == "--quiet") {
      quiet = true;
    } else {
      return Usage();
    }
  }

  platform::SignalHub::Install();

  hsms::PassiveOptions options;
  if (quiet) {
    hsms::EngineLogOptions log;
    log.folder = app::GetLogsPath("hsms");
    log.rotationInterval = config.LogRotInterval;
    log.console = false;
    auto logger = hsms::EngineLogger::Open(std::move(log));
    if (!logger) {
      std::fprintf(stderr, "vorn-hsms: %s\n", logger.error().Text().c_str());
      return 1;
    }
    options.logger = std::move(*logger);
  }
  auto server = hsms::NewPassive(&config, nullptr, std::move(options));
  if (!server) {
    std::fprintf(stderr, "vorn-hsms: %s\n", server.error().Text().c_str());
    return 1;
  }
  hsms::InstallDefaultResponders();
  // A transaction with the application under way when the signal comes ends with the server.
  base::Context stopping;
  if (hook) (*server)->PipeHandler = hsms::NewApplicationHook((*server)->Logger(), hookTimeout, stopping);
  if (auto started = (*server)->Start(); !started) {
    std::fprintf(stderr, "vorn-hsms: %s\n", started.error().Text().c_str());
    return 1;
  }
  std::printf("listening on %s:%d\n", config.Address.c_str(), (*server)->ListenPort());
  std::fflush(stdout);

  platform::SignalHub::Instance().WaitForSignal(base::Context());
  stopping.Cancel();
  (void)(*server)->Stop();
  (*server)->Close();
  return 0;
}
