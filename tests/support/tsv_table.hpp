#pragma once
// Reads the tab-separated reference tables under tests/fixtures: the first line names the columns;
// cells are decoded (\\ \t \n \r \xNN).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::testing {

struct TsvRow {
  int line = 0;                    // line number in the file, for failure messages
  std::vector<std::string> cells;  // decoded, one per column (missing cells are empty)
};

struct TsvTable {
  std::vector<std::string> columns;
  std::vector<TsvRow> rows;
  // Index of the named column; fails the current test and returns 0 when there is none.
  std::size_t Column(std::string_view name) const;
};

// Reads a table; an unreadable file fails the current test and gives an empty table.
TsvTable ReadTsv(const std::filesystem::path& file);
// A table of tests/fixtures/conventions.
TsvTable ReadConventionTable(std::string_view name);

// Decodes the cell escapes \\ \t \n \r \xNN.
std::string DecodeTsvCell(std::string_view cell);
// Bytes of a hexadecimal text ("6162" gives "ab").
std::string HexToBytes(std::string_view hex);
// Bytes of hexadecimal digit pairs with blanks between them ("41 02 6162"); any other character, or
// a digit without its pair, fails the current test.
std::vector<std::uint8_t> HexBytes(std::string_view text);
// Value of a hexadecimal text of up to 16 digits.
uint64_t HexToUint(std::string_view hex);

}  // namespace vorn::testing
