/*
 * Compares the built-in tables of predefined values and event reports with what they are expected
 * to hold. The values are checked row by row against a TSV fixture, then through GetU2Value, which
 * reads a default text as a number. The event reports are checked against a list of names in this
 * test, with their mutex held.
 */
#include "helper/hsms/storage/predefined.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "helper/hsms/storage/event_reports.hpp"
#include "temp_dir.hpp"
#include "tsv_table.hpp"

namespace vorn::storage {
namespace {

TEST(PredefinedValues, TableHoldsEveryReferenceRowAndNothingElse) {
  const auto table = testing::ReadTsv(testing::FixturesDir() / "hsms" / "predefined_values.tsv");
  ASSERT_EQ(table.rows.size(), 84u);
  const std::size_t id = table.Column("id"), name = table.Column("name"), code = table.Column("code"),
                    category = table.Column("category"), value = table.Column("default");
  std::set<std::uint16_t> ids;
  for (const auto& row : table.rows) {
    SCOPED_TRACE(row.cells[name]);
    auto it = preDefinedValue.find(row.cells[name]);
    // Must stop the test, because the iterator is dereferenced next.
    ASSERT_NE(it, preDefinedValue.end());
    const defined::Value& v = it->second;
    EXPECT_EQ(v.ID, std::stoi(row.cells[id]));
    EXPECT_EQ(v.Key, row.cells[name]);
    EXPECT_EQ(static_cast<unsigned>(v.DataType), testing::HexToUint(row.cells[code]));
    EXPECT_EQ(static_cast<unsigned>(v.Categories), static_cast<unsigned>(std::stoi(row.cells[category])));
    EXPECT_EQ(v.Description, "");
    // The default is a text for every format, empty when there is none.
    ASSERT_NE(v.Value.As<std::string>(), nullptr);
    EXPECT_EQ(*v.Value.As<std::string>(), row.cells[value]);
    ids.insert(v.ID);
  }
  // The loop shows only that each row is in the map. Two rows with the same name would reach the
  // same entry and leave fewer than 84 IDs, so 84 distinct IDs and a map of 84 entries together
  // rule out extra entries.
  EXPECT_EQ(preDefinedValue.size(), 84u);
  EXPECT_EQ(ids.size(), 84u);
  EXPECT_EQ(ids.count(61) + ids.count(99), 0u);
}

TEST(PredefinedValues, GetU2ValueReadsOnlyPlainUnsignedTexts) {
  const struct {
    const char* key;
    std::uint16_t want;
  } cases[] = {
      {"LINKTESTINTERVAL", 30}, {"T6TIMEOUT", 60}, {"T7TIMEOUT", 5},  {"T8TIMEOUT", 6},
      {"PORTNUMBER", 6000},     {"MAXSPOOLMSG", 300}, {"ACTIVEMODE", 0}, {"EQUIPINITCONN", 1},
      {"MDLN", 0},              // "vorn"
      {"SOFTREV", 0},           // "1.0.0.0"
      {"IPADDRESS", 0},         // "127.0.0.1"
      {"ALID", 0},              // empty text
      {"t6timeout", 0},         // letter case counts
      {"NOSUCHVALUE", 0},       {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(GetU2Value(c.key), c.want) << c.key;
}

TEST(EventReports, FifteenDisabledEventsByCEID) {
  const char* names[] = {"Process Start",    "Process End",      "Alarm Set",         "Alarm Clear",
                         "Recipe Start",     "Recipe End",       "Equipment Online",  "Equipment Offline",
                         "Material Loaded",  "Material Unloaded", "Step Start",       "Step End",
                         "Carrier Arrived",  "Carrier Departed", "Emergency Stop"};
  // Held to the end of the test, as the loop reads entries through iterators into the shared map.
  std::shared_lock lock(eventReportMutex);
  ASSERT_EQ(eventReportMap.size(), 15u);
  // CEIDs run from 1 in the order of the names, so "Emergency Stop" must be 15; with the size
  // checked above, no other CEID can exist.
  std::uint32_t ceid = 1;
  for (const char* name : names) {
    const auto it = eventReportMap.find(ceid);
    ASSERT_NE(it, eventReportMap.end()) << ceid;
    EXPECT_EQ(it->second.CEID, ceid);
    EXPECT_EQ(it->second.Name, name);
    EXPECT_FALSE(it->second.Enabled);
    ++ceid;
  }
}

}  // namespace
}  // namespace vorn::storage
