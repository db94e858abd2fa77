/*
 * Turns a call's status into error text by looking its numeric code up in a name table, with a
 * separate wording for a receive that ended in success.
 */
#include "helper/grpcclient/status_text.hpp"

#include <array>
#include <string_view>

namespace vorn::grpcclient {
namespace {

// The position in the table is the numeric status code, so the order must stay: code 4 gives
// DEADLINE_EXCEEDED and code 14 gives UNAVAILABLE.
constexpr std::array<std::string_view, 17> kCodeNames = {
    "OK",        "CANCELLED",         "UNKNOWN",        "INVALID_ARGUMENT", "DEADLINE_EXCEEDED",
    "NOT_FOUND", "ALREADY_EXISTS",    "PERMISSION_DENIED", "RESOURCE_EXHAUSTED",
    "FAILED_PRECONDITION", "ABORTED", "OUT_OF_RANGE",   "UNIMPLEMENTED",    "INTERNAL",
    "UNAVAILABLE", "DATA_LOSS",       "UNAUTHENTICATED",
};

}  // namespace

std::string StatusText(const grpc::Status& status) {
  const auto code = static_cast<std::size_t>(status.error_code());
  // A code beyond the table, such as 17, becomes "CODE 17".
  std::string text = code < kCodeNames.size() ? std::string(kCodeNames[code]) : "CODE " + std::to_string(code);
  if (!status.error_message().empty()) text.append(": ").append(status.error_message());
  return text;
}

std::string ReceiveFailureText(const grpc::Status& status) {
  return status.ok() ? std::string("end of stream") : StatusText(status);
}

}  // namespace vorn::grpcclient
