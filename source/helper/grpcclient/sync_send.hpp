#pragma once
// One request to a StreamQuery server over a connection of its own, with a 3-second deadline.

#include <chrono>
#include <string_view>

#include "base/error.hpp"
#include "base/value.hpp"
#include "helper/grpcclient/kv_pair_message.hpp"

namespace vorn::grpcclient {

inline constexpr std::chrono::seconds kSyncSendDeadline{3};
// The value of the result record of a failed request.
inline constexpr std::string_view kSendFailed = "send-failed";

// The reply record, and beside it the error. On every error the record holds the request key and
// the value "send-failed".
struct SyncSendResult {
  KvPairMessage reply;
  base::Status status;

  bool ok() const { return status.has_value(); }
};

// Dials the endpoint, opens a SendStream stream, sends one request {key, text} and reads one answer.
// The message is a text (sent as it is), a list of texts (its first element is sent) or a map of texts
// (sent as its compact JSON object, keys in byte order); anything else fails with
// "unsupported message". Errors: "the vorn-api-server not running (%s)" when the stream cannot be
// opened, "failed to send message: %v", "failed to receive response: %v". The connection is closed
// on return. Safe to call from any number of threads at once.
SyncSendResult SyncSend(std::string_view endpoint, std::string_view key, const base::Value& message);

}  // namespace vorn::grpcclient
