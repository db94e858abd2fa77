/*
 * Turns a compile-time array of rows into one map keyed by variable name, and reads single
 * defaults from it as numbers. Table() owns the map; preDefinedValue and GetU2Value both go
 * through it, so they see the same object. Defaults stay text until GetU2Value parses them on each
 * call, as for the timer durations of the state machine.
 */
#include "helper/hsms/storage/predefined.hpp"

#include "base/parse_number.hpp"

namespace vorn::storage {
namespace {

using defined::FormatCode;
using defined::ValueCategory;

// Holds only plain values and pointers to string literals, so the whole array can be constexpr.
// Brace initialisation rejects narrowing: an id above 65535 in a row does not compile.
struct Row {
  std::uint16_t id;
  const char* name;
  FormatCode format;
  ValueCategory category;
  const char* value;
};

// These short names are visible in this file alone, being in the unnamed namespace. DV and EC
// stand for the constants DVVAL and ECV.
constexpr FormatCode L = defined::SECS2_LIST;
constexpr FormatCode B = defined::SECS2_BINARY;
constexpr FormatCode BOOLEAN = defined::SECS2_BOOLEAN;
constexpr FormatCode A = defined::SECS2_ASCII;
constexpr FormatCode F4 = defined::SECS2_F4;
constexpr FormatCode U1 = defined::SECS2_U1;
constexpr FormatCode U2 = defined::SECS2_U2;
constexpr FormatCode U4 = defined::SECS2_U4;
constexpr ValueCategory SV = defined::SV;
constexpr ValueCategory DV = defined::DVVAL;
constexpr ValueCategory EC = defined::ECV;

// Row order has no effect on the map, which sorts by name. Names must be unique, and nothing here
// checks that ids are. Status variables and data values use ids 1 to 60, equipment constants 100
// to 123.
constexpr Row kRows[] = {
    {1, "AENASTAT", L, SV, ""},
    {2, "ALCD", B, DV, ""},
    {3, "ALID", U2, DV, ""},
    {4, "ALMSET", L, SV, ""},
    {5, "CARRIERID", A, DV, ""},
    {6, "CEID", L, DV, ""},
    {7, "CHAMBERTEMP", F4, SV, ""},
    {8, "CHUCKTEMP", F4, SV, ""},
    {9, "CLOCK", A, SV, ""},
    {10, "COMMSTATE", U1, SV, ""},
    {11, "CTRLSTATE", U1, SV, ""},
    {12, "CURRENT", F4, SV, ""},
    {13, "EENASTAT", L, SV, ""},
    {14, "ERRORCODE", U4, DV, ""},
    {15, "ERRORTEXT", A, DV, ""},
    {16, "FLOW", F4, SV, ""},
    {17, "GASFLOW1", F4, SV, ""},
    {18, "GASFLOW2", F4, SV, ""},
    {19, "GASFLOW3", F4, SV, ""},
    {20, "LIMITID", U2, DV, ""},
    {21, "LOADPORTSTAT", U1, SV, ""},
    {22, "LOTID", A, DV, ""},
    {23, "MATERIALSTAT", U1, SV, ""},
    {24, "MDLN", A, SV, "vorn"},
    {25, "OPCMD", U1, DV, ""},
    {26, "OPERATORID", A, DV, ""},
    {27, "PCOMMSTATE", U1, SV, ""},
    {28, "PCTRLSTATE", U1, SV, ""},
    {29, "PLASMACURR", F4, SV, ""},
    {30, "PLASMAVOLT", F4, SV, ""},
    {31, "PORTID", U1, DV, ""},
    {32, "POWER", F4, SV, ""},
    {33, "PPCHGSTAT", U1, DV, ""},
    {34, "PPERROR", A, DV, ""},
    {35, "PPID", A, DV, ""},
    {36, "PPREVSTATE", U1, SV, ""},
    {37, "PRESSURE", F4, SV, ""},
    {38, "PRSTATE", U1, SV, ""},
    {39, "RECIPEID", A, DV, ""},
    {40, "REMAINTIME", F4, DV, ""},
    {41, "RFPOWER", F4, SV, ""},
    {42, "SLOTNO", U1, DV, ""},
    {43, "SOFTREV", A, SV, "1.0.0.0"},
    {44, "SPOOLACT", U2, SV, ""},
    {45, "SPOOLFULL", U1, SV, ""},
    {46, "SPOOLFTIME", A, SV, ""},
    {47, "SPOOLSTAT", U1, SV, ""},
    {48, "SPOOLSTIME", A, SV, ""},
    {49, "SPOOLTOT", U2, SV, ""},
    {50, "STEPNAME", A, DV, ""},
    {51, "STEPNO", U2, DV, ""},
    {52, "STEPTIME", F4, DV, ""},
    {53, "TEMPERATURE", F4, SV, ""},
    {54, "TIMESTAMP", A, DV, ""},
    {55, "TOTALTIME", F4, DV, ""},
    {56, "TRANSTYPE", B, DV, ""},
    {57, "VACUUM", F4, SV, ""},
    {58, "VID", U2, DV, ""},
    {59, "VOLTAGE", F4, SV, ""},
    {60, "WAFERID", A, DV, ""},
    {100, "ACTIVEMODE", BOOLEAN, EC, "0"},
    {101, "COMMTIMEOUT", U2, EC, "20"},
    {102, "DEVICEID", A, EC, "0"},
    {103, "ENABLESPOOL", BOOLEAN, EC, "1"},
    {104, "ENHANCEDPPLOAD", U4, EC, "0"},
    {105, "EQUIPINITCONN", BOOLEAN, EC, "1"},
    {106, "INITCTRLSTATE", U1, EC, "1"},
    {107, "IPADDRESS", A, EC, "127.0.0.1"},
    {108, "LINKTESTINTERVAL", U1, EC, "30"},
    {109, "MAKER", A, EC, ""},
    {110, "MAXSPOOLMSG", U2, EC, "300"},
    {111, "MAXSPOOLTX", U4, EC, "10"},
    {112, "OFFLINESUBSTATE", U1, EC, "1"},
    {113, "ONLINEFAILSTATE", U1, EC, "2"},
    {114, "ONLINESUBSTATE", U1, EC, "1"},
    {115, "OVERWRITESPOOL", BOOLEAN, EC, "1"},
    {116, "PORTNUMBER", U2, EC, "6000"},
    {117, "RETRYLIMIT", U1, EC, "0"},
    {118, "T3TIMEOUT", U2, EC, "60"},
    {119, "T5TIMEOUT", U2, EC, "5"},
    {120, "T6TIMEOUT", U2, EC, "60"},
    {121, "T7TIMEOUT", U2, EC, "5"},
    {122, "T8TIMEOUT", U2, EC, "6"},
    {123, "TIMEFORMAT", BOOLEAN, EC, "1"},
};

// Built on first use, so GetU2Value called from other files' start-up code finds it complete; the
// reference preDefinedValue is bound only once this file's own start-up has run.
const PredefinedValues& Table() {
  // Initialisation of a local static runs once, even when several threads make the first call
  // together; the others wait until the map is complete.
  static const PredefinedValues table = [] {
    PredefinedValues values;
    for (const Row& row : kRows) {
      // The same row.name gives both the map key and the value's own key, which keeps the two
      // equal. emplace does not overwrite: a second row with a name already present would be
      // dropped silently. The explicit std::string makes the default a text, the type GetU2Value
      // asks for.
      values.emplace(row.name, defined::Value{row.id, row.name, row.format, row.category, std::string(),
                                              secsdata::PlainValue(std::string(row.value))});
    }
    return values;
  }();
  return table;
}

}  // namespace

const PredefinedValues& preDefinedValue = Table();

std::uint16_t GetU2Value(std::string_view key) {
  const PredefinedValues& values = Table();
  auto it = values.find(key);
  if (it == values.end()) return 0;
  const std::string* text = it->second.Value.As<std::string>();
  // The emptiness test must come before front(), which is undefined on an empty string. Signs are
  // refused here, so the result for "+5" does not depend on how ParseUint treats them.
  if (!text || text->empty() || text->front() == '+' || text->front() == '-') return 0;
  // Base 10 with a 16-bit limit: "6000" gives 6000, while "65536" fails and ends as 0 instead of
  // wrapping.
  const auto parsed = base::ParseUint(*text, 10, 16);
  return parsed.ok() ? static_cast<std::uint16_t>(parsed.value) : 0;
}

}  // namespace vorn::storage
