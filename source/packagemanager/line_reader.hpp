#pragma once
// Line reading of project text files. A line ends at a line feed, and a carriage return at its end is
// dropped; a last line without a line feed counts; an empty rest after the last line feed is no
// line. A line of kMaxLine bytes or more (its line end not counted) stops the reading: Next then gives
// nothing and TooLong() is true.

#include <cstddef>
#include <optional>
#include <string_view>

namespace vorn::packagemanager {

inline constexpr std::size_t kMaxLine = 64 * 1024;

class LineReader {
 public:
  explicit LineReader(std::string_view text) : rest_(text) {}

  // The next line (a view into the text), or nothing at the end or at a line that is too long.
  std::optional<std::string_view> Next();
  // The number of the line Next gave last (from 1), or of the line that was too long.
  std::size_t Number() const { return number_; }
  bool TooLong() const { return tooLong_; }

 private:
  std::string_view rest_;
  std::size_t number_ = 0;
  bool tooLong_ = false;
};

// The line without a leading UTF-8 byte-order mark (EF BB BF) when it is at least 3 bytes long.
std::string_view DropByteOrderMark(std::string_view line);

}  // namespace vorn::packagemanager
