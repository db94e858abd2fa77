/*
 * Cuts a text into lines front to back, each a view into it, so the text must outlive the lines.
 */
#include "packagemanager/line_reader.hpp"

namespace vorn::packagemanager {

std::optional<std::string_view> LineReader::Next() {
  if (tooLong_ || rest_.empty()) return std::nullopt;
  const std::size_t end = rest_.find('\n');
  std::string_view line = end == std::string_view::npos ? rest_ : rest_.substr(0, end);
  rest_ = end == std::string_view::npos ? std::string_view{} : rest_.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Counted before the length check, so Number() also names a line that is too long.
  ++number_;
  if (line.size() >= kMaxLine) {
    tooLong_ = true;
    return std::nullopt;
  }
  return line;
}

std::string_view DropByteOrderMark(std::string_view line) {
  if (line.size() >= 3 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
  return line;
}

}  // namespace vorn::packagemanager
