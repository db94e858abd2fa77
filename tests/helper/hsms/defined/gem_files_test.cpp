/*
 * Checks the text that Save writes for the configuration types and the way Load reads key=value
 * text back into a GemConfig. Tests that touch the disk work in a TempDir of their own and mostly
 * compare the whole file, so line order and trailing spaces are part of what is fixed here. Other
 * tests cover what Save leaves behind when it fails, and the splitting of a Listen address.
 */
#include "helper/hsms/defined/gem_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>

#include "helper/hsms/defined/gem_config.hpp"
#include "capture_output.hpp"
#include "file_helpers.hpp"
#include "temp_dir.hpp"

namespace vorn::defined {
namespace {

namespace fs = std::filesystem;
using vorn::testing::CaptureOutput;
using vorn::testing::CurrentUmask;
using vorn::testing::ModeOf;
using vorn::testing::ReadFile;
using vorn::testing::TempDir;

TEST(GemSave, DefaultConfigurationIsThirteenLinesAndLoadsBack) {
  TempDir tmp;
  const fs::path gem = tmp / ".gem";
  ASSERT_TRUE(Save(gem.string(), GemConfig{}).has_value());
  // The text has no Mode or DeviceID line although Load accepts both keys. The comparison below
  // therefore relies on the second object starting out with the defaults for them.
  EXPECT_EQ(ReadFile(gem),
            "Listen=127.0.0.1:6000\nT1=1\nT2=10\nT3=45\nT4=30\nT5=10\nT6=5\nT7=10\nT8=5\n"
            "LogFileExt=*.log\nLogDir=./hsms\nLogRetentionDay=30\nLogRotationHour=1\n");
  struct stat st {};
  ASSERT_EQ(::stat(gem.c_str(), &st), 0);
  // Neither the group nor others may write to a newly made file.
  EXPECT_EQ(st.st_mode & 0022, 0u);
  GemConfig back;
  Load(ReadFile(gem), back);
  EXPECT_EQ(back, GemConfig{});
}

TEST(GemSave, ValueAndLinkLines) {
  TempDir tmp;
  DVVALConfig dvv(StandardDataValues());
  ASSERT_TRUE(Save((tmp / ".dvv").string(), dvv).has_value());
  const std::string text = ReadFile(tmp / ".dvv");
  EXPECT_TRUE(text.starts_with("1 ALCD B DVVAL Alarm Code\n2 ALARMID U2 DVVAL Current alarm identification\n"));
  EXPECT_TRUE(text.ends_with("11 PORTID U1 DVVAL Port ID\n"));

  // A value line is number, name, format, category and description, parted by single spaces. A
  // format without a name of its own is written as UNKNOWN.
  SVConfig sv({SV_CLOCK, Value{7, "Odd", SECS2_UNKNOWN, ECV, "no format", {}}});
  ASSERT_TRUE(Save((tmp / ".sv").string(), sv).has_value());
  EXPECT_EQ(ReadFile(tmp / ".sv"), "1 Clock A SV Equipment's internal clock\n7 Odd UNKNOWN ECV no format\n");

  ASSERT_TRUE(Save((tmp / ".rid").string(), NewRIDConfig()).has_value());
  EXPECT_EQ(ReadFile(tmp / ".rid"),
            "1 Clock = 1 \n2 Control State = 3,16,1 \n3 ECID = 3 \n4 Alarm = 1 \n5 Limit = 2,1,5 \n"
            "6 PPChange = 7,8 \n7 Material In-Out = 11 \n8 Spool = 8,9,15,14,10,13 \n9 Process State = 5,6 \n");

  // Link lines carry only the numbers of the linked items, so the names Clock and x do not appear.
  // The space after the equals sign and the one before the line end stay even when the list is
  // empty, which gives two spaces for Empty.
  CEIDConfig ce{{CEID{100, "Lot Start", {Report{1, "Clock", {}}, Report{9, "x", {}}}}, CEID{5, "Empty", {}}}};
  ASSERT_TRUE(Save((tmp / ".ce").string(), ce).has_value());
  EXPECT_EQ(ReadFile(tmp / ".ce"), "100 Lot Start = 1,9 \n5 Empty =  \n");
}

TEST(GemSave, EmptyListsOtherKindsAndShorterRewrites) {
  TempDir tmp;
  const std::string path = (tmp / "f").string();
  // The earlier content is longer than what replaces it, so any bytes left over from it would show
  // in the comparison.
  std::ofstream(path) << "a much longer earlier content\n";
  ALConfig al;
  ASSERT_TRUE(Save(path, al).has_value());
  EXPECT_EQ(ReadFile(path), "");
  std::ofstream(path) << "x";
  // An int has no text form here, yet Save succeeds and empties the file.
  ASSERT_TRUE(Save(path, 42).has_value());
  EXPECT_EQ(ReadFile(path), "");
  ASSERT_TRUE(Save(path, CEIDConfig{}).has_value());
  EXPECT_EQ(ReadFile(path), "");
  // A rewritten file keeps its permissions.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(Save(path, GemConfig{}).has_value());
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // Also one that its owner may not write (rewritten by root, or after a mode change by hand); that
  // one is made anew with its bits, under the process's mask.
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);
  ASSERT_TRUE(Save(path, GemConfig{}).has_value());
  // With a mask of 022 the new file keeps 0440; with 077 it ends up as 0400.
  EXPECT_EQ(ModeOf(path), 0440u & ~CurrentUmask());
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);

