#include "helper/logger/logger.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vorn::logger {
namespace {

constexpr int kYellow = 33;
constexpr int kRed = 31;
constexpr int kBrightRed = 91;

// Prints the text verbatim, followed by a line feed unless it already ends with one.
void Print(int colour, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 16);
  const bool tty = ::isatty(STDOUT_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr;
  if (tty) {
    line += "\x1b[";
    line += std::to_string(colour);
    line += 'm';
  }
  line += text;
  if (tty) line += "\x1b[0m";
  if (text.empty() || text.back() != '\n') line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void CallHook(const Slot<TextHook>& slot, std::string_view text) {
  if (auto hook = slot.Get(); hook && *hook) (*hook)(text);
}

}  // namespace

void WriteInfo(std::string_view message) {
  if (message.empty()) return;
  auto current = active.Get();
  if (!current) {
    Print(kYellow, message);
    return;
  }
  current->Info(message);
  CallHook(echomsg, message);
}

void WriteInfo(std::string_view message, const FieldMap& fields) {
  if (message.empty()) return;
  auto current = active.Get();
  if (!current) {
    Print(kYellow, message);
    return;
  }
  std::vector<Field> list;
  list.reserve(fields.size());
  for (const auto& [key, value] : fields) list.push_back(Field{key, std::string_view(value)});
  current->Info(message, list);
  CallHook(echomsg, message);
}

void WriteWithoutEcho(std::string_view message) {
  if (message.empty()) return;
  auto current = active.Get();
  if (!current) {
    Print(kYellow, message);
    return;
  }
  current->Info(message);
}

namespace detail {

void WriteErrorEntry(std::string_view message, bool console) {
  if (message.empty()) return;
  auto current = active.Get();
  if (!current) {
    Print(kBrightRed, message);
    return;
  }
  if (console) Print(kBrightRed, message);
  current->Error(message);
  CallHook(echomsg, std::string("[ERROR]").append(message));
  CallHook(FuncAdvanceErrorWrite, message);
}

void WriteWarningEntry(std::string_view message, bool console) {
  if (message.empty()) return;
  auto current = active.Get();
  if (!current) {
    Print(kRed, message);
    return;
  }
  if (console) Print(kRed, message);
  current->Warn(message);
  CallHook(echomsg, std::string("[WARNING]").append(message));
  CallHook(FuncAdvanceWarningWrite, message);
}

}  // namespace detail

void WriteOnly(std::string_view section, std::string_view text) {
  auto current = active.Get();
  if (!current) {
    std::string line;
    line.reserve(section.size() + text.size() + 3);
    line.append("[").append(section).append("]").append(text).append("\n");
    Print(kYellow, line);
    return;
  }
  const Field fields[] = {{"message", text}};
  current->Info(section, fields);
  CallHook(echomsg, text);
}

void WriteRecovery(std::string_view valueText) {
  auto current = active.Get();
  if (!current) {
    Print(kRed, valueText);
    return;
  }
  const Field fields[] = {{"type", std::string_view("exception")}, {"message", valueText}};
  current->Info("", fields);
  CallHook(echomsg, valueText);
}

void WriteRecovery(const base::Error& error) { WriteRecovery(error.Text()); }

void ClearOldLogs(const std::string&, int) {}
void StartAutoCleanupLogs(const std::string&, int) {}

}  // namespace vorn::logger
