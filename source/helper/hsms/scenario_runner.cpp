#include "helper/hsms/scenario_runner.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "helper/fileservice/file_ops.hpp"
#include "helper/hsms/defined/message_types.hpp"
#include "helper/hsms/message/data_message.hpp"
#include "helper/hsms/scenario_compare.hpp"
#include "helper/hsms/secsdata/convert.hpp"
#include "helper/hsms/secsdata/sml.hpp"
#include "helper/hsms/vsml/parser_new.hpp"

namespace vorn::hsms {
namespace {

using Clock = std::chrono::steady_clock;
using secsdata::SecsItem;

std::vector<base::Error> Only(base::Error error) {
  std::vector<base::Error> out;
  out.push_back(std::move(error));
  return out;
}

int HeaderNumber(std::int64_t value) { return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX)); }

// Syntax errors: one line for a single error; for more, one line per later error, each carrying the
// first in its message and the later one under its position ("1", "2", ...).
void logSyntaxErrors(const EngineLogger& log, const std::vector<base::Error>& errors) {
  if (errors.size() == 1) {
    log.Error("SEND", {LogField::Error(errors.front())});
    return;
  }
  const std::string message = "SEND " + errors.front().Text();
  for (std::size_t k = 1; k < errors.size(); ++k) {
    const std::string key = std::to_string(k);
    log.Error(message, {LogField::Error(key, errors[k])});
  }
}

enum class Waiter { Reply, Standalone };

// The verdict on one taken message; false when the message was dropped (an item that cannot be
// encoded) and the waiter takes the next one.
bool judge(const EngineLogger& log, Waiter waiter, const SecsItem& expected, const SecsItem& received) {
  auto expectedBytes = secsdata::ConvertToSECS2(expected);
  if (!expectedBytes) {
    log.Error("Failed to convert expected message", {LogField::Error(expectedBytes.error())});
    return false;
  }
  auto receivedBytes = secsdata::ConvertToSECS2(received);
  if (!receivedBytes) {
    log.Error("Failed to convert received message", {LogField::Error(receivedBytes.error())});
    return false;
  }
  const std::string e = secsdata::ConvertToSMLStringCompact(expected);
  const std::string r = secsdata::ConvertToSMLStringCompact(received);
  const std::array fields{LogField::String("EXPECTED", e), LogField::String("RECEIVED", r)};
  if (*expectedBytes == *receivedBytes) {
    log.Write(EngineLevel::Info, "OK", fields);
  } else if (waiter == Waiter::Reply) {
    log.Write(EngineLevel::Error, "FAILED", fields);
  } else {
    log.Write(EngineLevel::Info, "FAILED", fields);
    compareSecsObjects(log, expected, received);
  }
  return true;
}

// The reply waiter: takes messages until one carries the sent system bytes and judges it; the others
// are dropped. False when the wait ended first.
bool awaitReply(Active& session, const std::array<std::uint8_t, 4>& systemBytes, const SecsItem& expected,
                Clock::time_point deadline) {
  const EngineLogger& log = *session.Logger();
  const auto client = session.Client();
  if (!client) {
    std::this_thread::sleep_until(deadline);
    return false;
  }
  for (;;) {
    auto got = client->Recviver.ReceiveUntil(deadline);
    if (got.Closed()) {
      std::this_thread::sleep_until(deadline);
      return false;
    }
    if (!got.Ok()) return false;
    const Message& m = *got.value;
    if (m.SystemBytes != systemBytes) {
      log.Debug("SystemBytes mismatch, continuing to wait for correct message");
      continue;
    }
    if (judge(log, Waiter::Reply, expected, m.Data)) return true;
  }
}

// A message of the equipment that a standalone wait took: a later step that replies to it carries
// its system bytes. `held` is false when there is none.
struct Taken {
  bool held = false;
  std::uint16_t stream = 0;
  std::uint16_t function = 0;
  std::array<std::uint8_t, 4> systemBytes{};
};

