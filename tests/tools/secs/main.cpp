// vorn-secs: encodes and inspects SECS-II bytes for tests and scripts.
//   vorn-secs <command> [arguments]      vorn-secs --help      vorn-secs <command> --help

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "command.hpp"

namespace vorn::tools::secs {

namespace {

// The map is created on first use, so registrations in other files can fill it during static
// initialisation in whatever order those files run. Its key order also makes the help list
// commands by name.
std::map<std::string_view, const Command*>& Registry() {
  static std::map<std::string_view, const Command*> registry;
  return registry;
}

void PrintHelp() {
  std::printf("usage: vorn-secs <command> [arguments]\n\ncommands:\n");
  // A string_view need not end in a NUL, so each length is passed as the precision, which printf
  // takes as an int.
  for (const Command* c : Commands()) std::printf("  %-10.*s %.*s\n", static_cast<int>(c->name.size()), c->name.data(),
                                                  static_cast<int>(c->summary.size()), c->summary.data());
  for (const Command* c : Commands()) std::printf("\n%.*s", static_cast<int>(c->usage.size()), c->usage.data());
}

}  // namespace

// Keeps a pointer and a view of the name, so the command must live as long as the program. A
// second command of the same name replaces the first.
Registration::Registration(const Command& command) { Registry()[command.name] = &command; }

std::vector<const Command*> Commands() {
  std::vector<const Command*> out;
  for (const auto& [name, c] : Registry()) out.push_back(c);
  return out;
}

std::string HexLine(std::span<const unsigned char> bytes) {
  std::string out;
  // Two digits and a blank per byte, one character more than a non-empty line needs.
  out.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out.push_back(' ');
    out += base::Hex2(bytes[i]);
  }
  return out;
}

// Hands the code back so that a sub-command can report and end in one return. Unlike base::Fail,
// it prints and makes no error result.
int Fail(const base::Error& e, int code) {
  std::fprintf(stderr, "%s\n", e.Text().c_str());
  return code;
}

}  // namespace vorn::tools::secs

int main(int argc, char** argv) {
  using namespace vorn::tools::secs;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintHelp();
    // The same help text ends with 0 when asked for and with 2 when no command was given.
    return args.empty() ? 2 : 0;
  }
  const auto commands = Commands();
  const auto it = std::find_if(commands.begin(), commands.end(), [&](const Command* c) { return c->name == args[0]; });
  if (it == commands.end()) {
    std::fprintf(stderr, "vorn-secs: unknown command \"%.*s\" (see --help)\n", static_cast<int>(args[0].size()),
                 args[0].data());
    return 2;
  }
  // args is not empty here, so the size cannot wrap; a command alone gets an empty span.
  const std::span<const std::string_view> rest(args.data() + 1, args.size() - 1);
  // Checked before the command runs, so a sub-command never sees --help or -h as its first word.
  if (!rest.empty() && (rest[0] == "--help" || rest[0] == "-h")) {
    std::printf("%.*s", static_cast<int>((*it)->usage.size()), (*it)->usage.data());
    return 0;
  }
  return (*it)->run(rest);
}
