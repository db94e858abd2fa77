#include "link_test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../logger/log_test_support.hpp"
#include "base/clock.hpp"

namespace vorn::hsms {
namespace {

using namespace std::chrono_literals;

// A test that runs across the hour still sees every line: the log moves on to a new file then.
TEST(TestLog, ReadsOnIntoTheNextFileAfterARotation) {
  vorn::testing::ScopedZone zone("UTC");
  base::ManualClock clock(base::ManualClock::time_point{} + 1h, vorn::testing::LocalTime(2025, 3, 4, 9, 59, 58));
  testing::TestLog log(&clock);
  log.Logger()->Info("first");
  ASSERT_TRUE(log.Find("first"));
  log.Logger()->Info("second, still before the hour");
  clock.Advance(3s);
  log.Logger()->Info("third, in the new file");
  EXPECT_EQ(log.Messages(),
            (std::vector<std::string>{"first", "second, still before the hour", "third, in the new file"}));
}

}  // namespace
}  // namespace vorn::hsms
