/*
 * Checks a value type that holds one of several kinds: its default text, kind and width,
 * conversions, sharing on copy, and equality. The first test pairs rows of a reference table with
 * factories by row name, and the rest compare against literal cases. Several cases set apart
 * values that print alike but are not equal, such as a nil list and an empty one.
 */
#include "base/value.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "tsv_table.hpp"

namespace vorn::base {
namespace {

// The values named by the rows of value_text.tsv.
const std::map<std::string, std::function<Value()>>& TextCases() {
  // Built on the first call and kept afterwards. Returning the same map each time lets the
  // iterator from one call's find be compared with another call's end. Entries are factories, so a
  // value is built when its row is reached.
  static const std::map<std::string, std::function<Value()>> cases = {
      {"nil", [] { return Value(); }},
      {"true", [] { return Value(true); }},
      {"false", [] { return Value(false); }},
      {"integer -5", [] { return Value(-5); }},
      {"unsigned byte 200", [] { return Value(std::uint8_t{200}); }},
      {"byte string 72 73", [] { return Value::Bytes("HI"); }},
      {"list 1 a nil", [] { return Value::List({1, "a", Value()}); }},
      {"map b:1 a:x", [] { return Value::Map({{"b", 1}, {"a", "x"}}); }},
      {"empty list", [] { return Value::List({}); }},
      {"empty map", [] { return Value::Map(ValueMap{}); }},
      {"nested", [] { return Value::List({Value::List({1, 2}), Value::Map({{"k", 1.5}})}); }},
      {"numbers 1e6 and 0.5 in a list", [] { return Value::List({1e6, 0.5}); }},
      {"string with space", [] { return Value("a b"); }},
  };
  return cases;
}

TEST(Value, DefaultTextOfEveryReferenceRow) {
  testing::TsvTable table = testing::ReadConventionTable("value_text.tsv");
  ASSERT_FALSE(table.rows.empty());
  const std::size_t name = table.Column("value");
  const std::size_t text = table.Column("default_text(%v)");
  for (const auto& row : table.rows) {
    const std::string& what = row.cells[name];
    auto it = TextCases().find(what);
    // A table row with no factory stops the test. The reverse goes unnoticed: a factory whose row
    // has left the table is simply not used.
    ASSERT_NE(it, TextCases().end()) << "no value for row " << row.line << ": " << what;
    EXPECT_EQ(ToText(it->second()), row.cells[text]) << "row " << row.line << ": " << what;
  }
}

TEST(Value, DefaultTextOfOtherKinds) {
  struct Case {
    Value v;
    std::string text;
  };
  // Nil lists and nil bytes both print "[]". A record prints its values in field order without
  // names. 0.1f must print as 0.1, whereas its digits after widening to double would start
  // 0.10000000149. The byte string is given a length of 2 because a plain C string would end at
  // its leading zero byte.
  const Case cases[] = {
      {Value::NilList(), "[]"},
      {Value::NilMap(), "map[]"},
      {Value::NilBytes(), "[]"},
      {Value::Record({{"name", "n"}, {"size", 3}, {"alpha", true}}), "{n 3 true}"},
      {Value(0.1f), "0.1"},
      {Value(std::int64_t{INT64_MIN}), "-9223372036854775808"},
      {Value(std::uint64_t{UINT64_MAX}), "18446744073709551615"},
      {Value::Map({{"b", Value::List({Value(), "x y"})}, {"B", Value::Bytes(std::string("\0\xff", 2))}}),
       "map[B:[0 255] b:[<nil> x y]]"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToText(c.v), c.text);
}

TEST(Value, KindsWidthsAndAccess) {
  // The width follows the C++ type passed in, while Int and Uint below take it as an argument.
  EXPECT_EQ(Value(std::int8_t{-3}).IntBits(), 8);
  EXPECT_EQ(Value(std::uint16_t{3}).Kind(), ValueKind::kUint);
  EXPECT_EQ(Value::Int(7, 32).IntBits(), 32);
  EXPECT_EQ(Value::Uint(7, 16).IntBits(), 16);
  EXPECT_EQ(Value(1.5f).Kind(), ValueKind::kFloat32);
  EXPECT_EQ(Value("x").Kind(), ValueKind::kString);
  const char* none = nullptr;
  EXPECT_EQ(Value(none), Value(""));  // a null C string is an empty text
  // Nil and empty lists share the text "[]", so IsAbsent is what tells them apart.
  EXPECT_TRUE(Value::NilList().IsAbsent());
  EXPECT_FALSE(Value::List({}).IsAbsent());

  Value m = Value::Map({{"a", 1}, {"a", 2}});
  ASSERT_NE(m.Find("a"), nullptr);
  EXPECT_EQ(m.Find("a")->AsInt(), 2);  // the later entry replaces the earlier
  EXPECT_EQ(m.Find("b"), nullptr);
  Value r = Value::Record({{"z", "last"}, {"a", "first"}});
  // A record keeps the order it was given, so "z" stays ahead of "a". Find still looks fields up
  // by name.
  EXPECT_EQ(r.Fields().front().first, "z");
  EXPECT_EQ(r.Find("a")->AsString(), "first");

  // Copies share storage and compare equal; different widths do not.
  Value l = Value::List({1, "a"});
  Value copy = l;
  // Comparing addresses proves that the copy uses the same item storage. Equal contents alone
  // would not show that.
  EXPECT_EQ(&copy.Items(), &l.Items());
  EXPECT_EQ(copy, Value::List({1, "a"}));
  EXPECT_FALSE(Value(std::int8_t{1}) == Value(1));
  EXPECT_FALSE(Value::NilList() == Value::List({}));
}

TEST(Value, ConversionsAcrossKinds) {
  struct Case {
    Value v;
    std::int64_t asInt;
    std::uint64_t asUint;
    double asDouble;
    bool asBool;
  };
  // Integers wrap between signed and unsigned: -2 reads as 2^64 - 2, and UINT64_MAX reads as -1.
  // Floating values are not truncated to integers, so 2.25 gives 0 and not 2. Text is not parsed
  // either, so "7" gives 0. A kind that does not fit yields zero or false instead of an error.
  const Case cases[] = {
      {Value(-2), -2, UINT64_MAX - 1, -2, false},
      {Value(std::uint64_t{UINT64_MAX}), -1, UINT64_MAX, 18446744073709551615.0, false},
      {Value(std::uint8_t{200}), 200, 200, 200, false},
      {Value(1.5f), 0, 0, 1.5, false},
      {Value(2.25), 0, 0, 2.25, false},
      {Value(true), 0, 0, 0, true},
      {Value(false), 0, 0, 0, false},
      {Value(1), 1, 1, 1, false},  // an integer is not a boolean
      {Value("7"), 0, 0, 0, false},
      {Value(), 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    const std::string what = ToText(c.v);
    EXPECT_EQ(c.v.AsInt(), c.asInt) << what;
    EXPECT_EQ(c.v.AsUint(), c.asUint) << what;
    EXPECT_EQ(c.v.AsDouble(), c.asDouble) << what;
    EXPECT_EQ(c.v.AsBool(), c.asBool) << what;
  }
}

TEST(Value, EqualityLooksAtEveryPart) {
  struct Case {
    Value a, b;
    bool equal;
  };
  // Kind counts before content: signed 1 differs from unsigned 1, and the bytes "ab" differ from
  // the string "ab". Maps compare equal whatever order their entries were given in.
  const Case cases[] = {
      {Value(1.5), Value(2.5), false},
      {Value(0.0), Value(-0.0), true},  // floats compare by value
      {Value(1.5f), Value(2.5f), false},
      {Value(1), Value(1u), false},
      {Value("ab"), Value("ba"), false},
      {Value::Bytes("ab"), Value::Bytes("ba"), false},
      {Value::Bytes("ab"), Value("ab"), false},
      {Value::List({1, "a"}), Value::List({1, "b"}), false},
      {Value::List({1, "a"}), Value::List({1, "a"}), true},
      {Value::Map({{"a", 1}}), Value::Map({{"b", 1}}), false},
      {Value::Map({{"a", 1}}), Value::Map({{"a", 2}}), false},
      {Value::Map({{"a", 1}, {"b", 2}}), Value::Map({{"b", 2}, {"a", 1}}), true},
      {Value::Record({{"a", 1}}), Value::Record({{"b", 1}}), false},
      {Value::Record({{"a", 1}, {"b", 2}}), Value::Record({{"b", 2}, {"a", 1}}), false},  // field order counts
      {Value::Record({{"a", 1}}), Value::Record({{"a", 1}}), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << ToText(c.a) << " vs " << ToText(c.b);
    // The swapped comparison checks that equality gives the same answer from both sides.
    EXPECT_EQ(c.b == c.a, c.equal) << ToText(c.b) << " vs " << ToText(c.a);
  }
}

TEST(Value, MapTextOrdersKeysByBytes) {
  // Bytes above 0x7f sort after ASCII; upper case before lower case.
  Value m = Value::Map({{"\xc3\xa9", 1}, {"z", 2}, {"Z", 3}, {"10", 4}, {"9", 5}});
  // Keys are compared as text, so "10" precedes "9" because '1' is below '9'. The last key starts
  // with byte 0xc3, above 'z' at 0x7a; comparing as signed chars would put it first.
  EXPECT_EQ(ToText(m), "map[10:4 9:5 Z:3 z:2 \xc3\xa9:1]");
}

}  // namespace
}  // namespace vorn::base
