/*
 * Prints the console's help: a coloured heading straight to the console, then one padded row per
 * command through the logger.
 */
#include "console.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "base/text.hpp"
#include "helper/logger/logger.hpp"
#include "platform/console.hpp"

namespace vorn {
namespace {

// The size is written out: a further row needs a higher count to compile, while a count too high
// would print blank rows. The rows are separate from the command table, so a new command has to be
// added here as well.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kHelpRows{{
    {"?", "returns the result using a script. ex)vorn ? 1+1"},
    {"version", "current version"},
    {"push", "Push to the specified repository.  push [repository-name]"},
    {"pull", "Pull the specified repository at the current location. pull [repository-name]"},
    {"set", "set <argument> <value>"},
    {"get", "get <argument>"},
    {"run", "[name] Runs the pkg server based on the specified repository."},
    {"ls", "[repo]|[pkg]|[tcp]|[comm] Displays the specified items in a list."},
    {"new", "create new repository. new [repository-name]"},
    {"add", "add a <argument> current project."},
    {"repo", "show up repository <argument>. repo --list"},
    {"ascii", "ASCII table viewer with interactive search"},
    {"secs", "SECS message viewer with interactive search"},
}};

}  // namespace

void PrintVornHelpCommand() {
  platform::PrintColour(platform::Colour::kMagenta, base::PadRight("You can run this command :", 30));
  for (const auto& [word, description] : kHelpRows) {
    // With words under 30 characters, the descriptions line up after 30 columns and one blank.
    std::string row = base::PadRight(word, 30);
    row += ' ';
    row += base::PadRight(description, 50);
    logger::WriteInfo(row);
  }
}

CommandResult HelpCommand(const CommandLine&) {
  PrintVornHelpCommand();
  return Lines{};
}

}  // namespace vorn
