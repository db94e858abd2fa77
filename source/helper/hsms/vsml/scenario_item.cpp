/*
 * Turns one scenario item into an HSMS message: the body is encoded first, and only a successful
 * encoding reaches the message builder.
 */
#include "helper/hsms/vsml/scenario_item.hpp"

#include <utility>

#include "helper/hsms/secsdata/convert.hpp"

namespace vorn::vsml {

base::Result<message::HsmsMessage> ScenarioItem::CreateHSMSMessageWithSession(
    std::uint16_t sessionID, const hsms::EngineLogger* /*logger*/) const {
  if (!Object) return base::Fail("object is nil, cannot create message");
  auto body = secsdata::ConvertToSECS2(Object);
  if (!body) return base::Fail(body.error().Wrap("failed to serialize object to SECS-II"));
  // The masks wrap large numbers instead of rejecting them: stream 257 goes out as 1.
  return message::NewMessageBuilder()
      .WithSessionID(sessionID)
      .WithStreamFunction(static_cast<std::uint8_t>(Stream & 0xFF), static_cast<std::uint8_t>(Function & 0xFF),
                          WaitBit)
      .WithData(std::move(*body))
      .BuildHsmsMessage();
}

}  // namespace vorn::vsml
