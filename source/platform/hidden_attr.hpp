#pragma once
// The hidden mark of a file: the extended attribute "user.hidden" with the value "1". A file system
// that keeps no user attributes has no hidden marks: setting one there is success, reading gives
// false.

#include <string>

#include "base/error.hpp"

namespace vorn::platform {

// Adds the hidden mark to the file (links followed). Errors: "setxattr <path>: <system text>".
base::Status SetHidden(const std::string& path);
// True when the file carries the hidden mark. Errors as for SetHidden ("getxattr ...").
base::Result<bool> IsHidden(const std::string& path);

}  // namespace vorn::platform
