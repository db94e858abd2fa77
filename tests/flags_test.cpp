/*
 * Runs a table of command lines through Flags::Parse and compares the stored flags with the
 * expected pairs, then looks up names that the parse must not have stored.
 */
#include "flags.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vorn {
namespace {

TEST(Flags, ParseTable) {
  struct Case {
    std::string name;
    std::vector<std::string> words;
    std::map<std::string, std::string> flags;
  };
  // A flag takes the next word whatever it looks like: in {"x", "--a", "--b", "c"}, "--a" gets
  // "--b", and "c" is left over.
  const std::vector<Case> cases = {
      {"none", {"run", "line1", "-x", "-"}, {}},
      {"value", {"run", "line1", "--port", "5000"}, {{"--port", "5000"}}},
      {"last word has empty value", {"save", "p", "--path"}, {{"--path", ""}}},
      {"flag value is not a flag", {"x", "--a", "--b", "c"}, {{"--a", "--b"}}},
      {"later value wins", {"x", "--a", "1", "--a", "2"}, {{"--a", "2"}}},
      {"no equals form", {"x", "--port=5000", "1"}, {{"--port=5000", "1"}}},
      {"bare dashes", {"x", "--"}, {{"--", ""}}},
      {"command word counts", {"--a", "b", "--c", "d"}, {{"--a", "b"}, {"--c", "d"}}},
      {"case kept", {"x", "--Port", "1", "--port", "2"}, {{"--Port", "1"}, {"--port", "2"}}},
  };
  for (const auto& c : cases) {
    const Flags f = Flags::Parse(c.words);
    // The loop below looks up expected names only, so an extra flag shows up just in this count.
    EXPECT_EQ(f.Size(), c.flags.size()) << c.name;
    for (const auto& [k, v] : c.flags) {
      EXPECT_TRUE(f.Has(k)) << c.name << " " << k;
      EXPECT_EQ(f.Value(k), v) << c.name << " " << k;
    }
  }
  const Flags f = Flags::Parse({"x", "--a", "--b", "c"});
  EXPECT_FALSE(f.Has("--b"));
  EXPECT_EQ(f.Value("--missing"), "");
}

}  // namespace
}  // namespace vorn
