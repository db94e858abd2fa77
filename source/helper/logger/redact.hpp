#pragma once
// Safe forms of outside texts for log lines.
//
// RedactCommandLine: a console command line with its password words cut off. Every place that logs a
// command line it received passes the line through it first. A line is cut right after the user name
// in these forms (command words compared without regard to ASCII case):
//   set password <user> <old> <new>   ->  "set password <user>"
//   login <user> <password>           ->  "login <user>"
//   add user <name> <password> ...    ->  "add user <name>"
//   add --user <name> <password> ...  ->  "add --user <name>"
// An "add" line whose "--user" (or "user") comes later is cut before its fourth word (the command
// word counted: where the positional password stands) or before the flag, whichever is first, so
// neither the positional nor the flag's password remains ("add a b --user x y" -> "add a b"). Other
// lines come back unchanged.
//
// SafeLogText: the text with invalid UTF-8 replaced by U+FFFD, control characters other than line
// feed and tab written as "\xNN" (C1 controls as "\uNNNN"), and a text longer than `maxBytes` cut at
// a character boundary with " …(<n> bytes)" after it. Log lines of outside input reach the console and
// the broadcast clients, where raw control characters would act on the terminal.

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn::logger {

inline constexpr std::size_t kMaxLoggedText = 64 * 1024;

std::string RedactCommandLine(std::string_view line);
std::string SafeLogText(std::string_view text, std::size_t maxBytes = kMaxLoggedText);

}  // namespace vorn::logger
