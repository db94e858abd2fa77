// Program entry: one invocation runs one command line of the interpreter and prints its result:
// every line in yellow, an error's text in red. The exit status is 0 in every case.

#include <signal.h>

#include <csignal>
#include <string>
#include <vector>

#include "base/recovery.hpp"
#include "command.hpp"
#include "helper/logger/logger.hpp"
#include "helper/logger/process_log.hpp"
#include "packagemanager/temp_file.hpp"
#include "platform/console.hpp"
#include "platform/signal_hub.hpp"

namespace {

void RunEntry(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  if (words.empty()) {
    (void)vorn::InputCommand({"help"});
    return;
  }
  auto result = vorn::InputCommand(words);
  if (!result) {
    vorn::platform::PrintColour(vorn::platform::Colour::kRed, result.error().Text());
    return;
  }
  for (const std::string& line : *result) vorn::platform::PrintColour(vorn::platform::Colour::kYellow, line);
}

bool IgnoredAtStart(int signo) {
  struct sigaction now {};
  return ::sigaction(signo, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

}  // namespace

int main(int argc, char** argv) {
  // Output whose reader has gone is lost, as any failed print; the command still runs to its end
  // (a push or pull is not cut off halfway) and the exit status stays 0.
  std::signal(SIGPIPE, SIG_IGN);
  // An interrupt or terminate signal still ends the process as by default (or is ignored, when it was
  // ignored at start, as in a job started in the background of a script), but first removes the new
  // files a write under way has not yet renamed over their targets (a pull cut short left them in the
  // project folder for good).
  const bool ignoredInt = IgnoredAtStart(SIGINT);
  const bool ignoredTerm = IgnoredAtStart(SIGTERM);
  vorn::platform::SignalHub::Instance().Subscribe([ignoredInt, ignoredTerm](int signo) {
    if (signo == SIGINT ? ignoredInt : ignoredTerm) return;
    vorn::packagemanager::RemoveLiveTempFiles();
    vorn::platform::SignalHub::EndByDefault(signo);
  });
  // A fault that reaches the entry is written as the four recovery lines; the exit status stays 0.
  vorn::logger::InstallRecoveryHandler();
  vorn::base::Guard([&] {
    vorn::logger::InitProcessLog();
    RunEntry(argc, argv);
  });
  return 0;
}
