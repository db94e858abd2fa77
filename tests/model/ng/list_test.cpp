/*
 * Checks fault records in memory, without a store. Single items go through their stored JSON and
 * back, and lists are turned into two JSON forms, filtered and visited. The list tests mostly
 * share Sample(), which has two categories, a type code without a name and a message that needs
 * escaping. The last test fixes the bytes of the record keys.
 */
#include "model/ng/list.hpp"

#include <string_view>

#include <gtest/gtest.h>

namespace vorn::ng {
namespace {

using namespace std::string_view_literals;

List Sample() {
  List l;
  // Record numbers run across categories: 0 and 2 here, 1 in NG_SERVER.
  l.Items["NG_PACKAGE"] = {{0, "NG_PACKAGE", 1010, "pkg1", "load failed"}, {2, "NG_PACKAGE", 1007, "pkg2", "x"}};
  l.Items["NG_SERVER"] = {{1, "NG_SERVER", 1011, "SYSTEM", "<line1> & \"co\""}};
  return l;
}

TEST(NgTypes, NamesOfTheCodes) {
  // The 15 names are codes 1000 to 1009 and 1011 to 1015; the gap at 1010 and codes outside the
  // range give an empty name.
  EXPECT_EQ(NG_TYPE_MESSAGE().size(), 15u);
  struct Case {
    NGTYPE code;
    const char* name;
  };
  const Case cases[] = {
      {1000, "NG_TYPE_UNKNOWN"},     {1001, "NG_TYPE_NOT_EXIST"},   {1002, "NG_TYPE_MISSMATCHING"},
      {1003, "NG_TYPE_UNDERFLOW"},   {1004, "NG_TYPE_OVERFLOW"},    {1005, "NG_TYPE_EMPTY"},
      {1006, "NG_TYPE_CREATE"},      {1007, "NG_TYPE_LOAD_OBJECT"}, {1008, "NG_TYPE_SYNTAX_ERROR"},
      {1009, "NG_TYPE_SYNC"},        {1010, ""},                    {1011, "NG_TYPE_RUN"},
      {1012, "NG_TYPE_SET"},         {1013, "NG_TYPE_GET"},         {1014, "NG_TYPE_ALLOCATED"},
      {1015, "NG_TYPE_OPEN_FAIELD"}, {1016, ""},                    {1022, ""},
      {0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TypeName(c.code), c.name) << c.code;
}

TEST(NgItem, StoredJsonAndBack) {
  const Item item{7, "NG_PACKAGE", 1010, "pkg1", "<a> & \"b\"\n\xFF\u2028"};
  EXPECT_EQ(item.Json(),
            "{\"category\":\"NG_PACKAGE\",\"type\":1010,\"group\":\"pkg1\","
            "\"message\":\"\\u003ca\\u003e \\u0026 \\\"b\\\"\\n\\ufffd\\u2028\"}");
  auto back = Item::FromJson(item.Json());
  ASSERT_TRUE(back);
  Item want = item;
  // The record number is not part of the stored JSON, so it comes back as 0.
  want.key = 0;
  want.MESSAGE = "<a> & \"b\"\n\xEF\xBF\xBD\u2028";
  EXPECT_EQ(*back, want);

  // Absent members keep their defaults; a member of the wrong kind, as below, fails the whole
  // item.
  EXPECT_EQ(Item::FromJson("{}"), Item{});
  // The type is a 16-bit code: 65535 is the largest that is read.
  auto largest = Item::FromJson("{\"type\":65535}");
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->TYPE, 65535);
  for (const char* bad : {"", "not json", "[1]", "{\"type\":\"x\"}", "{\"type\":65536}", "{\"type\":70000}",
                          "{\"type\":-1}", "{\"type\":1.5}", "{\"group\":1}", "{\"message\":[]}", "{\"category\":true}"}) {
    EXPECT_FALSE(Item::FromJson(bad)) << bad;
  }
  // A damaged record: JSON, then a NUL and anything.
  for (std::string_view bad : {"{}\0"sv, "{\"group\":\"g\"}\0\0"sv, "{\"message\":\"m\"}\0{\"x\":"sv,
                               "{\"message\":\"a\0b\"}"sv}) {
    // The sv suffix keeps the bytes after a NUL. As a C string the first case would shrink to {}
    // and parse. The size is printed because the text itself contains NULs.
    EXPECT_FALSE(Item::FromJson(bad)) << bad.size();
  }
}

TEST(NgList, JsonTextAndModels) {
  EXPECT_EQ(List{}.JsonText(), "[]");
  // This form is one flat array with the type given by name, so 1010 shows as an empty string.
  // Json() instead groups by category and keeps the number.
  EXPECT_EQ(Sample().JsonText(),
            "[{\"category\":\"NG_PACKAGE\",\"group\":\"pkg1\",\"type\":\"\",\"message\":\"load failed\"},"
            "{\"category\":\"NG_PACKAGE\",\"group\":\"pkg2\",\"type\":\"NG_TYPE_LOAD_OBJECT\",\"message\":\"x\"},"
            "{\"category\":\"NG_SERVER\",\"group\":\"SYSTEM\",\"type\":\"NG_TYPE_RUN\","
            "\"message\":\"\\u003cline1\\u003e \\u0026 \\\"co\\\"\"}]");
  const std::vector<JsonModel> want = {{"NG_PACKAGE", "pkg1", "", "load failed"},
                                       {"NG_PACKAGE", "pkg2", "NG_TYPE_LOAD_OBJECT", "x"},
                                       {"NG_SERVER", "SYSTEM", "NG_TYPE_RUN", "<line1> & \"co\""}};
  EXPECT_EQ(Sample().JsonModels(), want);
}

TEST(NgList, JsonFormLeavesOutTheRecordNumber) {
  EXPECT_EQ(List{}.Json(), "{\"items\":{}}");
  List one;
  one.Items["NG_PACKAGE"] = {{5, "NG_PACKAGE", 1010, "pkg1", "load failed"}};
  EXPECT_EQ(one.Json(),
            "{\"items\":{\"NG_PACKAGE\":[{\"category\":\"NG_PACKAGE\",\"type\":1010,\"group\":\"pkg1\","
            "\"message\":\"load failed\"}]}}");
}

TEST(NgList, Filter) {
  struct Case {
    const char* query;
    std::vector<std::string> messages;
  };
  // The value ends at a second =, the match is case-sensitive, and only the group key selects
  // anything.
  const Case cases[] = {
      {"group=pkg1", {"load failed"}},
      {"group=SYSTEM", {"<line1> & \"co\""}},
      {"group=pkg1=more", {"load failed"}},
      {"group=PKG1", {}},
      {"group=", {}},
      {"group", {}},
      {"name=pkg1", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    Sample().Filter(c.query).ForEach([&](const std::string& category, const Item& item) {
      EXPECT_EQ(category, item.CATEGORY);
      got.push_back(item.MESSAGE);
    });
    EXPECT_EQ(got, c.messages) << c.query;
  }
  // A category left without records is dropped, not kept as an empty list.
  EXPECT_EQ(Sample().Filter("group=pkg2").Items.count("NG_SERVER"), 0u);
  EXPECT_EQ(Sample().Filter("name=pkg1").JsonText(), "[]");
}

TEST(NgList, ForEachVisitsEveryRecord) {
  int n = 0;
  Sample().ForEach([&](const std::string&, const Item&) { ++n; });
  EXPECT_EQ(n, 3);
  // A null callback is accepted.
  Sample().ForEach(nullptr);
}

TEST(NgList, RecordKeysAreLittleEndian) {
  // The explicit length is needed because the bytes include NULs. Low byte first means byte order
  // is not number order: 256 (00 01 00 00) sorts before 1 (01 00 00 00).
  EXPECT_EQ(RecordKey(0), std::string("\0\0\0\0", 4));
  EXPECT_EQ(RecordKey(0x01020304), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(RecordNumber(std::string("\x04\x03\x02\x01", 4)), 0x01020304u);
  EXPECT_EQ(RecordNumber(std::string("\xFF\xFF\xFF\xFF", 4)), 0xFFFFFFFFu);
  // A key must be exactly four bytes to give a number.
  EXPECT_FALSE(RecordNumber("abc"));
  EXPECT_FALSE(RecordNumber("abcde"));
}

}  // namespace
}  // namespace vorn::ng
