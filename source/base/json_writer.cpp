#include "base/json_writer.hpp"

#include <array>

#include "base/number_text.hpp"

namespace vorn::base {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes below 0x80 that need an escape: 1 always, 2 only with HTML escaping.
constexpr std::array<std::uint8_t, 128> MakeAsciiTable() {
  std::array<std::uint8_t, 128> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  t['<'] = 2;
  t['>'] = 2;
  t['&'] = 2;
  return t;
}
constexpr std::array<std::uint8_t, 128> kAscii = MakeAsciiTable();

// Length of the valid UTF-8 sequence at s[i] (a lead byte >= 0x80), or 0 when it is not valid.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) -> unsigned { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  auto cont = [](unsigned b) { return b >= 0x80 && b <= 0xBF; };
  unsigned b0 = at(0);
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(at(1)) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    unsigned b1 = at(1);
    unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
    unsigned hi = b0 == 0xED ? 0x9F : 0xBF;  // no surrogates
    return (b1 >= lo && b1 <= hi && cont(at(2))) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    unsigned b1 = at(1);
    unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
    unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;  // up to U+10FFFF
    return (b1 >= lo && b1 <= hi && cont(at(2)) && cont(at(3))) ? 4 : 0;
  }
  return 0;
}

void AppendEscapedAscii(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
      char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(u, 6);
    }
  }
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s, JsonEscape escape) {
  const std::uint8_t asciiLimit = escape == JsonEscape::kStandard ? 2 : 1;
  const bool lineSeparators = escape != JsonEscape::kLog;
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  std::size_t start = 0;  // first byte not yet copied
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      std::uint8_t need = kAscii[c];
      if (need == 0 || need > asciiLimit) {
        ++i;
        continue;
      }
      out.append(s.data() + start, i - start);
      AppendEscapedAscii(out, c);
      start = ++i;
      continue;
    }
    std::size_t n = Utf8Length(s, i);
    if (n == 0) {
      out.append(s.data() + start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    if (lineSeparators && n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out.append(s.data() + start, i - start);
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 3;
      start = i;
      continue;
    }
    i += n;
  }
  out.append(s.data() + start, s.size() - start);
  out += '"';
}

std::string JsonString(std::string_view s) {
  std::string out;
  AppendJsonString(out, s, JsonEscape::kStandard);
  return out;
}

std::string JsonStringNoHtml(std::string_view s) {
  std::string out;
  AppendJsonString(out, s, JsonEscape::kNoHtml);
  return out;
}

std::string JsonStringLog(std::string_view s) {
  std::string out;
  AppendJsonString(out, s, JsonEscape::kLog);
  return out;
}

