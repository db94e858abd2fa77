/*
 * Checks JSON output at three levels: quoted strings, whole values and the streaming writer.
 * Expected texts come from reference tables, from cases written out here, and from a slow
 * byte-by-byte quoter that the fast one is compared with. The three escape modes differ in how
 * they treat HTML characters and the two Unicode separators, so string checks are repeated per
 * mode where that matters. Failures of values and writers are checked by their exact error text.
 */
#include "base/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "tsv_table.hpp"

namespace vorn::base {
namespace {

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement is not scanned again. `from`
  // must not be empty: an empty text is found at each position and the loop would not end.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

TEST(JsonString, EveryReferenceRow) {
  testing::TsvTable table = testing::ReadConventionTable("json_string.tsv");
  // An empty table would let the loop pass without a single check.
  ASSERT_FALSE(table.rows.empty());
  const std::size_t input = table.Column("input_hex");
  const std::size_t json = table.Column("json");
  for (const auto& row : table.rows) {
    const std::string in = testing::HexToBytes(row.cells[input]);
    const std::string& want = row.cells[json];
    EXPECT_EQ(JsonString(in), want) << "row " << row.line;

    // The same rows without the HTML escapes, and for the log writer also without the escapes of
    // the line and paragraph separators.
    std::string noHtml = ReplaceAll(ReplaceAll(ReplaceAll(want, "\\u003c", "<"), "\\u003e", ">"), "\\u0026", "&");
    EXPECT_EQ(JsonStringNoHtml(in), noHtml) << "row " << row.line;
    // Built on the text without HTML escapes, since the log mode drops both kinds. The separators
    // then stand as their raw UTF-8 bytes, E2 80 A8 and E2 80 A9.
    std::string log = ReplaceAll(ReplaceAll(noHtml, "\\u2028", "\xe2\x80\xa8"), "\\u2029", "\xe2\x80\xa9");
    EXPECT_EQ(JsonStringLog(in), log) << "row " << row.line;
  }
}

TEST(JsonString, InvalidUtf8Forms) {
  struct Case {
    std::string in;
    std::string json;
  };
  // A broken sequence gives one replacement per byte, not one for the whole: the two bytes E2 82
  // become two. The last row passes its length, because a string built from the bare literal would
  // end at the zero byte.
  const Case cases[] = {
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},                  // overlong
      {"\xe0\x80\xaf", "\"\\ufffd\\ufffd\\ufffd\""},            // overlong three-byte form
      {"\xf0\x8f\xbf\xbf", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // overlong four-byte form
      {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // above U+10FFFF
      {"\xe2\x82", "\"\\ufffd\\ufffd\""},                  // cut short
      {"\x80x", "\"\\ufffdx\""},                           // stray continuation byte
      {"\xf0\x9f\x98", "\"\\ufffd\\ufffd\\ufffd\""},
      {std::string("a\0b", 3), "\"a\\u0000b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.in), c.json);
}

TEST(JsonString, LongTextsEscapeLikeTheirParts) {
  // Repeated units whose lengths do not divide the writer's piece size, so piece boundaries fall
  // inside escapes and multi-byte sequences.
  for (std::string unit : {std::string("a\xc3\xa9<\xe2\x80\xa8\xff\""), std::string("bb\xf0\x9f\x98\x80\nxyz")}) {
    // Escaping one unit and repeating the result is valid only because both units begin and end
    // with an ASCII character, so no multi-byte sequence can form where two copies meet.
    std::string inner = JsonString(unit);
    // Drops the surrounding quotes, which the long text has only once.
    inner = inner.substr(1, inner.size() - 2);
    std::string text, want = "\"";
    for (int k = 0; k < 5000; ++k) {
      text += unit;
      want += inner;
    }
    want += '"';
    EXPECT_EQ(JsonString(text), want);
  }
}

// The escaping written out byte by byte, as the rules say it, to hold the writer's fast paths to.
std::string ReferenceQuoted(std::string_view s, JsonEscape escape) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Reads past the end give 0, which is no continuation byte, so a sequence cut short fails the
    // range checks below without a length test of its own.
    const auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    const auto cont = [](unsigned b) { return b >= 0x80 && b <= 0xBF; };
    // Zero means invalid. Lead bytes 80 to C1 and F5 to FF match no branch and keep it.
    std::size_t n = 0;
    if (c < 0x80) {
      n = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = cont(at(1)) ? 2 : 0;
    } else if (c >= 0xE0 && c <= 0xEF) {
      // The second byte has a narrower range after two leads: E0 needs at least A0, or the form is
      // overlong, and ED at most 9F, or it encodes a surrogate.
      const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      n = at(1) >= lo && at(1) <= hi && cont(at(2)) ? 3 : 0;
    } else if (c >= 0xF0 && c <= 0xF4) {
      // F0 needs at least 90 to rule out overlong forms, F4 at most 8F to stay within U+10FFFF.
      const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      n = at(1) >= lo && at(1) <= hi && cont(at(2)) && cont(at(3)) ? 4 : 0;
    }
    if (n == 0) {
      out += "\\ufffd";
      // Moves on by one byte only, so the rest of a broken sequence is judged afresh and a valid
      // character right after it is kept.
      ++i;
      continue;
    }
    // Must come before the branch for multi-byte sequences, which would copy the separators
    // unchanged.
    if (n == 3 && escape != JsonEscape::kLog && c == 0xE2 && at(1) == 0x80 && (at(2) == 0xA8 || at(2) == 0xA9)) {
      out += at(2) == 0xA8 ? "\\u2028" : "\\u2029";
    } else if (n > 1) {
      out.append(s.substr(i, n));
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n' || c == '\r' || c == '\t') {
      out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
    } else if (c < 0x20 || (escape == JsonEscape::kStandard && (c == '<' || c == '>' || c == '&'))) {
      out += "\\u00";
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
    i += n;
  }
  return out + '"';
}

TEST(JsonString, EveryLengthWithASpecialByteAtEveryPlace) {
  // Plain runs of 0 to 40 bytes with one byte or sequence that needs a look at each position, so
  // that it falls in every part of the writer's scan (bytes, words, blocks and the overlapping end).
  const std::string specials[] = {"\"",  "\\", "<",        ">",          "&",    "\n",  std::string(1, '\0'),
                                  "\x1f", "\x7f", "\xc3\xa9", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xff", "\xe2\x80",
                                  "\xf0\x9f\x98\x80", "=", "?", "#", "$", "'"};
  for (JsonEscape escape : {JsonEscape::kStandard, JsonEscape::kNoHtml, JsonEscape::kLog}) {
    for (std::size_t length = 0; length <= 40; ++length) {
      const std::string plain(length, 'a');
      // Starts with content, to show that the function appends and does not overwrite.
      std::string out = "x";
      AppendJsonString(out, plain, escape);
      ASSERT_EQ(out, "x" + ReferenceQuoted(plain, escape)) << length;
      // Runs up to and including `length`, so the special also comes after the last plain byte;
      // with length 0 it stands alone.
      for (std::size_t at = 0; at <= length; ++at) {
        for (const std::string& special : specials) {
          const std::string text = plain.substr(0, at) + special + plain.substr(at);
          std::string got;
          AppendJsonString(got, text, escape);
          ASSERT_EQ(got, ReferenceQuoted(text, escape))
              << "escape " << static_cast<int>(escape) << " length " << length << " at " << at;
        }
      }
    }
  }
}

// Maps the names used in the reference table to functions that build the value. The map is static,
// made on the first call, so the returned reference stays valid.
const std::map<std::string, std::function<Value()>>& ValueCases() {
  static const std::map<std::string, std::function<Value()>> cases = {
      {"map with keys b,a,B,10,9",
       [] { return Value::Map({{"b", 1}, {"a", "x"}, {"B", true}, {"10", Value()}, {"9", 2.5}}); }},
      {"record fields name,size,alpha", [] { return Value::Record({{"name", "n"}, {"size", 3}, {"alpha", true}}); }},
      {"bytes 0x01 0x02 0xff", [] { return Value::Bytes("\x01\x02\xff"); }},
      {"empty bytes", [] { return Value::Bytes(""); }},
      {"nil list", [] { return Value::NilList(); }},
      {"empty list", [] { return Value::List({}); }},
      {"list of mixed", [] { return Value::List({1, "a", Value(), true, 1.5}); }},
      {"nested map", [] { return Value::Map({{"z", Value::Map({{"y", 1}, {"x", 2}})}}); }},
      {"int64 max", [] { return Value(std::numeric_limits<std::int64_t>::max()); }},
      {"uint64 max", [] { return Value(std::numeric_limits<std::uint64_t>::max()); }},
  };
  return cases;
}

TEST(ToJson, EveryReferenceRow) {
  testing::TsvTable table = testing::ReadConventionTable("json_value.tsv");
  ASSERT_FALSE(table.rows.empty());
  const std::size_t name = table.Column("value");
  const std::size_t json = table.Column("json");
  for (const auto& row : table.rows) {
    auto it = ValueCases().find(row.cells[name]);
    // A table row whose name has no entry in the map fails here, so a new row needs a builder
    // under exactly the same name.
    ASSERT_NE(it, ValueCases().end()) << "no value for row " << row.line << ": " << row.cells[name];
    Result<std::string> text = ToJson(it->second());
    ASSERT_TRUE(text) << text.error().Text();
    EXPECT_EQ(*text, row.cells[json]) << "row " << row.line;
  }
}

TEST(ToJson, OtherKinds) {
  struct Case {
    Value v;
    std::string json;
  };
  // Nil lists, maps and bytes become null, while an empty list stays []. Bytes are written in
  // Base64: two bytes end in one "=", four bytes in two. The float 0.1f must keep its short form;
  // widened to double it would print as 0.10000000149011612.
  const Case cases[] = {
      {Value(), "null"},
      {Value::NilMap(), "null"},
      {Value::NilBytes(), "null"},
      {Value::Bytes("ab"), "\"YWI=\""},
      {Value::Bytes("abcd"), "\"YWJjZA==\""},
      {Value(0.1f), "0.1"},
      {Value(1e21), "1e+21"},
      {Value(std::int8_t{-8}), "-8"},
      {Value::Record({}), "{}"},
      {Value::Map({{"<k>", "a&b"}}), "{\"\\u003ck\\u003e\":\"a\\u0026b\"}"},
      {Value::List({Value::NilList(), Value::List({})}), "[null,[]]"},
  };
  for (const auto& c : cases) {
    Result<std::string> text = ToJson(c.v);
    ASSERT_TRUE(text) << text.error().Text();
    EXPECT_EQ(*text, c.json);
  }
  // The mode applies to keys as well as values.
  EXPECT_EQ(ToJson(Value::Map({{"<", "&"}}), JsonEscape::kNoHtml).value(), "{\"<\":\"&\"}");
}

TEST(ToJson, FloatsWithoutJsonFormAreErrors) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Value v;
    std::string error;
  };
  // The bad number also sits inside a list, a map and a record, to show that the error comes out
  // of nested values.
  const Case cases[] = {
      {Value(nan), "json: unsupported value: NaN"},
      {Value::List({1, Value(inf)}), "json: unsupported value: +Inf"},
      {Value::Map({{"a", Value(-inf)}}), "json: unsupported value: -Inf"},
      {Value::Record({{"f", Value(static_cast<float>(nan))}}), "json: unsupported value: NaN"},
  };
  for (const auto& c : cases) {
    Result<std::string> text = ToJson(c.v);
    // The text is streamed only if the assertion fails, and then the result does hold one.
    ASSERT_FALSE(text) << *text;
    EXPECT_EQ(text.error().Text(), c.error);
  }
}

TEST(JsonWriter, StreamsRecordsLikeValues) {
  JsonWriter w;
  // Members appear in the order they are written, and the commas come from the writer. Raw text
  // goes in unquoted. The three bytes 01 02 FF fill one Base64 group, so "AQL/" has no padding.
  w.BeginObject()
      .Key("name").String("n<")
      .Key("size").Int(-3)
      .Key("count").Uint(std::numeric_limits<std::uint64_t>::max())
      .Key("ratio").Float(0.5)
      .Key("f32").Float32(0.1f)
      .Key("raw").Raw("{\"x\":1}")
      .Key("bytes").Bytes("\x01\x02\xff")
      .Key("list").BeginArray().Bool(true).Null().BeginObject().EndObject().EndArray()
      .EndObject();
  Result<std::string> text = w.Finish();
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(*text,
            "{\"name\":\"n\\u003c\",\"size\":-3,\"count\":18446744073709551615,\"ratio\":0.5,\"f32\":0.1,"
            "\"raw\":{\"x\":1},\"bytes\":\"AQL/\",\"list\":[true,null,{}]}");

  // The appending form keeps what the buffer held; the log escaping leaves HTML characters alone.
  std::string line = "prefix ";
  // This writer appends to the caller's string, so it ends with Close() and the text is read from
  // `line`.
  JsonWriter log(line, JsonEscape::kLog);
  log.BeginObject().Key("message").String("a<b\n\xe2\x80\xa8").EndObject();
  EXPECT_TRUE(log.Close());
  EXPECT_EQ(line, "prefix {\"message\":\"a<b\\n\xe2\x80\xa8\"}");
}

TEST(JsonWriter, MisuseIsReportedByFinish) {
  struct Case {
    const char* what;
    std::function<void(JsonWriter&)> write;
    std::string error;
  };
  // A misused call does not break the chain; the error waits until Finish(). In the last row the
  // NaN comes before the misplaced key, and the first error is the one reported.
  const Case cases[] = {
      {"value without key", [](JsonWriter& w) { w.BeginObject().Int(1).EndObject(); }, "json: object member without a key"},
      {"key in array", [](JsonWriter& w) { w.BeginArray().Key("a").EndArray(); }, "json: key outside an object"},
      {"unbalanced", [](JsonWriter& w) { w.BeginArray().EndObject(); }, "json: unbalanced end of object"},
      {"two values", [](JsonWriter& w) { w.Int(1).Int(2); }, "json: more than one top-level value"},
      {"unfinished", [](JsonWriter& w) { w.BeginObject().Key("a"); }, "json: unfinished text"},
      {"nothing", [](JsonWriter&) {}, "json: unfinished text"},
      {"first error stays", [](JsonWriter& w) { w.BeginArray().Float(NAN).Key("x").EndArray(); },
       "json: unsupported value: NaN"},
  };
  for (const auto& c : cases) {
    // A new writer per case, so that no error carries over to the next.
    JsonWriter w;
    c.write(w);
    Result<std::string> text = w.Finish();
    ASSERT_FALSE(text) << c.what << ": " << *text;
    EXPECT_EQ(text.error().Text(), c.error) << c.what;
  }
}

TEST(JsonWriter, ScalarAtTopLevelAndReuseAfterFinish) {
  JsonWriter w;
  EXPECT_EQ(w.String("x").Finish().value(), "\"x\"");
  // Works only if Finish() has reset the writer: otherwise the array would count as a second
  // top-level value.
  EXPECT_EQ(w.BeginArray().Int(1).Int(2).EndArray().Finish().value(), "[1,2]");
}

}  // namespace
}  // namespace vorn::base
