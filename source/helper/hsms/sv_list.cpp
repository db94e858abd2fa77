/*
 * Turns the text of a status-variable list into entries, line by line. ParseValueToSVIDs picks the
 * fields by their number and by whether the first is an ID, then mapRawTypeToFormatCode turns the
 * type text into a format code. A line that does not fit is skipped or read in the shorter form,
 * so no error is reported.
 */
#include "helper/hsms/sv_list.hpp"

#include <array>
#include <utility>

#include "base/parse_number.hpp"
#include "base/text.hpp"

namespace vorn::hsms {

defined::FormatCode mapRawTypeToFormatCode(std::string_view rawType) {
  using namespace defined;
  static constexpr std::array<std::pair<std::string_view, FormatCode>, 11> kTypes{{
      {"A", SECS2_ASCII},
      {"B", SECS2_BINARY},
      {"L", SECS2_LIST},
      {"I1", SECS2_I1},
      {"I2", SECS2_I2},
      {"I4", SECS2_I4},
      {"U1", SECS2_U1},
      {"U2", SECS2_U2},
      {"U4", SECS2_U4},
      {"F4", SECS2_F4},
      {"F8", SECS2_F8},
  }};
  for (const auto& [name, code] : kTypes) {
    if (name == rawType) return code;
  }
  return SECS2_ASCII;
}

std::vector<ParsedSVID> ParseValueToSVIDs(std::string_view value) {
  std::vector<ParsedSVID> out;
  std::string_view rest = base::TrimSpace(value);
  for (;;) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = base::TrimSpace(rest.substr(0, end));
    if (!line.empty()) {
      const auto fields = base::Fields(line);
      ParsedSVID entry;
      if (fields.size() == 2) {
        entry.Name = fields[0];
        entry.RawType = fields[1];
      } else if (fields.size() >= 3) {
        // A sign is no part of an ID.
        const bool digitsOnly = fields[0].find_first_not_of("0123456789") == std::string_view::npos;
        // "7 Speed U4" gives ID 7. "70000 Speed U4" exceeds 16 bits, so the name becomes "70000"
        // and the type text "Speed", which maps to ASCII.
        const auto id = base::ParseUint(fields[0], 10, 16);
        if (digitsOnly && id.ok()) {
          entry.ID = static_cast<std::uint16_t>(id.value);
          entry.Name = fields[1];
          entry.RawType = fields[2];
        } else {
          entry.Name = fields[0];
          entry.RawType = fields[1];
        }
      }
      if (fields.size() >= 2) {
        entry.DataType = mapRawTypeToFormatCode(entry.RawType);
        out.push_back(std::move(entry));
      }
    }
    // This test must come before the next line: npos + 1 wraps to 0, which would read the same
    // text again without end.
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  return out;
}

}  // namespace vorn::hsms
