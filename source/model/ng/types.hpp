#pragma once
// Fault categories and codes.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace vorn::ng {

// The kind of a fault; every category in use begins with "NG_".
using CATEGORY = std::string;
// The fault code.
using NGTYPE = std::uint16_t;

inline constexpr std::string_view NG_PACKAGE = "NG_PACKAGE";
inline constexpr std::string_view NG_PACKAGES_MESSAGE = "NG_PACKAGES_MESSAGE";
inline constexpr std::string_view NG_SERVER = "NG_SERVER";
inline constexpr std::string_view NG_OBSERVER = "NG_OBSERVER";
inline constexpr std::string_view NG_DATASTRUCTURE = "NG_DATASTRUCTURE";
inline constexpr std::string_view NG_MSG_COLLECTOR = "NG_MSG_COLLECTOR";
inline constexpr std::string_view NG_MSG_POINT_ENUM = "NG_MSG_POINT_ENUM";
inline constexpr std::string_view NG_MSG_POINT_BACKUP = "NG_MSG_POINT_BACKUP";
inline constexpr std::string_view NG_MSG_POINT_PACKAGES = "NG_MSG_POINT_PACKAGES";
inline constexpr std::string_view NG_MEMEORY = "NG_MEMEORY";

inline constexpr NGTYPE NG_TYPE_UNKNOWN = 1000;
inline constexpr NGTYPE NG_TYPE_NOT_EXIST = 1001;
inline constexpr NGTYPE NG_TYPE_MISSMATCHING = 1002;
inline constexpr NGTYPE NG_TYPE_UNDERFLOW = 1003;
inline constexpr NGTYPE NG_TYPE_OVERFLOW = 1004;
inline constexpr NGTYPE NG_TYPE_EMPTY = 1005;
inline constexpr NGTYPE NG_TYPE_CREATE = 1006;
inline constexpr NGTYPE NG_TYPE_LOAD_OBJECT = 1007;
inline constexpr NGTYPE NG_TYPE_SYNTAX_ERROR = 1008;
inline constexpr NGTYPE NG_TYPE_SYNC = 1009;
inline constexpr NGTYPE NG_TYPE_RUN = 1011;
inline constexpr NGTYPE NG_TYPE_SET = 1012;
inline constexpr NGTYPE NG_TYPE_GET = 1013;
inline constexpr NGTYPE NG_TYPE_ALLOCATED = 1014;
inline constexpr NGTYPE NG_TYPE_OPEN_FAIELD = 1015;

// The names of the codes that have one (15 entries).
const std::map<NGTYPE, std::string>& NG_TYPE_MESSAGE();
// The code's name; the empty text for a code without a name.
std::string_view TypeName(NGTYPE code);

}  // namespace vorn::ng
