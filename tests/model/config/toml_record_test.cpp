/*
 * Checks how records turn into TOML text and back, first in memory and then through files. A
 * record names its keys once in a TomlFields template, which takes whatever visitor is passed to
 * it. Most tests start from Full(), whose values mostly differ from the defaults, so a field lost
 * or reset on the way shows in a comparison. The file tests compare what is on disk with ToToml,
 * so they lean on the test that pins the exact text.
 */
#include "model/config/toml_record.hpp"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/hidden_attr.hpp"
#include "file_helpers.hpp"
#include "temp_dir.hpp"

namespace vorn::config {
namespace {

namespace fs = std::filesystem;
using vorn::testing::ModeOf;
using vorn::testing::ReadFile;

// Serves both as a single table and as the element of an array of tables. The third argument of
// Field comes out as a comment line above the key.
struct Inner {
  std::string Name;
  std::int64_t N = 0;
  template <class V>
  void TomlFields(V& v) {
    v.Field("name", Name);
    v.Field("n", N, "count");
  }
  bool operator==(const Inner&) const = default;
};

struct Sample {
  std::string S;
  bool B = false;
  std::int64_t I = 0;
  std::vector<std::string> L;
  Inner T;
  std::vector<Inner> A;
  std::vector<Inner> None;
  std::string Odd;
  // Has no key in TomlFields but takes part in the comparison, so a Decode that reset the whole
  // record would be noticed.
  std::string NotStored;
  template <class V>
  void TomlFields(V& v) {
    v.Field("s", S);
    // Visited before b, yet TOML would read a b written after the [table] header as table.b. The
    // writer therefore has to hold tables back until the plain keys are out.
    v.Field("table", T, "a table");
    v.Field("b", B);
    v.Field("items", A, "items");
    v.Field("i", I, "an integer");
    v.Field("list", L);
    v.Field("none", None, "nothing");
    v.Field("odd key", Odd);
  }
  bool operator==(const Sample&) const = default;
};

// None and NotStored stay empty here: the first to show how an empty array of records is written,
// the second because no key carries it.
Sample Full() {
  Sample s;
  s.S = "text";
  s.B = true;
  s.I = -42;
  s.L = {"a", "b"};
  s.T = {"inner", 7};
  s.A = {{"first", 1}, {"second", 2}};
  s.Odd = "x";
  return s;
}

TEST(TomlRecord, WritesPlainKeysFirstThenTablesWithComments) {
  // An empty array of records has no element to give a [[none]] header, so it is written as none =
  // [] among the plain keys. The comment of items stands once above the first header, while the
  // comment of n repeats in each element.
  EXPECT_EQ(ToToml(Full()),
            "s = \"text\"\n"
            "b = true\n"
            "# an integer\n"
            "i = -42\n"
            "list = [\"a\", \"b\"]\n"
            "# nothing\n"
            "none = []\n"
            "\"odd key\" = \"x\"\n"
            "\n"
            "# a table\n"
            "[table]\n"
            "name = \"inner\"\n"
            "# count\n"
            "n = 7\n"
            "\n"
            "# items\n"
            "[[items]]\n"
            "name = \"first\"\n"
            "# count\n"
            "n = 1\n"
            "\n"
            "[[items]]\n"
            "name = \"second\"\n"
            "# count\n"
            "n = 2\n");
}

TEST(TomlRecord, ReadsBackIntoAnEmptyRecord) {
  Sample full = Full();
  // Mixes characters that need an escape, control bytes, a valid two-byte UTF-8 letter and the
  // byte FF, which is not valid UTF-8.
  full.S = "quote \" backslash \\ tab \t line\nnul\x01 del\x7F h\xC3\xA9 bad\xFF cr\r\n bs\b ff\f end";
  full.L = {};
  Sample back;
  back.NotStored = "kept";
  auto s = Decode(ToToml(full), "sample.toml", back);
  ASSERT_TRUE(s) << s.error().Text() << "\n" << ToToml(full);
  // Only the FF changes: it returns as EF BF BD, the UTF-8 form of U+FFFD. The rest, CR LF
  // included, has to survive exactly.
  full.S = "quote \" backslash \\ tab \t line\nnul\x01 del\x7F h\xC3\xA9 bad\xEF\xBF\xBD cr\r\n bs\b ff\f end";
  full.NotStored = "kept";
  EXPECT_EQ(back, full);
}

TEST(TomlRecord, PresentKeysReplaceAbsentKeysKeepUnknownKeysAreIgnored) {
  Sample r = Full();
  auto s = Decode("i = 5\nunknown = 1\nlist = []\n[table]\nn = 9\n[other]\nx = 'y'\n[[items]]\nname = 'only'\n",
                  "sample.toml", r);
  ASSERT_TRUE(s) << s.error().Text();
  Sample want = Full();
  want.I = 5;
  // A key present with an empty array clears the list; leaving the key out would have kept a and
  // b.
  want.L = {};
  want.T.N = 9;                  // the table merges into its record
  // The new element starts from a default Inner, so its N is 0 and not the 1 of the old first
  // element.
  want.A = {{"only", 0}};        // an array replaces the whole list
  EXPECT_EQ(r, want);
}

TEST(TomlRecord, ErrorsNameThePlaceAndKeepTheRecord) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Places are line:column counted from 1, so in i = 'x' the value sits at 1:5. Array indexes in
  // the key path count from 0. Where the parser itself fails, only the place is pinned and its
  // wording is left open.
  const Case cases[] = {
      {"s = ", "sample.toml:1:5: "},
      {"b = true\n[table\n", "sample.toml:2:"},
      {"i = 'x'", "sample.toml:1:5: i: expected an integer, found a string"},
      {"i = 1.5", "sample.toml:1:5: i: expected an integer, found a float"},
      {"b = 1", "sample.toml:1:5: b: expected a boolean, found an integer"},
      {"table = 5", "sample.toml:1:9: table: expected a table, found an integer"},
      {"[table]\nname = true", "sample.toml:2:8: table.name: expected a string, found a boolean"},
      {"[[items]]\nname = 'a'\n[[items]]\nname = 1", "sample.toml:4:8: items[1].name: expected a string"},
      {"items = [1]", "items[0]: expected a table, found an integer"},
      {"items = 'x'", "items: expected an array, found a string"},
      {"list = ['a', 2]", "list[1]: expected a string, found an integer"},
      {"i = 1979-05-27", "sample.toml:1:5: i: expected an integer, found a date"},
      {"i = 07:32:00", "sample.toml:1:5: i: expected an integer, found a time"},
      {"i = 1979-05-27T07:32:00Z", "sample.toml:1:5: i: expected an integer, found a date-time"},
      {"s = [1]", "sample.toml:1:5: s: expected a string, found an array"},
      {"s = {a = 1}", "sample.toml:1:5: s: expected a string, found a table"},
      {"s = \"\xFF\"", "sample.toml:1:"},
      // Inputs on which toml++ 3.3 asserts or reaches unreachable code when built into the program
      // with assertions on; the library the program links fails the parse.
      {"[\x05]", "sample.toml:1:2: "},
      {"s\xEF\xBB\xBD = 1", "sample.toml:1:2: "},
  };
  for (const auto& c : cases) {
    Sample r = Full();
    auto s = Decode(c.text, "sample.toml", r);
    ASSERT_FALSE(s) << c.text;
    EXPECT_NE(s.error().Text().find(c.error), std::string::npos) << c.text << " gave " << s.error().Text();
    // Holds even when part of the text was good: in the items[1].name case the first element
    // decodes, but the record must still have its old list.
    EXPECT_EQ(r, Full()) << c.text;
  }
}

// Dotted keys and headers nest tables with no bound of the parser's own; a file of a few hundred
// kilobytes ran the parser out of stack. A document nested deeper than 256 levels is refused with the
// place where the deep part starts; dots in strings, comments and values count for nothing.
TEST(TomlRecord, DeepNestingIsRefusedWhereItStarts) {
  // Joins parts with dots: 3 gives k.k.k.
  const auto dotted = [](std::size_t parts) {
    std::string key = "k";
    for (std::size_t i = 1; i < parts; ++i) key += ".k";
    return key;
  };
  // Wraps inner in inline tables: 2 levels around 1 give {k = {k = 1}}.
  const auto nested = [](std::size_t levels, std::string_view inner) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += "{k = ";
    text += inner;
    for (std::size_t i = 0; i < levels; ++i) text += "}";
    return text;
  };
  struct Case {
    std::string text;
    const char* error;  // nullptr: parses
  };
  const std::string manyDots(100000, '.');
  // The cases sit on both sides of the limit. A header of 200 parts and a key of 56 make 256 and
  // pass; a key of 57 makes 257 and fails at that key. [[...]] counts one level more than [...],
  // so 256 parts are too many there. After 250 parts and x, the sixth bracket is level 257, which
  // is column 10.
  const Case cases[] = {
      {"[" + dotted(100000) + "]\nx = 1\n", "sample.toml:1:1: nested deeper than 256 levels"},
      {dotted(100000) + " = 1\n", "sample.toml:1:1: nested deeper than 256 levels"},
      {"[" + dotted(257) + "]\n", "sample.toml:1:1: nested deeper than 256 levels"},
      {"[[" + dotted(256) + "]]\n", "sample.toml:1:1: nested deeper than 256 levels"},
      {"[" + dotted(256) + "]\n", nullptr},
      {"[" + dotted(255) + "]\nx = 1\n", nullptr},
      {"[" + dotted(200) + "]\n  " + dotted(57) + " = 1\n", "sample.toml:2:3: nested deeper than 256 levels"},
      {"[" + dotted(200) + "]\n" + dotted(56) + " = 1\n", nullptr},
      {"x = " + nested(200, "{" + dotted(100) + " = 1}") + "\n", "nested deeper than 256 levels"},
      {"[" + dotted(250) + "]\nx = [[[[[[[1]]]]]]]\n", "sample.toml:2:10: nested deeper than 256 levels"},
      {"s = \"" + manyDots + "\"\n# " + manyDots + "\n'a" + manyDots + "' = '''" + manyDots + "'''\nf = 1.5\n",
       nullptr},
      {"[\"" + manyDots + "\".k]\nx = [1.5, {a.b = 2.5}, 'c.d']\n", nullptr},
  };
  for (const auto& c : cases) {
    Sample r = Full();
    auto s = Decode(c.text, "sample.toml", r);
    // Some cases run to over a hundred thousand characters, so messages show only the start.
    const std::string shown = c.text.substr(0, 60);
    if (c.error == nullptr) {
      // The message is evaluated only when the check fails, so error() is not called on a success.
      EXPECT_TRUE(s) << shown << " gave " << s.error().Text();
      continue;
    }
    ASSERT_FALSE(s) << shown;
    EXPECT_NE(s.error().Text().find(c.error), std::string::npos) << shown << " gave " << s.error().Text();
    EXPECT_EQ(r, Full()) << shown;
  }
}

