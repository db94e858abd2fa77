/*
 * Reads tab-separated fixture tables and decodes hexadecimal text for tests. ReadTsv takes the
 * first line as column names and the later non-empty lines as rows, splitting each at its tabs
 * before decoding the cells. Column then turns a name into the index to use in a row's cells.
 * Problems are reported as non-fatal test failures, so callers still get a value back.
 */
#include "tsv_table.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "hex_digit.hpp"
#include "temp_dir.hpp"

namespace vorn::testing {
namespace {

// The pieces are views into `line` and last only as long as its text. Empty cells are kept:
// "a\t\tb" gives three pieces, and an empty line gives one.
std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      out.push_back(line.substr(start));
      return out;
    }
    out.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

}  // namespace

std::string DecodeTsvCell(std::string_view cell) {
  std::string out;
  out.reserve(cell.size());
  for (std::size_t i = 0; i < cell.size(); ++i) {
    // A backslash that ends the cell has nothing to escape and is kept as it is.
    if (cell[i] != '\\' || i + 1 >= cell.size()) {
      out.push_back(cell[i]);
      continue;
    }
    const char e = cell[++i];
    switch (e) {
      case '\\': out.push_back('\\'); break;
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 'x':
        // "\x41" gives 4 * 16 + 1 = 65, the letter A. Without two hexadecimal digits after it, the
        // backslash and the x stay as text.
        if (i + 2 < cell.size() && HexDigit(cell[i + 1]) >= 0 && HexDigit(cell[i + 2]) >= 0) {
          out.push_back(static_cast<char>(HexDigit(cell[i + 1]) * 16 + HexDigit(cell[i + 2])));
          i += 2;
          break;
        }
        [[fallthrough]];
      default:
        out.push_back('\\');
        out.push_back(e);
    }
  }
  return out;
}

// Expects only hexadecimal digits; an odd last one is dropped, so "4A4" gives the single byte
// 0x4A.
std::string HexToBytes(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(HexDigit(hex[i]) * 16 + HexDigit(hex[i + 1])));
  return out;
}

std::vector<std::uint8_t> HexBytes(std::string_view text) {
  std::vector<std::uint8_t> out;
  // Holds the first digit of a pair, or -1 between pairs. Spaces are skipped even inside a pair,
  // so "4 1" gives 0x41.
  int high = -1;
  for (const char c : text) {
    if (c == ' ') continue;
    const int d = HexDigit(c);
    if (d < 0) {
      ADD_FAILURE() << "not a hexadecimal digit in \"" << text << "\"";
      return out;
    }
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + d));
      high = -1;
    }
  }
  if (high >= 0) ADD_FAILURE() << "odd number of hexadecimal digits in \"" << text << "\"";
  return out;
}

// "1F" gives 1 * 16 + 15 = 31. Past 16 digits only the low 64 bits remain.
uint64_t HexToUint(std::string_view hex) {
  uint64_t v = 0;
  for (const char c : hex) v = v * 16 + static_cast<uint64_t>(HexDigit(c));
  return v;
}

std::size_t TsvTable::Column(std::string_view name) const {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == name) return i;
  ADD_FAILURE() << "no column \"" << name << "\"";
  return 0;
}

TsvTable ReadTsv(const std::filesystem::path& file) {
  TsvTable table;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << file;
    return table;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Blank lines count too, so row.line matches the line in the file.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (number == 1) {
      for (std::string_view c : SplitTabs(line)) table.columns.push_back(DecodeTsvCell(c));
      continue;
    }
    if (line.empty()) continue;
    TsvRow row;
    row.line = number;
    for (std::string_view c : SplitTabs(line)) row.cells.push_back(DecodeTsvCell(c));
    // Short rows are padded with empty cells, so an index from Column is valid in every row.
    if (row.cells.size() < table.columns.size()) row.cells.resize(table.columns.size());
    table.rows.push_back(std::move(row));
  }
  return table;
}

TsvTable ReadConventionTable(std::string_view name) {
  return ReadTsv(FixturesDir() / "conventions" / std::string(name));
}

}  // namespace vorn::testing
