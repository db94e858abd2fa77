/*
 * Names the stream 9 error messages and passes them to RespondByTable. Each row is LogOnly, even
 * though the function numbers are odd, because these messages report an error and expect no
 * answer.
 */
#include "helper/hsms/stream9/stream9.hpp"

#include <array>

namespace vorn::hsms {
namespace {

constexpr std::array kRows{
    LogOnly(1, "Unknown Device ID"),     LogOnly(3, "Unknown Stream"),      LogOnly(5, "Unknown Function"),
    LogOnly(7, "Illegal Data"),          LogOnly(9, "Transaction Timeout"), LogOnly(11, "Data Too Long"),
    LogOnly(13, "Conversation Timeout"),
};

}  // namespace

const StreamReplies kStream9Replies{9, ErrorTexts::kResponse, kRows};

void HandlerS9(Connection& conn, std::uint16_t sessionID, std::uint8_t function,
               std::span<const std::uint8_t, 4> systemBytes, std::span<const std::uint8_t> secs2Data) {
  RespondByTable(conn, kStream9Replies, sessionID, function, systemBytes, secs2Data);
}

}  // namespace vorn::hsms
