#pragma once
// The fixed table of SECS-II messages (stream/function pairs) that can be built, with the wait bit each
// is sent with and, for a reply, the primary it answers. Every entry is also a named constant (S1F1 ...
// S21F20); lookups go through a direct (stream, function) index.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "helper/hsms/message/definition_list.hpp"

namespace vorn::message {

enum class MessageCategory : std::uint8_t {
  None = 0,
  EquipmentStatus = 1,
  EquipmentControl = 2,
  MaterialStatus = 3,
  MaterialControl = 4,
  ExceptionReporting = 5,
  DataCollection = 6,
  ProcessProgramManagement = 7,
  ControlProgramManagement = 8,
  SystemErrors = 9,
  TerminalServices = 10,
  WaferMapping = 12,
  DataSetManagement = 13,
  ObjectServices = 14,
  RecipeManagement = 15,
  ProcessingManagement = 16,
  ClockManagement = 17,
  DataCollectionManagement = 18,
  InventoryManagement = 19,
  SubstrateTransfer = 20,
  MaterialTransferManagement = 21,
};

struct MessageDefinition {
  std::uint8_t Stream = 0;
  std::uint8_t Function = 0;
  bool WaitBit = false;
  // For a reply: the table's own entry of the primary it answers; nullptr for a primary.
  const MessageDefinition* ReplyTo = nullptr;
  bool IsResponse = false;
  MessageCategory Category = MessageCategory::None;
  std::string_view Description;
};

#define VORN_MESSAGE_PRIMARY(s, f) \
  inline constexpr MessageDefinition S##s##F##f{s, f, true, nullptr, false, MessageCategory::None, {}};
#define VORN_MESSAGE_PRIMARY_NO_WAIT(s, f) \
  inline constexpr MessageDefinition S##s##F##f{s, f, false, nullptr, false, MessageCategory::None, {}};
#define VORN_MESSAGE_REPLY(s, f, p) \
  inline constexpr MessageDefinition S##s##F##f{s, f, false, &S##s##F##p, true, MessageCategory::None, {}};
VORN_MESSAGE_DEFINITIONS(VORN_MESSAGE_PRIMARY, VORN_MESSAGE_PRIMARY_NO_WAIT, VORN_MESSAGE_REPLY)
#undef VORN_MESSAGE_PRIMARY
#undef VORN_MESSAGE_PRIMARY_NO_WAIT
#undef VORN_MESSAGE_REPLY

// The entry of (stream, function) as a copy owned by the caller; std::nullopt when the table has none.
std::optional<MessageDefinition> FindMessageDefinition(std::uint8_t stream, std::uint8_t function);

// Every entry in table order.
std::span<const MessageDefinition* const> MessageDefinitions();

}  // namespace vorn::message
