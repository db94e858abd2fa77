#include "platform/hidden_attr.hpp"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <fstream>
#include <string>

#include "temp_dir.hpp"

namespace vorn::platform {
namespace {

TEST(HiddenAttr, SetsAndReadsTheMark) {
  testing::TempDir tmp;
  const std::string file = (tmp / "env.toml").string();
  std::ofstream(file) << "x";
  auto before = IsHidden(file);
  ASSERT_TRUE(before) << before.error().Text();
  EXPECT_FALSE(*before);

  ASSERT_TRUE(SetHidden(file));
  auto after = IsHidden(file);
  ASSERT_TRUE(after) << after.error().Text();
  EXPECT_TRUE(*after);
  char value[4] = {};
  EXPECT_EQ(::getxattr(file.c_str(), "user.hidden", value, sizeof value), 1);
  EXPECT_EQ(value[0], '1');
  ASSERT_TRUE(SetHidden(file));  // setting it twice is no error
}

TEST(HiddenAttr, MissingFileIsAnError) {
  testing::TempDir tmp;
  const std::string file = (tmp / "missing").string();
  auto s = SetHidden(file);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "setxattr " + file + ": No such file or directory");
  EXPECT_FALSE(IsHidden(file));
}

TEST(HiddenAttr, FileSystemWithoutUserAttributesCountsAsSuccess) {
  // /proc keeps no user attributes; comm is writable by its owner, so the file system is what answers.
  auto s = SetHidden("/proc/self/comm");
  ASSERT_TRUE(s) << s.error().Text();
  auto hidden = IsHidden("/proc/self/comm");
  ASSERT_TRUE(hidden) << hidden.error().Text();
  EXPECT_FALSE(*hidden);
}

}  // namespace
}  // namespace vorn::platform
