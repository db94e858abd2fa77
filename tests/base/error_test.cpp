/*
 * Checks how errors gather context while keeping the identity of their first cause, and how a
 * result holds either a value or an error.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

namespace vorn::base {
namespace {

constexpr ErrorIdentity kClosed{"use of closed connection"};
constexpr ErrorIdentity kOther{"other"};

TEST(Error, WrapJoinsContextAndCauseAndKeepsIdentity) {
  Error base(kClosed);
  // The last wrap is the outermost: its context comes first in the text, and Cause() peels off
  // just that layer.
  Error wrapped = base.Wrap("failed to read").Wrap("connection 3");
  EXPECT_EQ(wrapped.Text(), "connection 3: failed to read: use of closed connection");
  EXPECT_EQ(wrapped.Context(), "connection 3");
  EXPECT_TRUE(wrapped.Is(kClosed));
  EXPECT_FALSE(wrapped.Is(kOther));
  ASSERT_NE(wrapped.Cause(), nullptr);
  EXPECT_EQ(wrapped.Cause()->Text(), "failed to read: use of closed connection");
  // An error with the same text but no identity is not the fixed value.
  EXPECT_FALSE(Error(std::string(kClosed.text)).Is(kClosed));
}

TEST(Error, ResultCarriesValueOrError) {
  auto half = [](int v) -> Result<int> {
    // An odd value such as 3 takes the error path, while 4 gives 2.
    if (v % 2) return Fail("odd value");
    return v / 2;
  };
  EXPECT_EQ(half(4).value(), 2);
  EXPECT_EQ(half(3).error().Text(), "odd value");
}

}  // namespace
}  // namespace vorn::base