// The standalone wait: the next queued message, whatever it is, within the wait; a line "WAITING"
// at every tick. The message judged is kept in `taken`.
base::Status awaitAny(Active& session, const vsml::ScenarioItem& item, const ScenarioTiming& timing,
                      Taken& taken) {
  const EngineLogger& log = *session.Logger();
  const auto client = session.Client();
  if (!client) return base::Fail("client not initialized");
  const std::string expected = secsdata::ConvertToSMLStringCompact(item.Object);
  const std::string stream = std::to_string(item.Stream);
  const std::string function = std::to_string(item.Function);
  const std::array fields{LogField::String("Stream", stream), LogField::String("Function", function),
                          LogField::String("Expected", expected)};
  // The wait ends at its deadline or with the session's scope.
  const base::Context scope = session.Scope().WithCancel();
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + timing.standaloneWait;
  int ticks = 0;
  for (;;) {
    const Clock::time_point nextTick = start + timing.tick * (ticks + 1);
    const Clock::time_point wake = std::min(nextTick, deadline);
    auto got = client->Recviver.Receive(scope.WithDeadline(wake));
    if (got.Ok()) {
      const Message& m = *got.value;
      if (judge(log, Waiter::Standalone, item.Object, m.Data)) {
        taken = Taken{true, m.Stream, m.Function, m.SystemBytes};
        return base::Ok();
      }
      continue;
    }
    if (got.Closed()) scope.WaitUntil(wake);
    if (!scope.Done() && Clock::now() >= nextTick) {
      ++ticks;
      log.Write(EngineLevel::Info, fmt::format("WAITING {}(sec)", ticks), fields);
    }
    if (scope.Done() || Clock::now() >= deadline) {
      log.Write(EngineLevel::Info, fmt::format("TIMEOUT {}(sec)", ticks), fields);
      return base::Fail("timeout waiting for response");
    }
  }
}

}  // namespace

std::vector<base::Error> Execute(Active& session, const std::string& path, const ScenarioTiming& timing) {
  auto text = fileservice::ReadRegularFile(path);
  if (!text) return Only(std::move(text.error()));
  return ExecuteContent(session, *text, timing);
}

std::vector<base::Error> ExecuteContent(Active& session, std::string_view text, const ScenarioTiming& timing) {
  const EngineLogger& log = *session.Logger();
  auto parsed = vsml::Parsing(std::string(text));
  if (!parsed.Errors.empty()) {
    logSyntaxErrors(log, parsed.Errors);
    return std::move(parsed.Errors);
  }
  const std::vector<vsml::ScenarioItem>& items = parsed.Items;
  // The primaries taken by standalone waits and not yet answered, in the order they were taken.
  std::vector<Taken> unanswered;
  std::size_t i = 0;
  while (i < items.size()) {
    const vsml::ScenarioItem& item = items[i];
    const std::int64_t deviceID = std::atomic_ref<std::int64_t>(session.Config()->DeviceID).load();
    const auto sessionID = static_cast<std::uint16_t>(deviceID);
    auto built = item.CreateHSMSMessageWithSession(sessionID, &log);
    if (!built) {
      log.Info("SYNTAX", {LogField::Error(built.error())});
      return Only(std::move(built.error()));
    }
    if (item.Direction == vsml::kToPassive) {
      std::array<std::uint8_t, 4> systemBytes{};
      const auto drawn = built->GetSystemBytes();
      std::copy(drawn.begin(), drawn.end(), systemBytes.begin());
      // The reply to the equipment's primary closes its transaction only with the primary's system
      // bytes (a primary has an odd function, its reply the next one in the same stream). Of several
      // taken primaries it answers the earliest one of its kind.
      const auto answered = std::find_if(unanswered.begin(), unanswered.end(), [&](const Taken& t) {
        return item.Stream == t.stream && item.Function == t.function + 1;
      });
      if (answered != unanswered.end()) {
        systemBytes = answered->systemBytes;
        unanswered.erase(answered);
      }
      auto frame = message::NewMessageWithSystemBytesRawData(sessionID, HeaderNumber(item.Stream),
                                                             HeaderNumber(item.Function), built->Data, systemBytes);
      if (!frame) return Only(std::move(frame.error()));
      const auto stream = static_cast<std::uint8_t>(item.Stream);
      const auto function = static_cast<std::uint8_t>(item.Function);
      log.Info(defined::GetTitle("SEND", stream, function),
               {LogField::String("Data", secsdata::ConvertToSMLStringCompact(item.Object)),
                LogField::Uint("Stream", stream), LogField::Uint("Function", function),
                LogField::Int("DeviceID", deviceID), LogField::String("SystemBytes", SystemBytesKey(systemBytes))});
      if (auto sent = session.SendMessage(*frame); !sent) {
        log.Error("Failed to send message", {LogField::Error(sent.error())});
        return Only(std::move(sent.error()));
      }
      if (i + 1 < items.size() && items[i + 1].Direction == vsml::kToActive) {
        if (!awaitReply(session, systemBytes, items[i + 1].Object, Clock::now() + timing.replyWait)) {
          log.Warn("Timeout waiting for response after TO_PASSIVE message");
        }
        i += 2;
      } else {
        i += 1;
      }
      continue;
    }
    if (item.Direction == vsml::kToActive) {
      Taken taken;
      if (auto got = awaitAny(session, item, timing, taken); !got) return Only(std::move(got.error()));
      if (taken.held && taken.function % 2 == 1) unanswered.push_back(taken);
    }
    i += 1;
  }
  return {};
}

}  // namespace vorn::hsms
