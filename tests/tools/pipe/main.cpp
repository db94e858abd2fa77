// vorn-pipe: a test tool over the pipe transactions.
//
//   vorn-pipe client    reads one request per line from standard input and answers each with one
//                       line on standard output:
//                         send <name> <payload>            Send
//                         recv <name> <payload>            SendAndRecv
//                         recvt <ms> <name> <payload>      SendAndRecv with a reply time-out
//                       payload: text:<text> | hex:<hex digits> | fill:<n> (bytes i % 251) | empty
//                       answer:  "ok <length> <fnv-1a 64 of the result, 16 hex digits>" or "error <text>"
//   vorn-pipe serve <name>
//                       serves the command pipe <name> until SIGINT or SIGTERM, with a stand-in set
//                       function ("set:" and its words joined by blanks; "fail" fails with "boom",
//                       "throw" throws "kaboom", "password <user> ..." gives "[TRY][SET] <user>") and a stand-in interpreter ("echo" gives its other
//                       words as lines, "fail" fails with "boom", "throw" throws "kaboom", "empty"
//                       gives no lines, "huge" one line of 32 MiB, anything else "ran <first word>"). Exit code 1 when the
//                       server cannot be made.

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"
#include "helper/pipe/client.hpp"
#include "helper/pipe/command_server.hpp"
#include "platform/signal_hub.hpp"

namespace {

using vorn::pipe::Bytes;

std::uint64_t Fnv1a(const Bytes& data) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint8_t b : data) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

bool Payload(const std::string& what, Bytes& out) {
  out.clear();
  if (what == "empty") return true;
  if (what.starts_with("text:")) {
    out.assign(what.begin() + 5, what.end());
    return true;
  }
  if (what.starts_with("fill:")) {
    const std::size_t n = std::stoul(what.substr(5));
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i % 251);
    return true;
  }
  if (what.starts_with("hex:")) {
    const std::string hex = what.substr(4);
    if (hex.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return true;
  }
  return false;
}

void Answer(const vorn::base::Result<Bytes>& result) {
  if (result) {
    std::printf("ok %zu %016llx\n", result->size(), static_cast<unsigned long long>(Fnv1a(*result)));
  } else {
    std::string text = result.error().Text();
    for (char& c : text) {
      if (c == '\n') c = ' ';
    }
    std::printf("error %s\n", text.c_str());
  }
  std::fflush(stdout);
}

int Client() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::vector<std::string> words;
    for (auto w : vorn::base::Fields(line)) words.emplace_back(w);
    if (words.empty()) continue;
    Bytes payload;
    const std::string& op = words[0];
    if ((op == "send" || op == "recv") && words.size() == 3 && Payload(words[2], payload)) {
      Answer(op == "send" ? vorn::pipe::Send(words[1], std::span<const std::uint8_t>(payload))
                          : vorn::pipe::SendAndRecv(words[1], std::span<const std::uint8_t>(payload)));
    } else if (op == "recvt" && words.size() == 4 && Payload(words[3], payload)) {
      Answer(vorn::pipe::SendAndRecv(words[2], std::span<const std::uint8_t>(payload),
                                     std::chrono::milliseconds(std::stol(words[1]))));
    } else {
      std::printf("error bad request\n");
      std::fflush(stdout);
    }
  }
  return 0;
}

vorn::base::Result<std::string> FakeSet(const std::vector<std::string>& words) {
  if (!words.empty() && words[0] == "fail") return vorn::base::Fail("boom");
  if (!words.empty() && words[0] == "throw") throw std::runtime_error("kaboom");
  if (words.size() > 1 && words[0] == "password") return "[TRY][SET] " + words[1];
  return fmt::format("set:{}", fmt::join(words, " "));
}

vorn::base::Result<std::vector<std::string>> FakeInterpreter(const std::vector<std::string>& words) {
  if (words[0] == "echo") return std::vector<std::string>(words.begin() + 1, words.end());
  if (words[0] == "fail") return vorn::base::Fail("boom");
  if (words[0] == "throw") throw std::runtime_error("kaboom");
  if (words[0] == "empty") return std::vector<std::string>();
  if (words[0] == "huge") return std::vector<std::string>{std::string(std::size_t{32} << 20, 'h')};
  return std::vector<std::string>{"ran " + words[0]};
}

}  // namespace

int main(int argc, char** argv) {
  vorn::platform::SignalHub::Install();
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "client" && argc == 2) return Client();
  if (command == "serve" && argc == 3) {
    auto st = vorn::pipe::Run(argv[2], FakeSet, FakeInterpreter);
    if (!st) {
      std::fprintf(stderr, "vorn-pipe: %s\n", st.error().Text().c_str());
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "usage: vorn-pipe client | vorn-pipe serve <name>\n");
  return 2;
}
