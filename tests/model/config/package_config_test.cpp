/*
 * Saves an assembly name through PackageConfig, checks the file's bytes, mode and hidden mark,
 * then loads it into a second object.
 */
#include "model/config/package_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "model/config/toml_record.hpp"
#include "platform/hidden_attr.hpp"
#include "file_helpers.hpp"
#include "temp_dir.hpp"

namespace vorn::config {
namespace {

TEST(PackageConfig, SavesTheAssemblyPlainAndReadsItBack) {
  testing::TempDir tmp;
  EXPECT_EQ(PackageConfig::BaseFileName(), ".pconf");
  const std::string file = (tmp / ("pkg1" + PackageConfig::BaseFileName())).string();
  ASSERT_TRUE((PackageConfig{"Vendor.Package.dll"}.Save(file)));
  EXPECT_EQ(testing::ReadFile(file), "assembly = \"Vendor.Package.dll\"\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The dereference reads the mark itself; without it the check would only ask whether the query
  // worked.
  EXPECT_FALSE(*platform::IsHidden(file));

  PackageConfig back;
  ASSERT_TRUE(Load(file, back));
  EXPECT_EQ(back.AssemblyName, "Vendor.Package.dll");
}

}  // namespace
}  // namespace vorn::config