TEST(TomlRecord, SaveReplacesTheFileWithTheModeAndMark) {
  testing::TempDir tmp;
  const fs::path file = tmp / "conf.toml";
  std::ofstream(file) << "old";
  ASSERT_TRUE(Save(file.string(), Full(), true, 0600));
  EXPECT_EQ(ReadFile(file), ToToml(Full()));
  EXPECT_EQ(ModeOf(file), 0600u);
  auto hidden = platform::IsHidden(file.string());
  ASSERT_TRUE(hidden);
  EXPECT_TRUE(*hidden);

  // Goes from hidden and 0600 to plain and 0644, so neither the mark nor the mode of the replaced
  // file may carry over.
  ASSERT_TRUE(Save(file.string(), Sample{}, false, 0644));
  EXPECT_EQ(ModeOf(file), 0644u);
  EXPECT_FALSE(*platform::IsHidden(file.string()));
  // Nothing is left beside the file.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(TomlRecord, SaveIntoAMissingFolderFailsAndWritesNothing) {
  testing::TempDir tmp;
  const fs::path file = tmp / "missing" / "conf.toml";
  auto s = Save(file.string(), Full(), true);
  ASSERT_FALSE(s);
  // The message names the path the caller gave.
  EXPECT_EQ(s.error().Text(), "open " + file.string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(tmp / "missing"));
}