  // Save does not create missing parent directories, and its error names the full path and the
  // system's reason.
  auto failed = Save((tmp / "missing/f").string(), GemConfig{});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "open " + (tmp / "missing/f").string() + ": No such file or directory");
  // The link points at a name that does not exist, so a Save that followed it would create that
  // target.
  fs::create_symlink(tmp / "elsewhere", tmp / "link");
  EXPECT_FALSE(Save((tmp / "link").string(), GemConfig{}).has_value());
  EXPECT_FALSE(fs::exists(tmp / "elsewhere"));
}

// A Save cut short (a full disk, or a process that ends while writing) leaves the file as it was, or
// no file, so an earlier part of it is never taken for the whole file.
TEST(GemSave, WriteCutShortLeavesTheFileAsItWas) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file before
  };
  for (const Case& c : {Case{"new file", nullptr}, Case{"earlier file", "1 Clock A SV earlier\n"}}) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path path = tmp / ".sv";
    if (c.before != nullptr) vorn::testing::WriteBytes(path, c.before);
    SVConfig sv({SV_CLOCK, SV_ALARMSET, SV_CONTROLSTATE, SV_EVENTSEnabled, SV_PROCESSSTATE});
    {
      // The first line alone takes 40 bytes, so a limit of 64 lets a whole line through before the
      // write fails. That is the case where a partial file could pass for a complete one.
      vorn::testing::ScopedFileSizeLimit limit(64);
      EXPECT_FALSE(Save(path.string(), sv).has_value());
    }
    if (c.before == nullptr) {
      EXPECT_FALSE(fs::exists(path));
    } else {
      EXPECT_EQ(ReadFile(path), c.before);
    }
    // Counting directory entries also catches a temporary file left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), c.before ? 1 : 0);
  }
}

TEST(NewRIDConfig, ReportsCarryCopiesOfTheStandardVariables) {
  RIDConfig rid = NewRIDConfig();
  ASSERT_EQ(rid.Items.size(), 9u);
  EXPECT_EQ(rid.Items[1].Name, "Control State");
  // Index 4 is the report saved as "5 Limit = 2,1,5", so its items follow that order and not the
  // numeric one.
  ASSERT_EQ(rid.Items[4].Items.size(), 3u);
  EXPECT_EQ(rid.Items[4].Items[0].Key, "ALARMID");
  EXPECT_EQ(rid.Items[4].Items[2].Key, "ProcessState");
  EXPECT_EQ(rid.Items[4].Items[2].Categories, SV);
  // Changing a returned configuration must not show up in the next one built.
  rid.Items[0].Items[0].Key = "changed";
  EXPECT_EQ(NewRIDConfig().Items[0].Items[0].Key, "Clock");
}

