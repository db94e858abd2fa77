/*
 * Pins the exact text of each error kind in the table and checks that a kind can still be
 * recognised after conversion to base::Error and wrapping. The table test converts each error
 * while its row is built and then compares Text() with the expected string. The other tests cover
 * the two ways to get a text, directly from the typed error or through base::Error, and the
 * identity that tells kinds apart.
 */
#include "model/vornerr/vornerr.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vorn::vornerr {
namespace {

struct TextCase {
  std::string name;
  // Each typed error converts to base::Error here, which lets one vector hold them all.
  base::Error error;
  std::string text;
};

// Texts must match to the byte, including the space that ends the argument count text. An empty
// title drops the brackets from ErrNotExists, ErrNotExistsDirectory and ErrNotDBExists, but
// ErrMessage keeps them as "[]".
TEST(VornErr, EveryKindHasItsFixedText) {
  // Values inside a text have a fixed form too: 1e6 becomes 1e+06, null becomes <nil>, and map
  // keys are sorted, so b, a prints as map[a:x b:1]. The last row shows that "%s" is not taken as
  // a format and that a byte that is not UTF-8 passes through.
  const std::vector<TextCase> cases = {
      {"message", ErrMessage{"SERVER", "down"}, "[SERVER]An error occurred down"},
      {"message empty", ErrMessage{}, "[]An error occurred "},
      {"invalid index", ErrInvalidIndex{-3}, "invalid index : -3"},
      {"argument count", ErrArgumentCount{2, 1},
       "A mismatch occurred between the provided arguments and the parameters required (expected: 2 get: 1) "},
      {"eof", ErrEOF{}, "EOF"},
      {"out of range", ErrOutOfRange{}, "out of range"},
      {"duplication", ErrDuplication{"key1"}, "duplication key1"},
      {"syntax", ErrSyntax{"name"}, "name is empty"},
      {"db exists titled", ErrNotDBExists{"LIST", "a"}, "[LIST]not exists : a"},
      {"db exists plain", ErrNotDBExists{"", "a"}, "not exists : a"},
      {"exists plain", ErrNotExists{"", "a.txt"}, "Not exists : a.txt"},
      {"exists titled", ErrNotExists{"CSPROJ", "a.txt"}, "[CSPROJ]Not exists : a.txt"},
      {"directory titled", ErrNotExistsDirectory{"Repository", "x"}, "[Repository]Not exists directory : x"},
      {"directory plain", ErrNotExistsDirectory{"", "x"}, "Not exists directory : x"},
      {"key", ErrNotFoundKey{"k"}, "can't found key : k"},
      {"json", ErrNotJsonSupport{"m1"},
       "[SYNTAX_ERROR]The package's message does not support JSON formatting : m1"},
      {"array", ErrNotArraySupport{"m1"},
       "[SYNTAX_ERROR]The package's message does not support ARRAY formatting : m1"},
      {"number of text", ErrConvertNumberType{base::Value("abc")}, "Can't convert abc to number"},
      {"number of bool", ErrConvertNumberType{base::Value(true)}, "Can't convert true to number"},
      {"number of float", ErrConvertNumberType{base::Value(1e6)}, "Can't convert 1e+06 to number"},
      {"string of list", ErrConvertStringType{base::Value::List({1, "a", nullptr})},
       "Can't convert [1 a <nil>] to string"},
      {"string of map", ErrConvertStringType{base::Value::Map({{"b", 1}, {"a", "x"}})},
       "Can't convert map[a:x b:1] to string"},
      {"naming", ErrInvalidNaming{"x"}, "invalid name :x"},
      {"enum casting", ErrInvalidEnumCasting{"x"}, "invalid name :x"},
      {"null", ErrNull{"NGObject"}, "NGObject is null"},
      {"not supported", ErrNotSupported{"COM9"}, "COM9 is not supported"},
      {"unknown command", ErrUnknownCommand{"COM"}, "unknown command COM"},
      {"failed command", ErrFailedCommand{"x y"}, "command not executing (x y)"},
      {"bytes and percent kept", ErrNotFoundKey{"%s\xff%d"}, "can't found key : %s\xff%d"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.Text(), c.text) << c.name;
}

TEST(VornErr, ErrorTextMatchesConversionAndFollowsFields) {
  ErrNotExists e{"", "a.txt"};
  EXPECT_EQ(e.Error(), base::Error(e).Text());
  // Changing the field after the first call shows that the text is built from the current fields,
  // not kept from construction.
  e.Title = "T";
  EXPECT_EQ(e.Error(), "[T]Not exists : a.txt");
  // A copy held by reference gives the same text.
  auto shared = std::make_shared<ErrNotExists>(e);
  EXPECT_EQ(shared->Error(), e.Error());
}

TEST(VornErr, ConvertedErrorsKeepTheirKindWhenWrapped) {
  base::Status failed = base::Fail(ErrArgumentCount{3, 2});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(ErrArgumentCount::kIdentity));
  // The second kind must not match, or an Is that accepts everything would pass.
  EXPECT_FALSE(failed.error().Is(ErrEOF::kIdentity));
  // Wrap puts "set: " before the text and leaves the identity of the inner error in reach of Is.
  const base::Error wrapped = failed.error().Wrap("set");
  EXPECT_TRUE(wrapped.Is(ErrArgumentCount::kIdentity));
  EXPECT_EQ(wrapped.Text(),
            "set: A mismatch occurred between the provided arguments and the parameters required (expected: 3 get: 2) ");
}

}  // namespace
}  // namespace vorn::vornerr
