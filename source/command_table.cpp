/*
 * Holds the fixed table of command words and finds an entry by its word. The interpreter reads
 * from the entry how many words the line needs, where the command runs, and which handler or
 * message builder to call.
 */
#include "command_table.hpp"

#include <array>

#include "base/time_text.hpp"
#include "console.hpp"
#include "package_commands.hpp"
#include "pull_command.hpp"
#include "repository_commands.hpp"
#include "small_commands.hpp"

namespace vorn {
namespace {

// "latency" sends only its word and the current time.
std::string LatencyMessage(const CommandLine&) { return "latency " + base::FormatRFC3339(base::Now()); }

// Short names keep the rows below on one line each.
constexpr Runs L = Runs::kLocal;
constexpr Runs F = Runs::kForwarded;

// Fields are positional: word, least word count, place, handler, message builder. A local row
// without a handler is still checked for its word count before it is answered as unknown, and a
// forwarded row needs nullptr in the handler's place to reach its builder.
constexpr std::array kCommands{
    CommandEntry{"?", 0, L},
    CommandEntry{"ls", 2, L},
    CommandEntry{"new", 2, L, NewCommand},
    CommandEntry{"run", 0, L},
    CommandEntry{"set", 3, F},
    CommandEntry{"add", 0, L},
    CommandEntry{"env", 0, L, EnvCommand},
    CommandEntry{"get", 2, F},
    CommandEntry{"push", 0, L, PushCommand},
    CommandEntry{"repo", 2, L},
    CommandEntry{"save", 2, L, SaveCommand},
    CommandEntry{"date", 0, F},
    CommandEntry{"list", 2, F},
    CommandEntry{"pack", 3, L},
    CommandEntry{"pull", 0, L, PullCommand},
    CommandEntry{"secs", 0, L},
    CommandEntry{"flow", 0, F},
    CommandEntry{"help", 0, L, HelpCommand},
    CommandEntry{"sleep", 0, L, SleepCommand},
    CommandEntry{"stack", 2, F},
    CommandEntry{"login", 3, L},
    CommandEntry{"queue", 2, F},
    CommandEntry{"ascii", 0, L},
    CommandEntry{"build", 3, L},
    CommandEntry{"clear", 0, L},
    CommandEntry{"debug", 0, L},
    CommandEntry{"cancel", 3, L},
    CommandEntry{"status", 0, F},
    CommandEntry{"uptime", 0, F},
    CommandEntry{"storage", 2, F},
    CommandEntry{"version", 0, L, VersionCommand},
    CommandEntry{"latency", 0, F, nullptr, LatencyMessage},
    CommandEntry{"request", 0, F},
    CommandEntry{"shutdown", 2, F},
    CommandEntry{"terminal", 0, L},
};

}  // namespace

// Compares exactly, so the caller lower-cases first. The pointer leads into the constant table and
// stays valid for the whole run.
const CommandEntry* FindCommand(std::string_view word) {
  for (const CommandEntry& e : kCommands) {
    if (e.word == word) return &e;
  }
  return nullptr;
}

}  // namespace vorn
