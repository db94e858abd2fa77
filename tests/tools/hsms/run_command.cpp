// vorn-hsms run: the HSMS engine over a pushed repository store, for tests and trials.
//
//   vorn-hsms run --store PD [--play FILE] [--hook-timeout-ms N]
//
// Installs the default responders and runs the engine over the store PD: the side that the stored
// ".gem" file chooses, with the application hook (the pipe "vorn.hsms"), the stored status-variable
// lists and scenarios. It prints "loaded active", "loaded passive" or "loaded none" once the store has
// been read and "started" once the side runs (the equipment listens; the host is online). The engine
// logs go to standard output and to the data folder's logs (the data folder follows HOME).
//
// Without --play it runs until SIGINT or SIGTERM (exit 0) or until the side fails to start (exit 1).
// With --play it plays the scenario FILE on the host side once that is online, prints "error: <text>"
// for each error of the play and then "played" (exit 0) or "play failed" (exit 1); on the equipment
// side it prints "not-active-mode" and exits with 1. A store that cannot be opened exits with 1.

#include "run_command.hpp"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.hpp"
#include "base/parse_number.hpp"
#include "helper/hsms/engine_start.hpp"
#include "helper/hsms/responders/responders.hpp"
#include "helper/hsms/scenario_runner.hpp"
#include "platform/signal_hub.hpp"

namespace vorn::tools {

const char kRunUsage[] = "run --store PD [--play FILE] [--hook-timeout-ms N]";

namespace {

void Say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int Usage() {
  std::fprintf(stderr, "usage: vorn-hsms %s\n", kRunUsage);
  return 2;
}

[[noreturn]] void Exit(int code) {
  std::fflush(stdout);
  std::_Exit(code);
}

}  // namespace

int RunEngine(int argc, char** argv) {
  std::string store;
  std::optional<std::string> play;
  std::optional<std::chrono::milliseconds> hookTimeout;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--store" && i + 1 < argc) {
      store = argv[++i];
    } else if (arg == "--play" && i + 1 < argc) {
      play = argv[++i];
    } else if (arg == "--hook-timeout-ms" && i + 1 < argc) {
      const auto ms = base::ParseUint(argv[++i], 10, 32);
      if (!ms.ok()) return Usage();
      hookTimeout = std::chrono::milliseconds(ms.value);
    } else {
      return Usage();
    }
  }
  if (store.empty()) return Usage();

  platform::SignalHub::Install();
  hsms::InstallDefaultResponders();

  std::mutex mutex;
  std::condition_variable changed;
  std::string side;
  bool started = false;
  bool ended = false;
  base::Context stop;
  base::Context finished;
  base::Status result = base::Ok();

  hsms::RunOptions options;
  options.stop = stop;
  options.hookTimeout = hookTimeout;
  options.loaded = [&](std::string_view chosen) {
    Say("loaded " + std::string(chosen));
    std::lock_guard lock(mutex);
    side = chosen;
    changed.notify_all();
  };
  options.started = [&] {
    Say("started");
    std::lock_guard lock(mutex);
    started = true;
    changed.notify_all();
  };
  std::thread engine([&] {
    result = hsms::Run(store, nullptr, options);
    if (!result) Say("error: " + result.error().Text());
    std::lock_guard lock(mutex);
    ended = true;
    finished.Cancel();
    changed.notify_all();
  });
  auto finish = [&](int code) -> int {
    stop.Cancel();
    engine.join();
    Exit(code);
  };

  if (play) {
    bool isStarted = false, isEnded = false;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return started || ended || (!side.empty() && side != "active"); });
      isStarted = started;
      isEnded = ended;
    }
    if (!isStarted) {
      if (!isEnded) Say("not-active-mode");
      return finish(1);
    }
    const auto session = hsms::SelfActive();
    if (!session) {
      Say("not-active-mode");
      return finish(1);
    }
    const auto errors = hsms::Execute(*session, *play);
    for (const base::Error& error : errors) Say("error: " + error.Text());
    Say(errors.empty() ? "played" : "play failed");
    return finish(errors.empty() ? 0 : 1);
  }

  platform::SignalHub::Instance().WaitForSignal(finished);
  bool endedByItself = false;
  {
    std::lock_guard lock(mutex);
    endedByItself = ended;
  }
  return finish(endedByItself ? 1 : 0);
}

}  // namespace vorn::tools
