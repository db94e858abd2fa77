#pragma once
// The fixed table of predefined GEM variables of the equipment side: status variables, data values and
// equipment constants with their IDs, formats and default values. Every default is held as a text (the
// empty text when there is none), also for numeric and Boolean formats. The table is built once and
// never changed, so any task may read it without a lock.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "helper/hsms/defined/variables.hpp"

namespace vorn::storage {

using PredefinedValues = std::map<std::string, defined::Value, std::less<>>;

// Name -> definition; every Key equals its map key, every Description is empty. Bound during this
// file's static initialisation: code that runs before main in another file reads GetU2Value instead.
extern const PredefinedValues& preDefinedValue;

// The default of the named value read as an unsigned decimal number of at most 16 bits; 0 for a name
// not in the table (letter case counts), a value that is not a text, or a text that is empty, carries
// a sign or other characters, or exceeds 65535.
std::uint16_t GetU2Value(std::string_view key);

}  // namespace vorn::storage
