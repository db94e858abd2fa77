#include "helper/hsms/secsdata/json_text.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace vorn::secsdata {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool InNumber(char c) { return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E'; }

// The code unit of a \uXXXX escape starting at text[i], or -1 when there is none.
int EscapeUnit(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    const int d = HexDigit(text[i + k]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

// The text rewritten where the parser would read it otherwise than as plain JSON: inside strings a \u
// escape of an unpaired surrogate becomes \ufffd (the parser refuses it, but it is valid JSON and
// stands for the replacement character); outside strings the number -0 becomes -0.0 (the parser
// reads it as the integer 0, but as a 64-bit float it keeps its sign). A minus after an exponent mark
// belongs to the exponent ("1e-0") and stays as it is.
std::string PrepareText(std::string text) {
  std::string out;
  std::size_t copied = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!inString) {
      inString = c == '"';
      const bool startsNumber = i == 0 || (text[i - 1] != 'e' && text[i - 1] != 'E');
      if (c == '-' && startsNumber && i + 1 < text.size() && text[i + 1] == '0' &&
          !(i + 2 < text.size() && InNumber(text[i + 2]))) {
        out.append(text, copied, i + 2 - copied);
        out += ".0";
        copied = i + 2;
        ++i;
      }
      continue;
    }
    if (c == '"') {
      inString = false;
      continue;
    }
    if (c != '\\') continue;
    const int unit = EscapeUnit(text, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      ++i;  // the escaped character never ends the string
      continue;
    }
    if (unit <= 0xDBFF) {
      const int low = EscapeUnit(text, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 11;
        continue;
      }
    }
    out.append(text, copied, i - copied);
    out += "\\ufffd";
    copied = i + 6;
    i += 5;
  }
  if (copied == 0) return text;
  out.append(text, copied);
  return out;
}

using Json = nlohmann::json;

// Builds the value from the parser's events; open arrays and objects live on an explicit stack.
class ValueBuilder {
 public:
  bool null() { return Add(base::Value()); }
  bool boolean(bool value) { return Add(base::Value(value)); }
  bool number_integer(Json::number_integer_t value) { return Add(base::Value(static_cast<double>(value))); }
  bool number_unsigned(Json::number_unsigned_t value) { return Add(base::Value(static_cast<double>(value))); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return Add(base::Value(value)); }
  bool string(Json::string_t& value) { return Add(base::Value(std::move(value))); }
  bool binary(Json::binary_t&) { return false; }  // not produced by JSON text
  bool start_object(std::size_t) { return Open(true); }
  bool key(Json::string_t& key) {
    open_.back().key = std::move(key);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(false); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const Json::exception& e) {
    error_ = e.what();
    return false;
  }

  const std::string& Error() const { return error_; }
  base::Value Take() { return std::move(root_); }

 private:
  struct Container {
    bool object = false;
    base::ValueList items;
    base::ValueMap members;
    std::string key;
  };

  bool Add(base::Value value) {
    if (open_.empty()) {
      root_ = std::move(value);
    } else if (open_.back().object) {
      open_.back().members.insert_or_assign(std::move(open_.back().key), std::move(value));
    } else {
      open_.back().items.push_back(std::move(value));
    }
    return true;
  }

  bool Open(bool object) {
    if (open_.size() >= kMaxJsonNesting) {
      error_ = "nesting too deep";
      return false;
    }
    open_.emplace_back();
    open_.back().object = object;
    return true;
  }

  bool Close() {
    Container done = std::move(open_.back());
    open_.pop_back();
    return Add(done.object ? base::Value::Map(std::move(done.members)) : base::Value::List(std::move(done.items)));
  }

  std::vector<Container> open_;
  base::Value root_;
  std::string error_;
};

}  // namespace

base::Result<base::Value> ParseJsonText(std::string_view text) {
  const std::string repaired = PrepareText(base::ValidUtf8(text));
  ValueBuilder builder;
  if (!Json::sax_parse(repaired, &builder, Json::input_format_t::json, true, false)) {
    return base::Fail(base::Error(builder.Error().empty() ? "invalid JSON" : builder.Error()).Wrap("failed to parse JSON"));
  }
  // The parser takes a NUL byte for the end of its input, and one inside a value is an error there,
  // so a NUL left in a parsed text follows the value: the text goes on with what is not JSON.
  if (repaired.find('\0') != std::string::npos) {
    return base::Fail(base::Error("NUL byte after the JSON value").Wrap("failed to parse JSON"));
  }
  return builder.Take();
}

}  // namespace vorn::secsdata