// Makes link() and linkat() fail with `err` in this process from now on, as on a file system that
// has no hard links.
bool RefuseHardLinks(int err) {
  // Jump offsets count the instructions to skip. A match on link skips 2 and a match on linkat
  // skips 1, both landing on the errno return; any other call falls through to the allow. Adding
  // or moving an instruction means recounting them.
  const sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_link, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_linkat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(err) & SECCOMP_RET_DATA)),
  };
  // sock_fprog wants a pointer to non-const, though the kernel only reads the filter.
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), const_cast<sock_filter*>(filter)};
  // The order matters: without no_new_privs the kernel refuses a filter from an unprivileged
  // process. Once installed, the filter cannot be taken off again.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A first file written where no hard link can be made is put in place by a rename, whatever the
// file system answers; before, only two of its answers were taken for that, and any other failed.
TEST(TomlRecord, SaveNewWhereNoHardLinkCanBeMadeRenamesTheFileInPlace) {
  for (const int err : {EPERM, EOPNOTSUPP, ENOSYS, EMLINK}) {
    testing::TempDir tmp;
    const fs::path file = tmp / "conf.toml";
    // The filter stays with the process that takes it, so a child of this one writes the file.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child leaves by _Exit on each path. Returning would run the destructor of tmp, which
      // the parent still needs, and go on with the remaining tests in a second process.
      if (!RefuseHardLinks(err)) std::_Exit(3);
      auto made = SaveNew(file.string(), Full(), true, 0600);
      if (!made) std::fprintf(stderr, "%s\n", made.error().Text().c_str());
      // SaveNew has three outcomes: an error gives 1, true gives 0, and false, meaning a file was
      // kept, gives 2.
      std::_Exit(!made ? 1 : *made ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this comes before WEXITSTATUS.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << std::strerror(err) << ": 1 failed, 2 kept a file, 3 no filter";
    EXPECT_EQ(ReadFile(file), ToToml(Full())) << std::strerror(err);
    EXPECT_EQ(ModeOf(file), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1) << "a file left beside";
  }
}

TEST(TomlRecord, LoadCreatesAMissingFileEmptyAndKeepsTheRecord) {
  testing::TempDir tmp;
  const fs::path file = tmp / "conf.toml";
  Sample r = Full();
  ASSERT_TRUE(Load(file.string(), r));
  // An empty document holds no keys, so nothing in the record is replaced.
  EXPECT_EQ(r, Full());
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 0u);
  // The umask is taken off here, whereas the tests of Save compare the mode in full.
  EXPECT_EQ(ModeOf(file), 0644u & ~testing::CurrentUmask());

  ASSERT_TRUE(Save(file.string(), Full(), false));
  Sample back;
  ASSERT_TRUE(Load(file.string(), back));
  EXPECT_EQ(back, Full());
}

TEST(TomlRecord, LoadFailures) {
  testing::TempDir tmp;
  Sample r;
  auto folder = Load(tmp.str(), r);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().Text(), "open " + tmp.str() + ": Is a directory");

  const fs::path big = tmp / "big.toml";
  {
    // The block closes the stream, so the whole file is written out before Load reads it.
    std::ofstream out(big);
    const std::string line(1 << 20, '#');
    // Seventeen comment lines of 1 MiB each are valid TOML, so only the size can be the reason for
    // refusing them.
    for (int i = 0; i < 17; ++i) out << line << "\n";
  }
  auto large = Load(big.string(), r);
  ASSERT_FALSE(large);
  EXPECT_NE(large.error().Text().find("larger than"), std::string::npos);

  // Load creates a missing file but not the folder it belongs in.
  auto missingFolder = Load((tmp / "no" / "conf.toml").string(), r);
  ASSERT_FALSE(missingFolder);
  EXPECT_NE(missingFolder.error().Text().find("No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace vorn::config