TEST(GemLoad, Lines) {
  struct Case {
    std::string text;
    GemConfig want;
    std::string log;
  };
  // Expected values start from the defaults, so each row also checks that fields it does not name
  // stay as they were.
  auto with = [](auto change) {
    GemConfig c;
    change(c);
    return c;
  };
  // Keys are case-sensitive, and a number that does not parse stores 0 instead of keeping the
  // default: T4=60s gives 0, not 60 or 30. Empty parts around the equals signs do not count, so
  // "Key==Value" is a pair with an unknown key, while "Key==" and "Listen=a=b" are passed over
  // silently. A repeated key takes its last value. The 70000-character line ends the reading: T1
  // before it is kept and T2 after it is not applied.
  const Case cases[] = {
      {"Mode=passive\nListen=0.0.0.0:5000\n", with([](GemConfig& c) { c.Mode = "passive"; c.Listen = "0.0.0.0:5000"; }), ""},
      {" T3 = 60 ", with([](GemConfig& c) { c.T3 = 60; }), ""},
      {"t3=60", GemConfig{}, "Unknown key t3\n"},
      {"T3=abc\nT4=60s\nT5=+7\nT6=-2", with([](GemConfig& c) { c.T3 = 0; c.T4 = 0; c.T5 = 7; c.T6 = -2; }), ""},
      {"LogRetentionTime=7", with([](GemConfig& c) { c.LogRetentionDay = 7; }), ""},
      {"// T3=60", GemConfig{}, "Skip // T3\n"},
      {"# comment\nKey==\n=value\nListen=a=b\n", GemConfig{}, ""},
      {"Key==Value", GemConfig{}, "Unknown key Key\n"},
      {"\xEF\xBB\xBFT1=9\r\nT2=8\r\n", with([](GemConfig& c) { c.T1 = 9; c.T2 = 8; }), ""},
      {"T1=2\nT1=3\nDeviceID=4\nMaxRetriesCount=6\nRetryDelaySec=1\nConnectTimeout=12",
       with([](GemConfig& c) { c.T1 = 3; c.DeviceID = 4; c.MaxRetriesCount = 6; c.RetryDelaySec = 1; c.ConnectTimeout = 12; }),
       ""},
      {"T1=2\n" + std::string(70000, 'x') + "\nT2=3\n", with([](GemConfig& c) { c.T1 = 2; }), ""},
  };
  for (const Case& c : cases) {
    GemConfig got;
    const std::string log = CaptureOutput([&] { Load(c.text, got); });
    EXPECT_EQ(got, c.want) << c.text.substr(0, 40);
    EXPECT_EQ(log, c.log) << c.text.substr(0, 40);
  }
  // A target of another type is left unchanged.
  int untouched = 5;
  Load("T1=1", untouched);
  EXPECT_EQ(untouched, 5);
}

TEST(GemConfig, IPAndPort) {
  auto split = [](std::string listen) {
    GemConfig c;
    c.Listen = std::move(listen);
    return c.GetIPAndPort();
  };
  // The address splits only when it holds exactly one colon; otherwise both parts come back empty.
  // An empty address alone does not mean failure, as ":6000" still yields its port.
  EXPECT_EQ(split("127.0.0.1:6000"), std::make_pair(std::string("127.0.0.1"), std::string("6000")));
  EXPECT_EQ(split("6000"), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(split("::1:6000"), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(split(":6000"), std::make_pair(std::string(), std::string("6000")));
}

}  // namespace
}  // namespace vorn::defined
