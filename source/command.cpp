/*
 * Interprets one command line. The lower-cased first word is looked up in the command table, and
 * its entry decides between a local handler and a message sent through the forwarder. A word
 * outside the table may still be a "?" script written without a blank, or a line in one of the
 * notations; what remains is answered as unknown. The forwarder is shared by all callers and
 * guarded by a mutex.
 */
#include "command.hpp"

#include <mutex>
#include <utility>

#include "base/recovery.hpp"
#include "base/text.hpp"
#include "command_table.hpp"
#include "forward.hpp"
#include "helper/logger/redact.hpp"
#include "model/vornerr/vornerr.hpp"
#include "platform/console.hpp"

namespace vorn {
namespace {

std::mutex forwarderMutex;
Forwarder forwarder;  // empty: ForwardCommand

// Returns a copy so that the call itself runs without the lock; a slow forwarder then blocks
// nobody, and one that calls ReplaceForwarder does not deadlock.
Forwarder CurrentForwarder() {
  std::lock_guard lock(forwarderMutex);
  return forwarder;
}

CommandResult Forward(std::string_view key, std::string_view message) {
  Forwarder f = CurrentForwarder();
  auto reply = f ? f(key, message) : ForwardCommand(key, message);
  if (!reply) return base::Fail(std::move(reply.error()));
  return Lines{std::move(*reply)};
}

// The line comes back with its password words cut off: the answer is shown, and logged by the servers
// that pass it on ("login" and "add --user" have no handler yet and end here).
CommandResult Unknown(const std::string& joined) {
  return Lines{"unknown command : " + logger::RedactCommandLine(joined)};
}

// The notation words and endings, in the order they are tried; compared as typed.
struct Notation {
  std::string_view word;
  std::string_view ending;
};
constexpr Notation kNotations[] = {{"vsml", ".vsml"}, {"vcml", ".vcml"}, {"vscl", ".vscl"}};

CommandResult Dispatch(const std::vector<std::string>& words) {
  if (words.empty()) return Lines{};
  const Flags flags = Flags::Parse(words);
  // Holds references to words and flags, so a handler must not keep it beyond its call.
  const CommandLine line{words, flags};
  const std::string& first = words.front();
  const std::string word = base::ToLowerAscii(first);

  if (const CommandEntry* entry = FindCommand(word); entry != nullptr) {
    // Counts every word, flags and their values too: "set x" has 2 where 3 are needed and fails
    // with {3, 2}.
    if (entry->minWords > 0 && words.size() < entry->minWords) {
      return base::Fail(vornerr::ErrArgumentCount{static_cast<std::int64_t>(entry->minWords),
                                                  static_cast<std::int64_t>(words.size())});
    }
    if (entry->runs == Runs::kForwarded) {
      // The key is lower-cased but the default message keeps the typed case: "GET Foo" goes out as
      // key "get" with message "GET Foo".
      return Forward(word, entry->message != nullptr ? entry->message(line) : JoinWords(words));
    }
    if (entry->handler != nullptr) return entry->handler(line);
    return Unknown(JoinWords(words));
  }

  // "?1+1 2" is run again as "?", "1+1", "2". The new first word is in the table, so this happens
  // at most once.
  if (first.size() > 1 && first.front() == '?') {
    std::vector<std::string> again;
    again.reserve(words.size() + 1);
    again.emplace_back("?");
    again.emplace_back(first.substr(1));
    again.insert(again.end(), words.begin() + 1, words.end());
    return InputCommand(again);
  }

  const std::string joined = JoinWords(words);
  const std::string_view ending = LineEnding(joined);
  for (const Notation& n : kNotations) {
    // The ending is that of the whole line: "load a/b.vsml" is sent under "vsml" as "vsml load
    // a/b.vsml". Rows are tried in order, so a line that starts with "vcml" but ends in ".vsml"
    // goes to "vsml".
    if (ending == n.ending || first == n.word) {
      std::string message(n.word);
      message += ' ';
      message += joined;
      return Forward(n.word, message);
    }
  }
  return Unknown(joined);
}

}  // namespace

// Error results pass through unchanged; an exception becomes an empty success, which the caller
// cannot tell from a command without output.
CommandResult InputCommand(const std::vector<std::string>& words) {
  try {
    return Dispatch(words);
  } catch (...) {
    platform::PrintColour(platform::Colour::kGreen, base::CurrentExceptionText());
    return Lines{};
  }
}

std::string JoinWords(const std::vector<std::string>& words) {
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += words[i];
  }
  return joined;
}

// The result is a view into line and must not outlive it. In "a.b/c" the dot belongs to a
// directory, so there is no ending.
std::string_view LineEnding(std::string_view line) {
  const std::size_t dot = line.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::size_t slash = line.rfind('/');
  if (slash != std::string_view::npos && slash > dot) return {};
  return line.substr(dot);
}

Forwarder ReplaceForwarder(Forwarder f) {
  std::lock_guard lock(forwarderMutex);
  return std::exchange(forwarder, std::move(f));
}

}  // namespace vorn
