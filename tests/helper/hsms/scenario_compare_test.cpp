/*
 * Checks the log lines that compareSecsObjects writes for a pair of items. Compared runs one
 * comparison against a fresh log, checks that each line has the level error, and strips level and
 * time so that the table states just the message and its fields. The lines are compared as an
 * ordered vector, so a missing, extra or reordered line fails the case.
 */
#include "helper/hsms/scenario_compare.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "link_test_support.hpp"

namespace vorn::hsms {
namespace {

using namespace secsdata;
using nlohmann::json;

// Each line as {"message": ..., fields...} without level and time.
std::vector<json> Compared(const SecsItem& expected, const SecsItem& received) {
  testing::TestLog log;
  compareSecsObjects(*log.Logger(), expected, received);
  std::vector<json> out;
  // Each line is taken by value because the erase calls change it.
  for (json line : log.Lines()) {
    EXPECT_EQ(line["level"], "error") << line.dump();
    line.erase("level");
    line.erase("timestamp");
    out.push_back(line);
  }
  return out;
}

TEST(ScenarioCompare, Differences) {
  struct Case {
    std::string name;
    SecsItem expected;
    SecsItem received;
    std::vector<json> lines;
  };
  // For the F8 case: doubles near 0.1 lie about 1.4e-17 apart, so adding 2e-17 gives the next
  // double, which prints as 0.10000000000000002. Even the smallest difference has to show in the
  // text. The last case shows that a mismatch does not end the walk: the TYPE_MISMATCH inside the
  // inner list is still reported after two others.
  const std::vector<Case> cases = {
      {"equal trees", List({U4(1), Ascii("x"), Binary({1}), Boolean(true)}),
       List({U4(1), Ascii("x"), Binary({1}), Boolean(true)}), {}},
      {"kinds", U4(1), I4(1),
       {{{"message", "TYPE_MISMATCH"}, {"expected_type", "U4"}, {"received_type", "I4"}}}},
      {"no item against an item", nullptr, Ascii("x"),
       {{{"message", "TYPE_MISMATCH"}, {"expected_type", "Unknown"}, {"received_type", "A"}}}},
      {"numbers as their exact text", F8(0.1), F8(0.1 + 1e-17 * 2),
       {{{"message", "NUMERIC_MISMATCH"}, {"expected", "<F8 0.1>"}, {"received", "<F8 0.10000000000000002>"}}}},
      {"texts", Ascii("ab"), Ascii("aB"),
       {{{"message", "ASCII_MISMATCH"}, {"Expected", "ab"}, {"Received", "aB"}}}},
      {"bytes", Binary({0x0A, 0xFF}), Binary({0x0A}),
       {{{"message", "BINARY_MISMATCH"}, {"Expected_hex", "0AFF"}, {"Received_hex", "0A"}}}},
      {"booleans", Boolean(true), Boolean(false),
       {{{"message", "BOOLEAN_MISMATCH"}, {"Expected", true}, {"Received", false}}}},
      {"list lengths: the children are not compared", List({U4(1), U4(2)}), List({U4(3)}),
       {{{"message", "LIST_LENGTH_MISMATCH"}, {"Expected_length", 2}, {"Received_length", 1}}}},
      {"J items are not compared", J("a"), J("b"), {{{"message", "UNSUPPORTED_TYPE"}, {"type", "JData"}}}},
      {"every difference, in order, at any depth", List({U4(1), List({Ascii("x"), Boolean(false)})}),
       List({U4(2), List({Ascii("y"), U1(0)})}),
       {{{"message", "NUMERIC_MISMATCH"}, {"expected", "<U4 1>"}, {"received", "<U4 2>"}},
        {{"message", "ASCII_MISMATCH"}, {"Expected", "x"}, {"Received", "y"}},
        {{"message", "TYPE_MISMATCH"}, {"expected_type", "BOOLEAN"}, {"received_type", "U1"}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Compared(c.expected, c.received), c.lines) << c.name;
}

}  // namespace
}  // namespace vorn::hsms
