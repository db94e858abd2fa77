/*
 * Checks that a DiagnosticLogger hands its sink one JSON line for each call at or above its level,
 * and that the shared default logger can be replaced and restored. The first test fixes clock and
 * zone so that whole lines can be compared; the second captures standard output.
 */
#include "helper/hsms/diagnostic_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../logger/log_test_support.hpp"

namespace vorn::hsms {
namespace {

using namespace std::chrono_literals;

TEST(DiagnosticLog, JsonLinesWithAlternatingKeysAndValuesFromTheLowestLevelUp) {
  testing::ScopedZone zone("UTC");
  base::ManualClock clock(base::ManualClock::time_point{} + 1h, testing::LocalTime(2025, 3, 4, 9, 15, 2) + 45ms);
  std::vector<std::string> lines;
  DiagnosticLogger logger(DiagLevel::Info, [&](std::string_view line) { lines.emplace_back(line); }, &clock);
  EXPECT_FALSE(logger.Enabled(DiagLevel::Debug));
  EXPECT_TRUE(logger.Enabled(DiagLevel::Error));
  logger.Debug("silent", {"k", 1});
  // The list is read in pairs, so the last key, which has no partner, gets null. Numbers and
  // booleans stay unquoted, while an Error becomes its text with the inner quotes escaped.
  logger.Error("[failed] x", {"method", "m", "n", -3, "u", 7u, "ok", true, "error", base::Error("bad \"one\""),
                              "dangling"});
  logger.Log(DiagLevel::Info, "no fields", {});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "{\"level\":\"error\",\"timestamp\":\"2025-03-04T09:15:02.045Z\",\"message\":\"[failed] x\","
            "\"method\":\"m\",\"n\":-3,\"u\":7,\"ok\":true,\"error\":\"bad \\\"one\\\"\",\"dangling\":null}\n");
  EXPECT_EQ(lines[1], "{\"level\":\"info\",\"timestamp\":\"2025-03-04T09:15:02.045Z\",\"message\":\"no fields\"}\n");
}

TEST(DiagnosticLog, DefaultWritesErrorsToStandardOutputAndSkipsDebug) {
  // Passing null selects the built-in logger, so a replacement set earlier cannot affect this
  // test.
  SetDefaultDiagnosticLogger(nullptr);
  auto logger = DefaultDiagnosticLogger();
  testing::CaptureStdout out;
  logger->Debug("not shown");
  logger->Error("shown", {"key", "value"});
  const std::string printed = out.Take();
  EXPECT_EQ(printed.find("not shown"), std::string::npos);
  EXPECT_NE(printed.find("\"level\":\"error\""), std::string::npos) << printed;
  EXPECT_NE(printed.find("\"message\":\"shown\",\"key\":\"value\"}\n"), std::string::npos) << printed;

  auto replaced = std::make_shared<const DiagnosticLogger>(DiagLevel::Debug, [](std::string_view) {});
  SetDefaultDiagnosticLogger(replaced);
  EXPECT_EQ(DefaultDiagnosticLogger(), replaced);
  // Restoring must bring back the same built-in object, not a new one.
  SetDefaultDiagnosticLogger(nullptr);
  EXPECT_EQ(DefaultDiagnosticLogger(), logger);
}

}  // namespace
}  // namespace vorn::hsms
