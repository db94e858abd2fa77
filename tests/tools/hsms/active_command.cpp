// vorn-hsms active: the host side of the HSMS link, for tests and load runs.
//
//   vorn-hsms active --gem FILE [--quiet]
//
// Reads the GEM configuration FILE (".gem" lines), starts the host session (connect, select, S1F13
// with the configured retries) and prints "online" once it is established; a failed start prints
// "error: <text>" and exits with 1. The session then keeps the link alive and reconnects by itself.
// Each line on standard input is one command, answered by one line:
//
//   send S F [ITEM]   S<S>F<F> with the item JSON body ITEM (none: no body), waiting for the reply:
//                     "reply S<s>F<f> <SML of the reply body>" or "error: <text>"
//   post S F [ITEM]   the same without waiting: "sent" or "error: <text>"
//   linktest          "linktest ok" or "error: <text>"
//   status            "status connected=<0|1> selected=<0|1> online=<0|1>"
//   quit              stops the session and exits (also at the end of input, SIGINT and SIGTERM)
//
// Unsolicited data messages of the equipment are printed as "queued S<s>F<f> <SML>". The host-side
// log goes where LogDir says (the data folder follows HOME); --quiet keeps it off standard output.

#include "active_command.hpp"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.hpp"
#include "base/parse_number.hpp"
#include "base/text.hpp"
#include "helper/hsms/active_session.hpp"
#include "helper/hsms/defined/gem_config.hpp"
#include "helper/hsms/message/frame.hpp"
#include "helper/hsms/secsdata/convert.hpp"
#include "helper/hsms/secsdata/decoder.hpp"
#include "helper/hsms/secsdata/item_json.hpp"
#include "helper/hsms/secsdata/sml.hpp"
#include "platform/signal_hub.hpp"

namespace vorn::tools {

const char kActiveUsage[] = "active --gem FILE [--quiet]";

namespace {

std::mutex outputMutex;

void Say(const std::string& line) {
  std::lock_guard lock(outputMutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int Usage() {
  std::fprintf(stderr, "usage: vorn-hsms %s\n", kActiveUsage);
  return 2;
}

std::string BodyText(std::span<const std::uint8_t> message) {
  auto item = secsdata::ParseFromSECS2(message::MessageBody(message));
  if (!item) return "<undecodable: " + item.error().Text() + ">";
  return secsdata::ConvertToSMLStringCompact(*item);
}

// "S F [ITEM]" after the command word.
std::string SendCommand(hsms::Active& session, std::string_view rest, bool wait) {
  const auto words = base::Fields(rest);
  if (words.size() < 2) return "error: expected stream and function";
  const auto stream = base::ParseUint(words[0], 10, 8);
  const auto function = base::ParseUint(words[1], 10, 8);
  if (!stream.ok() || !function.ok()) return "error: bad stream or function";
  secsdata::PlainValue value;
  // The item starts after the function word itself (the stream word may hold the same text).
  const std::size_t at = static_cast<std::size_t>(words[1].data() - rest.data()) + words[1].size();
  const std::string_view json = base::TrimSpace(rest.substr(at));
  if (!json.empty()) {
    auto item = secsdata::ConvertFromJSONString(json);
    if (!item) return "error: " + item.error().Text();
    value = secsdata::ConvertToInterface(*item);
  }
  auto reply = session.SendSECSMessage(static_cast<std::uint8_t>(stream.value), static_cast<std::uint8_t>(function.value),
                                       value, wait);
  if (!reply) return "error: " + reply.error().Text();
  if (!wait) return "sent";
  if (reply->size() < message::kHeaderSize) return "error: short reply";
  return "reply S" + std::to_string((*reply)[2] & 0x7F) + "F" + std::to_string((*reply)[3]) + " " + BodyText(*reply);
}

std::string Command(hsms::Active& session, std::string_view line) {
  line = base::TrimSpace(line);
  const std::size_t space = line.find(' ');
  const std::string_view word = line.substr(0, space);
  const std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  if (word == "send" || word == "post") return SendCommand(session, rest, word == "send");
  if (word == "linktest") {
    auto sent = session.SendLinktest();
    return sent ? "linktest ok" : "error: " + sent.error().Text();
  }
  if (word == "status") {
    auto [connected, selected, online] = session.GetConnectionStatus();
    return "status connected=" + std::to_string(connected) + " selected=" + std::to_string(selected) +
           " online=" + std::to_string(online);
  }
  return "error: unknown command";
}

}  // namespace

int RunActive(int argc, char** argv) {
  std::string gemPath;
  bool quiet = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--gem" && i + 1 < argc) {
      gemPath = argv[++i];
    } else if (arg == "--quiet") {
      quiet = true;
    } else {
      return Usage();
    }
  }
  if (gemPath.empty()) return Usage();
  std::ifstream in(gemPath, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vorn-hsms: cannot read %s\n", gemPath.c_str());
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto config = std::make_shared<defined::GemConfig>();
  defined::Load(text, *config);

  platform::SignalHub::Install();

  hsms::ActiveOptions options;
  options.console = !quiet;
  auto made = hsms::NewActive(config, nullptr, options);
  if (!made) {
    Say("error: " + made.error().Text());
    return 1;
  }
  std::shared_ptr<hsms::Active> session = std::move(*made);
  if (auto started = session->Start(); !started) {
    Say("error: " + started.error().Text());
    return 1;
  }
  base::Context done;
  std::jthread queue([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      auto client = session->Client();
      if (!client) break;
      auto got = client->Recviver.ReceiveFor(std::chrono::milliseconds(100));
      if (!got.Ok()) continue;
      const hsms::Message& m = *got.value;
      Say("queued S" + std::to_string(m.Stream) + "F" + std::to_string(m.Function) + " " +
          secsdata::ConvertToSMLStringCompact(m.Data));
    }
  });
  std::thread commands([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (base::TrimSpace(line) == "quit") break;
      if (base::TrimSpace(line).empty()) continue;
      Say(Command(*session, line));
    }
    done.Cancel();
  });
  // Said once the tool's own threads run: a test may take the room for threads away as soon as it
  // reads this line.
  Say("online");
  platform::SignalHub::Instance().WaitForSignal(done);
  (void)session->Stop();
  queue.request_stop();
  queue.join();
  // The command reader may still wait for input; the process ends without it.
  commands.detach();
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace vorn::tools
