#include "packagemanager/dotnet_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/text.hpp"
#include "model/vornerr/vornerr.hpp"
#include "packagemanager/project_files.hpp"
#include "packagemanager/temp_file.hpp"
#include "platform/unique_fd.hpp"
#include "push_test_support.hpp"

namespace vorn::packagemanager {
namespace {

namespace fs = std::filesystem;
using testing::CaptureOutput;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteBytes;

TEST(DotNetNames, Classes) {
  const std::pair<std::string, std::string> cases[] = {
      {"vorn", "Vorn"},
      {"host-a", "Host_A"},
      {"host-a1b", "Host_A1b"},
      {"my_grp", "My_grp"},
      {"two words", "Two_Words"},
      {"x.y", "X_Y"},
      {"1st", "Folder_1st"},
      {"", "Folder_"},
      {"\xC3\xA9t\xC3\xA9-x", "_t__X"},        // é is one character, and it starts no word after it
      {"a\xE2\x80\x83" "b", "A_B"},            // a Unicode space starts a word
      {"a\xE2\x86\x92" "b", "A_b"},            // another non-ASCII character does not
      {"\xC4\xB1x", "Ix"},                     // dotless i has an ASCII capital
      {"a\xFF" "b", "A_b"},                    // a byte that is not UTF-8 is one character
  };
  for (const auto& [folder, want] : cases) EXPECT_EQ(DotNetClassName(folder), want) << folder;
}

TEST(DotNetNames, Constants) {
  const std::pair<std::string, std::string> cases[] = {
      {"S1F1-Req", "S1F1_Req"},
      {"100", "MSG_100"},
      {"s1f1", "s1f1"},
      {"\xEF\xBB\xBFS1F1", "_S1F1"},
      {"a\"b\\c", "a_b_c"},
      {"\xC3\xA9", "_"},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(DotNetConstantName(word), want) << word;
}

TEST(DotNetNames, StringLiterals) {
  const std::pair<std::string, std::string> cases[] = {
      {"host-a.S1F1-Req", "\"host-a.S1F1-Req\""},
      {"a\"b", "\"a\\\"b\""},
      {"C:\\tmp\\", "\"C:\\\\tmp\\\\\""},
      {std::string("n\0l", 3), "\"n\\0l\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {"\x01\x1F\x7F", "\"\\u0001\\u001F\\u007F\""},
      {"\xC2\x85\xE2\x80\xA8\xE2\x80\xA9", "\"\\u0085\\u2028\\u2029\""},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      {"\xFF", "\"\\uFFFD\""},
      {"{0}", "\"{0}\""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(CSharpStringLiteral(text), want) << text;
}

TEST(DotNetNames, AttributeText) {
  EXPECT_EQ(XmlAttributeText("vorn\\R&D\\a<b>\"c\".msg"), "vorn\\R&amp;D\\a&lt;b&gt;&quot;c&quot;.msg");
  EXPECT_EQ(XmlAttributeText("a\nb\tc"), "a&#xA;b&#x9;c");
  // Bytes that are no UTF-8 (a name in a Windows code page) would make the project unreadable.
  EXPECT_EQ(XmlAttributeText("vorn\\\x83\x81" "a.msg"), "vorn\\\xEF\xBF\xBD\xEF\xBF\xBD" "a.msg");
  EXPECT_EQ(XmlAttributeText("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
}

class DotNet : public ::testing::Test {
 protected:
  fs::path root() const { return tmp_.path() / "work"; }
  fs::path vorn() const { return root() / "vorn"; }
  base::Status Run(std::string* out = nullptr) {
    base::Status s;
    std::string text = CaptureOutput([&] { s = UpdateDotNetFile(root().string(), vorn().string()); });
    if (out) *out = text;
    return s;
  }
  static constexpr std::string_view kProject =
      "<Project Sdk=\"Microsoft.NET.Sdk\">\n  <ItemGroup>\n    <Content Include=\"vorn\\app\\boot.js\" />\n"
      "  </ItemGroup>\n</Project>\n";

  TempDir tmp_;
};

TEST_F(DotNet, WithoutProjectFileNothingIsWritten) {
  WriteBytes(vorn() / "grp/a.msg", "S1F1 W\n");
  std::string out;
  auto s = Run(&out);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().Is(vornerr::ErrNotExists::kIdentity));
  EXPECT_EQ(s.error().Text(), "[CSPROJ]Not exists : " + vorn().string());
  EXPECT_EQ(out, "[NOT FOUND]" + vorn().string() + "\n");
  EXPECT_FALSE(fs::exists(vorn() / "messages.cs"));
}

TEST_F(DotNet, ConstantsFileAndProjectEntries) {
  WriteBytes(root() / "b.csproj", "untouched");
  WriteBytes(root() / "a.csproj", kProject);
  WriteBytes(vorn() / "app/boot.js", "");
  WriteBytes(vorn() / "a.msg", "S1F1 W\n");
  WriteBytes(vorn() / "host-a/a.msg", "S1F1-Req W L,0\r\n\r\n  100 W\n");
  WriteBytes(vorn() / "host-a/b.MSG", "\xEF\xBB\xBFS2F1 W\nS2F2\n");
  WriteBytes(vorn() / "host-a/notes.txt", "x");
  std::string out;
  ASSERT_TRUE(Run(&out).has_value()) << out;

  EXPECT_EQ(ReadFile(vorn() / "messages.cs"),
            "namespace vornix\n{\n"
            "    public static class Vorn\n    {\n"
            "        public const string S1F1 = \"vorn.S1F1\";\n"
            "    }\n\n"
            "    public static class Host_A\n    {\n"
            "        public const string S1F1_Req = \"host-a.S1F1-Req\";\n"
            "        public const string MSG_100 = \"host-a.100\";\n"
            "        public const string _S2F1 = \"host-a.\xEF\xBB\xBFS2F1\";\n"
            "        public const string S2F2 = \"host-a.S2F2\";\n"
            "    }\n\n"
            "}\n");
  EXPECT_EQ(ReadFile(root() / "a.csproj"),
            "<Project Sdk=\"Microsoft.NET.Sdk\">\n  <ItemGroup>\n    <Content Include=\"vorn\\app\\boot.js\" />\n  \n"
            "    <Content Include=\"vorn\\a.msg\" />\n"
            "    <Content Include=\"vorn\\host-a\\a.msg\" />\n"
            "    <Content Include=\"vorn\\host-a\\b.MSG\" />\n"
            "    <Content Include=\"vorn\\host-a\\notes.txt\" />\n"
            "    <Compile Include=\"vorn\\messages.cs\" />\n"
            "</ItemGroup>\n</Project>\n");
  EXPECT_EQ(ReadFile(root() / "b.csproj"), "untouched");
  const std::string v = vorn().string();
  for (const std::string& line : std::vector<std::string>{
           "[FOUND]" + v,
           "[FOUND]" + v + "/a.msg",
           "[MSG FILE FOUND] " + v + "/a.msg",
           "[SKIPPED] Already exists: vorn\\app\\boot.js",
           "[ADDING] vorn\\host-a\\notes.txt",
           "[PROCESSED] a.msg:3 -> const MSG_100",
           "[PROCESSED] b.MSG:1 -> const _S2F1",
           "[CLASS CREATED] Host_A with 2 msg files",
           "[CREATED] " + v + "/messages.cs with 2 classes and 3 total msg files",
           "[ADDING TO PROJECT] vorn\\messages.cs",
           "[ADDED][CSPROJ] Files added to a.csproj",
       }) {
    EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n" << out;
  }

  // A second run finds every entry, messages.cs included, and adds nothing.
  const std::string first = ReadFile(root() / "a.csproj");
  ASSERT_TRUE(Run(&out).has_value());
  EXPECT_EQ(ReadFile(root() / "a.csproj"), first);
  EXPECT_NE(out.find("[SKIPPED] Already exists: vorn\\messages.cs\n"), std::string::npos) << out;
}

// A ".msg" file that another user linked, in a shared working folder, to a file of the user running
// gives no constants: the words of that file, a private one, would be written into messages.cs for
// everyone who reads the folder. The link's read failure is logged; the other files still count.
TEST_F(DotNet, MsgFileLinkedByAnotherUserToThisUsersFileGivesNoConstants) {
  if (!testing::IsRoot()) GTEST_SKIP() << "links of another user can only be made by root";
  WriteBytes(root() / "a.csproj", kProject);
  WriteBytes(vorn() / "grp/a.msg", "S1F1 W\n");
  const fs::path secret = tmp_.path() / "secret";
  testing::WriteFile(secret, "PRIVATEWORD and more\n", 0600);
  const fs::path link = vorn() / "grp/b.msg";
  fs::create_symlink(secret, link);
  ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
  std::string out;
  ASSERT_TRUE(Run(&out).has_value()) << out;
  const std::string code = ReadFile(vorn() / "messages.cs");
  EXPECT_NE(code.find("S1F1"), std::string::npos) << code;
  EXPECT_EQ(code.find("PRIVATEWORD"), std::string::npos) << code;
  EXPECT_NE(out.find("[ERROR] Failed to read " + link.string() + ": read " + link.string() + ": a link of user 65534"),
            std::string::npos)
      << out;
}

TEST_F(DotNet, KeywordNamesAreWrittenAsVerbatimIdentifiers) {
  WriteBytes(root() / "p.csproj", "<ItemGroup>\n</ItemGroup>\n");
  WriteBytes(vorn() / "__makeref/a.msg", "class W\nevent W\nobject W\nClass W\nvar W\n__arglist W\nint-x W\n");
  std::string out;
  ASSERT_TRUE(Run(&out).has_value()) << out;
  EXPECT_EQ(ReadFile(vorn() / "messages.cs"),
            "namespace vornix\n{\n"
            "    public static class @__makeref\n    {\n"
            "        public const string @class = \"__makeref.class\";\n"
            "        public const string @event = \"__makeref.event\";\n"
            "        public const string @object = \"__makeref.object\";\n"
            "        public const string Class = \"__makeref.Class\";\n"
            "        public const string var = \"__makeref.var\";\n"
            "        public const string @__arglist = \"__makeref.__arglist\";\n"
            "        public const string int_x = \"__makeref.int-x\";\n"
            "    }\n\n"
            "}\n");
  // The log names the constants and the class as the naming rules give them.
  EXPECT_NE(out.find("[PROCESSED] a.msg:1 -> const class\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[CLASS CREATED] __makeref with 1 msg files\n"), std::string::npos) << out;
}

// A folder whose files name one message twice, or name two messages that the naming turns into one
// constant, still gives a class that declares each name once; the first definition in walk order wins.
TEST_F(DotNet, ANameDeclaredTwiceInAFolderIsDeclaredOnce) {
  WriteBytes(root() / "p.csproj", "<ItemGroup>\n</ItemGroup>\n");
  WriteBytes(vorn() / "grp/a.msg", "S1F1 W L,0\nS1F1-Req W\n");
  WriteBytes(vorn() / "grp/b.msg", "S1F1 W L,0\nS1F1.Req W\nS2F1 W\n");
  WriteBytes(vorn() / "other/a.msg", "S1F1 W\n");
  std::string out;
  ASSERT_TRUE(Run(&out).has_value()) << out;
  EXPECT_EQ(ReadFile(vorn() / "messages.cs"),
            "namespace vornix\n{\n"
            "    public static class Grp\n    {\n"
            "        public const string S1F1 = \"grp.S1F1\";\n"
            "        public const string S1F1_Req = \"grp.S1F1-Req\";\n"
            "        public const string S2F1 = \"grp.S2F1\";\n"
            "    }\n\n"
            "    public static class Other\n    {\n"
            "        public const string S1F1 = \"other.S1F1\";\n"
            "    }\n\n"
            "}\n");
  for (const std::string_view line : {"[SKIPPED] b.msg:1 -> const S1F1 is declared already",
                                       "[SKIPPED] b.msg:2 -> const S1F1_Req is declared already",
                                       "[PROCESSED] b.msg:3 -> const S2F1"}) {
    EXPECT_NE(out.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << out;
  }
}

TEST_F(DotNet, InsertionKeepsTheProjectText) {
  struct Case {
    std::string project, want;
  };
  const std::string entries = "    <Content Include=\"vorn\\x.js\" />";
  const Case cases[] = {
      // Before the last closing tag, which keeps its indentation on its own line.
      {"<Project>\r\n  <ItemGroup>\r\n  </ItemGroup>\r\n  <ItemGroup>\r\n  </ItemGroup>\r\n</Project>\r\n",
       "<Project>\r\n  <ItemGroup>\r\n  </ItemGroup>\r\n  <ItemGroup>\r\n  \n" + entries +
           "\n</ItemGroup>\r\n</Project>\r\n"},
      // Without a closing tag nothing is inserted.
      {"<Project>\n  <PropertyGroup />\n</Project>\n", "<Project>\n  <PropertyGroup />\n</Project>\n"},
      // An item of another kind with that path counts as present.
      {"<ItemGroup><None Include=\"vorn\\x.js\" /></ItemGroup>", "<ItemGroup><None Include=\"vorn\\x.js\" /></ItemGroup>"},
      // So does an item with content of its own, as Visual Studio writes it.
      {"<ItemGroup><Content Include=\"vorn\\x.js\">\n<CopyToOutputDirectory>Always</CopyToOutputDirectory>\n</Content></ItemGroup>",
       "<ItemGroup><Content Include=\"vorn\\x.js\">\n<CopyToOutputDirectory>Always</CopyToOutputDirectory>\n</Content></ItemGroup>"},
      // An attribute value ending in "Include=" is no cover for the attribute after it.
      {"<ItemGroup><None Label=\"Include=\" Include=\"vorn\\x.js\" /></ItemGroup>",
       "<ItemGroup><None Label=\"Include=\" Include=\"vorn\\x.js\" /></ItemGroup>"},
      // A path that only begins with the entry's path is another one.
      {"<ItemGroup><None Include=\"vorn\\x.js.bak\" /></ItemGroup>",
       "<ItemGroup><None Include=\"vorn\\x.js.bak\" />\n" + entries + "\n</ItemGroup>"},
  };
  WriteBytes(vorn() / "x.js", "");
  for (const Case& c : cases) {
    WriteBytes(root() / "p.csproj", c.project);
    ASSERT_TRUE(Run().has_value());
    EXPECT_EQ(ReadFile(root() / "p.csproj"), c.want);
  }
  EXPECT_FALSE(fs::exists(vorn() / "messages.cs"));
}

TEST_F(DotNet, PathsAreWrittenAsAttributeText) {
  WriteBytes(root() / "p.csproj", "<ItemGroup>\n</ItemGroup>\n");
  WriteBytes(vorn() / "R&D\" /><Import Project=\"x/a.msg", "S1F1 W\n");
  ASSERT_TRUE(Run().has_value());
  const std::string entry = "    <Content Include=\"vorn\\R&amp;D&quot; \\&gt;&lt;Import Project=&quot;x\\a.msg\" />\n";
  EXPECT_NE(ReadFile(root() / "p.csproj").find(entry), std::string::npos) << ReadFile(root() / "p.csproj");
  const std::string first = ReadFile(root() / "p.csproj");
  ASSERT_TRUE(Run().has_value());
  EXPECT_EQ(ReadFile(root() / "p.csproj"), first);
}

TEST_F(DotNet, ANameInAWindowsCodePageKeepsTheProjectUtf8) {
  // A folder copied from Windows with its names in the local code page (Shift-JIS here): the entry
  // must not put those bytes into the project, which XML readers then refuse as a whole.
  WriteBytes(root() / "p.csproj", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Project>\r\n  <ItemGroup>\r\n  </ItemGroup>\r\n</Project>\r\n");
  WriteBytes(vorn() / "grp/\x83\x81\x83\x62.msg", "S1F1 W\n");
  ASSERT_TRUE(Run().has_value());
  const std::string first = ReadFile(root() / "p.csproj");
  EXPECT_TRUE(base::IsValidUtf8(first)) << first;
  EXPECT_NE(first.find("    <Content Include=\"vorn\\grp\\\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b.msg\" />\n"),
            std::string::npos)
      << first;
  // The entry is found again on the next run.
  ASSERT_TRUE(Run().has_value());
  EXPECT_EQ(ReadFile(root() / "p.csproj"), first);
}

TEST_F(DotNet, FailuresAroundTheConstantsFile) {
  WriteBytes(root() / "p.csproj", "<ItemGroup>\n</ItemGroup>\n");
  // A walk that fails writes nothing.
  std::string out;
  auto s = Run(&out);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "stat " + vorn().string() + ": No such file or directory");
  EXPECT_EQ(ReadFile(root() / "p.csproj"), "<ItemGroup>\n</ItemGroup>\n");

  // A ".msg" file that cannot be read gives no constants; a constants file that cannot be written
  // gets no Compile entry.
  fs::create_directories(vorn() / "grp");
  fs::create_symlink("nowhere", vorn() / "grp/gone.msg");
  fs::create_directories(vorn() / "messages.cs/inner");
  ASSERT_TRUE(Run(&out).has_value()) << out;
  EXPECT_NE(out.find("[ERROR] Failed to read " + vorn().string() + "/grp/gone.msg: "), std::string::npos) << out;
  EXPECT_NE(out.find("[ERROR] Failed to write " + vorn().string() + "/messages.cs: "), std::string::npos) << out;
  EXPECT_EQ(out.find("[ADDING TO PROJECT]"), std::string::npos);

  fs::remove_all(vorn() / "messages.cs");
  ASSERT_TRUE(Run(&out).has_value()) << out;
  EXPECT_EQ(ReadFile(vorn() / "messages.cs"), "namespace vornix\n{\n    public static class Grp\n    {\n    }\n\n}\n");
  EXPECT_NE(out.find("[ADDING TO PROJECT] vorn\\messages.cs\n"), std::string::npos) << out;
}

TEST_F(DotNet, AConstantsFileListedAsContentGetsNoCompileEntry) {
  // A project that lists messages.cs as content (added by hand, or by a build of the project) keeps
  // it so: the new constants file is written, and no Compile entry is added beside the listed one.
  const std::string project =
      "<Project>\n  <ItemGroup>\n    <Content Include=\"vorn\\messages.cs\" />\n  </ItemGroup>\n</Project>\n";
  WriteBytes(root() / "p.csproj", project);
  WriteBytes(vorn() / "grp/a.msg", "S1F1 W\n");
  std::string out;
  ASSERT_TRUE(Run(&out).has_value()) << out;
  EXPECT_NE(ReadFile(vorn() / "messages.cs").find("public const string S1F1 = \"grp.S1F1\";"), std::string::npos);
  EXPECT_NE(out.find("[SKIPPED] messages.cs already exists in project: vorn\\messages.cs\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("[ADDING TO PROJECT]"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(root() / "p.csproj"),
            "<Project>\n  <ItemGroup>\n    <Content Include=\"vorn\\messages.cs\" />\n  \n"
            "    <Content Include=\"vorn\\grp\\a.msg\" />\n"
            "</ItemGroup>\n</Project>\n");
}

// A new file that another command (a pull, the scaffold of a new repository) is writing beside its
// target when the folder is walked gets no entry: it is renamed away in a moment, and the entry would
// stay in the project naming a file that is not there.
TEST_F(DotNet, NewFilesOfAnotherWriterGetNoEntry) {
  WriteBytes(root() / "p.csproj", "<ItemGroup>\n</ItemGroup>\n");
  WriteBytes(vorn() / "app/gem/.gem", "");
  WriteBytes(vorn() / "grp/a.msg", "S1F1 W\n");
  auto writing = CreateTempFile(AT_FDCWD, (vorn() / "app/gem").string() + "/", 0644, "target");
  ASSERT_TRUE(writing) << writing.error().Text();
  auto writingMsg = CreateTempFile(AT_FDCWD, (vorn() / "grp").string() + "/", 0644, "target");
  ASSERT_TRUE(writingMsg) << writingMsg.error().Text();
  std::string out;
  const auto s = Run(&out);
  DropTempFile(AT_FDCWD, writing->path);
  DropTempFile(AT_FDCWD, writingMsg->path);
  ASSERT_TRUE(s.has_value()) << out;
  EXPECT_EQ(ReadFile(root() / "p.csproj"),
            "<ItemGroup>\n\n"
            "    <Content Include=\"vorn\\app\\gem\\.gem\" />\n"
            "    <Content Include=\"vorn\\grp\\a.msg\" />\n"
            "    <Compile Include=\"vorn\\messages.cs\" />\n"
            "</ItemGroup>\n");
  EXPECT_EQ(out.find(".tmp"), std::string::npos) << out;
}

// Another command updating the project at the same time (a "new" or a pull in another process) holds
// the project file from its reading to its writing; this update waits for it and then reads what it
// wrote, so neither writes what it read over the other's entries. The other puts a new file in place,
// as every update does, so the wait ends on a file that the path no longer names.
TEST_F(DotNet, WaitsForAnotherUpdateOfTheProject) {
  if (!fs::exists("/proc/locks")) GTEST_SKIP() << "no /proc/locks to see the update waiting";
  const fs::path project = root() / "p.csproj";
  WriteBytes(project, "<ItemGroup>\n</ItemGroup>\n");
  WriteBytes(vorn() / "line1.vorn.md", "");
  platform::UniqueFd other(::open(project.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(other.Valid());
  ASSERT_EQ(::flock(other.Get(), LOCK_EX), 0);

  std::atomic<bool> done{false};
  base::Status updated;
  std::string out;
  std::thread update([&] {
    updated = Run(&out);
    done = true;
  });
  while (!done && !testing::LockWaitedFor(project)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool waited = !done;
  // What the other update writes before it lets go. No ASSERT before the join.
  if (waited) {
    EXPECT_TRUE(ReplaceFile(project.string(), "<ItemGroup>\n    <Content Include=\"vorn\\line2.vorn.md\" />\n</ItemGroup>\n",
                            0644)
                    .has_value());
  }
  other.Reset();
  update.join();
  EXPECT_TRUE(waited) << "the update ran while another one held the project file";
  ASSERT_TRUE(updated.has_value()) << out;
  if (waited) {
    EXPECT_EQ(ReadFile(project),
              "<ItemGroup>\n    <Content Include=\"vorn\\line2.vorn.md\" />\n\n"
              "    <Content Include=\"vorn\\line1.vorn.md\" />\n</ItemGroup>\n");
  }
}

TEST_F(DotNet, ProjectFileKeepsItsModeAndLink) {
  WriteBytes(root() / "real/p.csproj", "<ItemGroup>\n</ItemGroup>\n");
  ::chmod((root() / "real/p.csproj").c_str(), 0664);
  fs::create_symlink("real/p.csproj", root() / "p.csproj");
  WriteBytes(vorn() / "x.js", "");
  ASSERT_TRUE(Run().has_value());
  EXPECT_TRUE(fs::is_symlink(root() / "p.csproj"));
  EXPECT_NE(ReadFile(root() / "real/p.csproj").find("vorn\\x.js"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((root() / "real/p.csproj").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);
}

}  // namespace
}  // namespace vorn::packagemanager
