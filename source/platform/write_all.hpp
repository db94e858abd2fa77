#pragma once
// Writing a whole buffer, or the rest of one descriptor, to a descriptor, however many reads and
// writes it takes.

#include <string_view>

namespace vorn::platform {

// Writes every byte of `data` to `fd`, writing again after a short write or an interruption, and
// waiting for room when a non-blocking descriptor has none.
// 0 when all was written, else the errno of the failing write (EIO when a write took nothing).
int WriteAll(int fd, std::string_view data);

// How CopyAll ended: err is 0 when everything was copied, else the errno of the failing call, a
// read when `reading` is true and a write otherwise.
struct CopyOutcome {
  int err = 0;
  bool reading = false;
};
// Copies everything from the position of `from` to its end into `to` (with WriteAll).
CopyOutcome CopyAll(int from, int to);

}  // namespace vorn::platform
