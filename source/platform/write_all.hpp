#pragma once
// Writing a whole buffer to a descriptor, however many writes it takes.

#include <string_view>

namespace vorn::platform {

// Writes every byte of `data` to `fd`, writing again after a short write or an interruption.
// 0 when all was written, else the errno of the failing write (EIO when a write took nothing).
int WriteAll(int fd, std::string_view data);

}  // namespace vorn::platform
