#pragma once
// The heartbeat towards the package host service: one long-lived BeatStream stream on which the key
// "vorn" and the current time go out once a second. The process ends when the stream fails.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace vorn::grpcclient {

inline constexpr std::chrono::seconds kBeatInterval{1};
inline constexpr std::string_view kBeatKey = "vorn";
// Receive errors in a row that the heartbeat still lets pass; the next one ends the process.
inline constexpr int kBeatErrorsTolerated = 3;

// Ends the process with the status. The default flushes standard output and error and exits at once,
// running no clean-up. Tests install their own; when it returns, BeatOn returns.
using ExitAction = std::function<void(int status)>;
// Replaces the action (an empty function restores the default). Safe while heartbeats run.
void SetExitAction(ExitAction action);

// Blocks the caller for the life of the heartbeat. Returns when the connection or the stream cannot
// be made, or when the server ends the stream with success ("closed server"); the 4th receive error
// in a row logs "Error receiving response: %v" and "[EXECUTE] os exit" and ends the process with
// status 0. A server that never answers keeps it waiting: there is no receive deadline.
void BeatOn(std::string_view endpoint);

// The receive side of the heartbeat with its counting rule, given the stream's receive operation.
enum class BeatReceipt { kResponse, kEnd, kError };
struct BeatReceived {
  BeatReceipt kind = BeatReceipt::kResponse;
  std::string error;  // for kError
};
enum class BeatEnd { kClosed, kExited };
// Receives until the stream ends (logs "closed server") or the error count passes the tolerated
// number (logs both exit lines and runs the exit action). A response resets the count.
BeatEnd ReceiveBeats(const std::function<BeatReceived()>& receive);

}  // namespace vorn::grpcclient
