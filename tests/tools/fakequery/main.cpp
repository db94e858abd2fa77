// vorn-fake-query: a StreamQuery server for tests.
//
//   vorn-fake-query [--host H] [--port P] [--rules FILE] [--action A] [--reply TEXT] [--reply-key K]
//                   [--beat answer|silent|end|error|undecodable] [--beat-after N] [--log FILE]
//
// Port 0 (the default) picks a free port. Once listening it prints "PORT <n>" on standard output.
// Requests no rule matches get the --action (default "answer") with the --reply text (default "ok").
// Runs until SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "fake_query_service.hpp"

using namespace vorn::fakequery;

namespace {

int Usage(const std::string& why) {
  std::fprintf(stderr, "vorn-fake-query: %s\n", why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 0;
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (i + 1 >= argc) return Usage("missing value after " + std::string(flag));
    std::string value = argv[++i];
    if (flag == "--host") {
      host = value;
    } else if (flag == "--port") {
      port = std::atoi(value.c_str());
    } else if (flag == "--rules") {
      std::ifstream in(value);
      if (!in) return Usage("cannot read " + value);
      std::stringstream text;
      text << in.rdbuf();
      auto rules = ParseRules(text.str());
      if (!rules) return Usage(rules.error().Text());
      options.rules = std::move(*rules);
    } else if (flag == "--action") {
      auto action = ParseAction(value);
      if (!action) return Usage(action.error().Text());
      options.fallback.action = *action;
    } else if (flag == "--reply") {
      options.fallback.reply = value;
    } else if (flag == "--reply-key") {
      options.fallback.replyKey = value;
    } else if (flag == "--beat") {
      auto mode = ParseBeatMode(value);
      if (!mode) return Usage(mode.error().Text());
      options.beat = *mode;
    } else if (flag == "--beat-after") {
      options.beatsBeforeEnd = std::atoi(value.c_str());
    } else if (flag == "--log") {
      options.logPath = value;
    } else {
      return Usage("unknown flag " + std::string(flag));
    }
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  FakeQueryServer server(std::move(options));
  auto selected = server.Start(host, port);
  if (!selected) {
    std::fprintf(stderr, "vorn-fake-query: %s\n", selected.error().Text().c_str());
    return 1;
  }
  std::printf("PORT %d\n", *selected);
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  server.Shutdown();
  return 0;
}
