#pragma once
// Names of the HSMS message types and the titles of the SECS-II messages (SxFy) used in log lines.

#include <map>
#include <string>
#include <string_view>

namespace vorn::defined {

inline constexpr int UndefiniedMsgType = -1;
inline constexpr int DataMsgType = 0;
inline constexpr int SelectReqType = 1;
inline constexpr int SelectRspType = 2;
inline constexpr int DeselectReqType = 3;
inline constexpr int DeselectRspType = 4;
inline constexpr int LinkTestReqType = 5;
inline constexpr int LinkTestRspType = 6;
inline constexpr int RejectReqType = 7;
inline constexpr int SeparateReqType = 9;

// Message type -> name ("data.msg", "select.req", ..., "undefined" for -1).
extern const std::map<int, std::string_view> HsmsMsgTypeMap;

// Stream -> function -> title ("Are You There Request"); streams 1 to 10 and 12 to 21.
extern const std::map<int, std::map<int, std::string_view>> SecsMsgTypeMap;

// "<title> (<message title>)" when the map holds a title for the stream and function, else `title`.
std::string GetTitle(std::string_view title, int stream, int function);

}  // namespace vorn::defined
