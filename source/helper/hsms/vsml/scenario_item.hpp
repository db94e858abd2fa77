#pragma once
// One message of a scenario: header numbers, wait mark, direction and body.

#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "helper/hsms/message/builder.hpp"
#include "helper/hsms/secsdata/item.hpp"

namespace vorn::hsms {
class EngineLogger;
}

namespace vorn::vsml {

// Directions of a message: sent by the host to the equipment, and by the equipment to the host.
inline constexpr std::string_view kToPassive = "TO_PASSIVE";
inline constexpr std::string_view kToActive = "TO_ACTIVE";

struct ScenarioItem {
  std::int64_t Stream = 0;    // only the low 8 bits reach the message header
  std::int64_t Function = 0;  // low 8 bits used
  bool WaitBit = false;
  std::string Direction;      // kToPassive, kToActive or empty
  secsdata::SecsItem Object;  // the body; null when the message has none

  // An HSMS data message of this item: the session ID, stream (with the wait bit) and function, new
  // system bytes from the process-wide counter, and the encoded body. The logger is not used and may
  // be null. Errors: "object is nil, cannot create message" without a body, "failed to serialize
  // object to SECS-II: <encoder error>".
  base::Result<message::HsmsMessage> CreateHSMSMessageWithSession(std::uint16_t sessionID,
                                                                  const hsms::EngineLogger* logger = nullptr) const;
};

}  // namespace vorn::vsml
