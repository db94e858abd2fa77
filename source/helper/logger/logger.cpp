/*
 * Sends each log call to the active logger or, when none is set, to the console in colour. Every
 * write function fetches the active logger once and uses that one result throughout. Without a
 * logger the text is printed and the function returns before any hook runs; with one, the entry is
 * written first and the hooks follow. Errors and warnings have a second hook of their own after
 * echomsg.
 */
#include "helper/logger/logger.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "base/number_text.hpp"
#include "base/recovery.hpp"
#include "platform/console.hpp"

namespace vorn::logger {
namespace {

using platform::Colour;

void Print(Colour colour, std::string_view text) { platform::PrintColour(colour, text); }

void CallHook(const Slot<TextHook>& slot, std::string_view text) {
  // The hook is fetched once, so the one tested is the one called; an unset slot or an empty
  // function is skipped.
  if (auto hook = slot.Get(); hook && *hook) (*hook)(text);
}

}  // namespace

void WriteInfo(std::string_view message) {
  if (message.empty()) return;
  auto current = active.Get();
  if (!current) {
    Print(Colour::kYellow, message);
    return;
  }
  current->Info(message);
  CallHook(echomsg, message);
}

void WriteInfo(std::string_view message, const FieldMap& fields) {
  if (message.empty()) return;
  auto current = active.Get();
  if (!current) {
    Print(Colour::kYellow, message);
    return;
  }
  // Up to eight fields fit in the array on the stack; a ninth moves the whole list to the vector.
  constexpr std::size_t kInline = 8;
  std::array<Field, kInline> local;
  std::vector<Field> heap;
  // The min keeps the span inside the array: with 9 fields it first covers 8, then is replaced by
  // the vector's 9.
  std::span<Field> list(local.data(), std::min(fields.size(), kInline));
  if (fields.size() > kInline) {
    heap.resize(fields.size());
    list = heap;
  }
  std::size_t i = 0;
  // The values are passed as views into the caller's map, which outlives the Info call.
  for (const auto& [key, value] : fields) list[i++] = Field{key, std::string_view(value)};
  current->Info(message, list);
  CallHook(echomsg, message);
}

// Follows the path of WriteInfo but leaves out the echomsg call.
void WriteWithoutEcho(std::string_view message) {
  if (message.empty()) return;
  auto current = active.Get();
  if (!current) {
    Print(Colour::kYellow, message);
    return;
  }
  current->Info(message);
}

namespace detail {

// The console flag matters only while a logger is active; without one the message is printed once
// whatever the flag says.
void WriteErrorEntry(std::string_view message, bool console) {
  if (message.empty()) return;
  auto current = active.Get();
  if (!current) {
    Print(Colour::kBrightRed, message);
    return;
  }
  if (console) Print(Colour::kBrightRed, message);
  current->Error(message);
  // echomsg gets the text with its prefix and no space, as in "[ERROR]disk full", while the error
  // hook below gets the bare message.
  CallHook(echomsg, std::string("[ERROR]").append(message));
  CallHook(FuncAdvanceErrorWrite, message);
}

// Same order of steps as WriteErrorEntry, with the warning hook in place of the error hook.
void WriteWarningEntry(std::string_view message, bool console) {
  if (message.empty()) return;
  auto current = active.Get();
  if (!current) {
    Print(Colour::kRed, message);
    return;
  }
  if (console) Print(Colour::kRed, message);
  current->Warn(message);
  CallHook(echomsg, std::string("[WARNING]").append(message));
  CallHook(FuncAdvanceWarningWrite, message);
}

}  // namespace detail

// Has no check for empty text, so an empty one still makes an entry; the section is passed as the
// entry's message and the text as a field.
void WriteOnly(std::string_view section, std::string_view text) {
  auto current = active.Get();
  if (!current) {
    std::string line;
    // The 3 covers the two brackets and the line feed.
    line.reserve(section.size() + text.size() + 3);
    line.append("[").append(section).append("]").append(text).append("\n");
    Print(Colour::kYellow, line);
    return;
  }
  const Field fields[] = {{"message", text}};
  current->Info(section, fields);
  CallHook(echomsg, text);
}

void WriteRecovery(std::string_view valueText) {
  auto current = active.Get();
  if (!current) {
    Print(Colour::kRed, valueText);
    return;
  }
  const Field fields[] = {{"type", std::string_view("exception")}, {"message", valueText}};
  // Recorded at info level with an empty message; the value travels in the fields.
  current->Info("", fields);
  CallHook(echomsg, valueText);
}

void WriteRecovery(const base::Error& error) { WriteRecovery(error.Text()); }

void InstallRecoveryHandler() {
  // One recovery makes four separate error writes, and no lock spans them, so entries of other
  // threads may fall in between.
  base::SetRecoveryHandler([](std::string_view what, std::string_view file, int line, std::string_view func) {
    WriteError(std::string("err: ").append(what).append("\n"));
    WriteError(std::string("file: ").append(file).append("\n"));
    WriteError("line: " + base::FormatInt(line) + "\n");
    WriteError(std::string("func: ").append(func).append("\n"));
  });
}

}  // namespace vorn::logger