void AppendBase64(std::string& out, std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto b = [&](std::size_t k) -> std::uint32_t { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    char q[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
    out.append(q, 4);
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t v = b(i) << 16;
    char q[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
    out.append(q, 4);
  } else if (rest == 2) {
    std::uint32_t v = b(i) << 16 | b(i + 1) << 8;
    char q[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
    out.append(q, 4);
  }
}

// ---------------------------------------------------------------------------------------------
// JsonWriter

JsonWriter::JsonWriter(JsonEscape escape) : out_(&own_), escape_(escape) {}

JsonWriter::JsonWriter(std::string& out, JsonEscape escape) : out_(&out), escape_(escape) {}

void JsonWriter::Failed(std::string text) {
  if (error_.empty()) error_ = std::move(text);
}

bool JsonWriter::BeforeValue() {
  if (!error_.empty()) return false;
  if (stack_.empty()) {
    if (done_) {
      Failed("json: more than one top-level value");
      return false;
    }
    return true;
  }
  char& top = stack_.back();
  if (top == 'o') {
    Failed("json: object member without a key");
    return false;
  }
  if (top == 'k') {
    top = 'o';
    return true;
  }
  if (!first_) *out_ += ',';
  first_ = false;
  return true;
}

JsonWriter& JsonWriter::BeginObject() {
  if (BeforeValue()) {
    *out_ += '{';
    stack_.push_back('o');
    first_ = true;
  }
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  if (!error_.empty()) return *this;
  if (stack_.empty() || stack_.back() != 'o') {
    Failed("json: unbalanced end of object");
    return *this;
  }
  stack_.pop_back();
  *out_ += '}';
  first_ = false;
  if (stack_.empty()) done_ = true;
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  if (BeforeValue()) {
    *out_ += '[';
    stack_.push_back('a');
    first_ = true;
  }
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  if (!error_.empty()) return *this;
  if (stack_.empty() || stack_.back() != 'a') {
    Failed("json: unbalanced end of array");
    return *this;
  }
  stack_.pop_back();
  *out_ += ']';
  first_ = false;
  if (stack_.empty()) done_ = true;
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  if (!error_.empty()) return *this;
  if (stack_.empty() || stack_.back() != 'o') {
    Failed("json: key outside an object");
    return *this;
  }
  if (!first_) *out_ += ',';
  first_ = false;
  AppendJsonString(*out_, key, escape_);
  *out_ += ':';
  stack_.back() = 'k';
  return *this;
}

#define VORN_JSON_SCALAR(expr)              \
  do {                                      \
    if (BeforeValue()) {                    \
      expr;                                 \
      if (stack_.empty()) done_ = true;     \
    }                                       \
    return *this;                           \
  } while (false)

JsonWriter& JsonWriter::String(std::string_view s) { VORN_JSON_SCALAR(AppendJsonString(*out_, s, escape_)); }

JsonWriter& JsonWriter::Bytes(std::string_view bytes) {
  VORN_JSON_SCALAR(*out_ += '"'; AppendBase64(*out_, bytes); *out_ += '"');
}

JsonWriter& JsonWriter::Int(std::int64_t v) { VORN_JSON_SCALAR(*out_ += FormatInt(v)); }
JsonWriter& JsonWriter::Uint(std::uint64_t v) { VORN_JSON_SCALAR(*out_ += FormatUint(v)); }
JsonWriter& JsonWriter::Bool(bool v) { VORN_JSON_SCALAR(*out_ += v ? "true" : "false"); }
JsonWriter& JsonWriter::Null() { VORN_JSON_SCALAR(*out_ += "null"); }
JsonWriter& JsonWriter::Raw(std::string_view json) { VORN_JSON_SCALAR(out_->append(json)); }

JsonWriter& JsonWriter::Float(double v) {
  if (!error_.empty()) return *this;
  Result<std::string> text = FormatJsonFloat(v, 64);
  if (!text) {
    Failed(text.error().Text());
    return *this;
  }
  VORN_JSON_SCALAR(*out_ += *text);
}

JsonWriter& JsonWriter::Float32(float v) {
  if (!error_.empty()) return *this;
  Result<std::string> text = FormatJsonFloat(static_cast<double>(v), 32);
  if (!text) {
    Failed(text.error().Text());
    return *this;
  }
  VORN_JSON_SCALAR(*out_ += *text);
}

#undef VORN_JSON_SCALAR

JsonWriter& JsonWriter::Write(const Value& v) {
  switch (v.Kind()) {
    case ValueKind::kNil: return Null();
    case ValueKind::kBool: return Bool(v.AsBool());
    case ValueKind::kInt: return Int(v.AsInt());
    case ValueKind::kUint: return Uint(v.AsUint());
    case ValueKind::kFloat32: return Float32(v.AsFloat32());
    case ValueKind::kFloat64: return Float(v.AsDouble());
    case ValueKind::kString: return String(v.AsString());
    case ValueKind::kBytes: return v.IsAbsent() ? Null() : Bytes(v.AsString());
    case ValueKind::kList:
      if (v.IsAbsent()) return Null();
      BeginArray();
      for (const Value& e : v.Items()) {
        if (!error_.empty()) break;
        Write(e);
      }
      return EndArray();
    case ValueKind::kMap:
      if (v.IsAbsent()) return Null();
      BeginObject();
      for (const auto& [k, e] : v.Entries()) {
        if (!error_.empty()) break;
        Key(k).Write(e);
      }
      return EndObject();
    case ValueKind::kRecord:
      BeginObject();
      for (const auto& [k, e] : v.Fields()) {
        if (!error_.empty()) break;
        Key(k).Write(e);
      }
      return EndObject();
  }
  return *this;
}

Status JsonWriter::Close() const {
  if (!error_.empty()) return Fail(error_);
  if (!stack_.empty() || !done_) return Fail("json: unfinished text");
  return Ok();
}

Result<std::string> JsonWriter::Finish() {
  if (Status st = Close(); !st) return std::unexpected(st.error());
  std::string text = out_ == &own_ ? std::move(own_) : *out_;
  own_.clear();
  stack_.clear();
  first_ = true;
  done_ = false;
  return text;
}

Status AppendJson(std::string& out, const Value& v, JsonEscape escape) {
  JsonWriter w(out, escape);
  w.Write(v);
  return w.Close();
}

Result<std::string> ToJson(const Value& v, JsonEscape escape) {
  std::string out;
  if (Status st = AppendJson(out, v, escape); !st) return std::unexpected(st.error());
  return out;
}

}  // namespace vorn::base
