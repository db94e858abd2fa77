#pragma once
// The JSON writer for every JSON text the system emits. Compact output; map keys in byte order;
// record fields in declared order; byte strings as standard base64; absent lists, maps and byte
// strings as null; floats in the JSON number form (NaN and infinities are the error
// "json: unsupported value: NaN" and so on).
//
// String escapes (JsonEscape::kStandard): \" \\ \n \r \t, other control characters as \u00XX,
// < > & as \u003c \u003e \u0026, U+2028 U+2029 as \u2028 \u2029, every byte that is not part of
// valid UTF-8 as \ufffd. kNoHtml leaves < > & as they are. kLog is the log writer's escaping:
// \" \\ \n \r \t, other control characters as \u00XX, invalid UTF-8 as \ufffd, nothing else.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/value.hpp"

namespace vorn::base {

enum class JsonEscape : std::uint8_t { kStandard, kNoHtml, kLog };

// JSON text of a value.
Result<std::string> ToJson(const Value& v, JsonEscape escape = JsonEscape::kStandard);
// Appends the JSON text of a value; on failure `out` holds a partial text.
Status AppendJson(std::string& out, const Value& v, JsonEscape escape = JsonEscape::kStandard);

// A quoted, escaped JSON string.
std::string JsonString(std::string_view s);
std::string JsonStringNoHtml(std::string_view s);
std::string JsonStringLog(std::string_view s);
void AppendJsonString(std::string& out, std::string_view s, JsonEscape escape = JsonEscape::kStandard);

// Standard base64 (with padding) of bytes, as JSON writes byte strings.
void AppendBase64(std::string& out, std::string_view bytes);

// Streaming writer for callers that write records without building Values. Separators are placed
// by the writer; the first error (unsupported float, a key outside an object, unbalanced ends) is
// kept and reported by Finish/Close, and later calls are ignored.
//
//   JsonWriter w;
//   w.BeginObject().Key("name").String("n").Key("size").Int(3).EndObject();
//   Result<std::string> text = w.Finish();
class JsonWriter {
 public:
  // Writes into a buffer of its own, returned by Finish().
  explicit JsonWriter(JsonEscape escape = JsonEscape::kStandard);
  // Appends to `out`; Close() tells whether the text is complete and valid.
  explicit JsonWriter(std::string& out, JsonEscape escape = JsonEscape::kStandard);
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view s);
  JsonWriter& Bytes(std::string_view bytes);  // base64
  JsonWriter& Int(std::int64_t v);
  JsonWriter& Uint(std::uint64_t v);
  JsonWriter& Float(double v);      // 64-bit float
  JsonWriter& Float32(float v);     // 32-bit float (its own shortest digits)
  JsonWriter& Bool(bool v);
  JsonWriter& Null();
  JsonWriter& Raw(std::string_view json);  // an already encoded JSON value, written as it is
  JsonWriter& Write(const Value& v);

  // The whole text (own buffer) or the first error. After a text the writer is empty and takes a new
  // one; after an error it keeps reporting that error.
  Result<std::string> Finish();
  // Completeness check for the appending form (also usable with the own buffer).
  Status Close() const;

 private:
  // The separator to write before a value (0 or ','), or -1 after an error.
  int BeforeValue();
  void AfterValue();
  JsonWriter& OpenContainer(char bracket, char kind);
  JsonWriter& CloseContainer(char bracket, char kind, const char* error);
  JsonWriter& Plain(std::string_view text);
  void Failed(std::string text);

  std::string own_;
  std::string* out_;
  JsonEscape escape_;
  // One entry per open container: 'o' object awaiting a key, 'k' object after a key, 'a' array.
  std::string stack_;  // short nestings stay in the string's own storage
  bool first_ = true;  // no element written yet in the innermost container
  bool done_ = false;  // a top-level value is complete
  std::string error_;
};

}  // namespace vorn::base
