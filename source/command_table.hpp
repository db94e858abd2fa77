#pragma once
// The command words of the interpreter: where each runs, its least word count (the command word
// included) and, for local commands, the function that runs it.

#include <string>
#include <string_view>

#include "command.hpp"

namespace vorn {

using CommandHandler = CommandResult (*)(const CommandLine& line);
// The message of a forwarded command that does not send its joined words.
using MessageBuilder = std::string (*)(const CommandLine& line);

enum class Runs { kLocal, kForwarded };

struct CommandEntry {
  std::string_view word;
  std::size_t minWords = 0;  // 0: no minimum
  Runs runs = Runs::kLocal;
  CommandHandler handler = nullptr;  // local command; none while the command is not available
  MessageBuilder message = nullptr;  // forwarded command; none: the words joined with blanks
};

// The entry of a lower-cased command word; nullptr for a word that is not in the table.
const CommandEntry* FindCommand(std::string_view word);

}  // namespace vorn
