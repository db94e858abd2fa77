#include "base/json_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/number_text.hpp"

namespace vorn::base {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Per escaping, the bytes that need a look: 1 for an ASCII byte to escape, 2 for every byte of a
// non-ASCII sequence (checked for valid UTF-8 and, outside the log escaping, for U+2028/U+2029).
struct NeedTable {
  std::array<std::uint8_t, 256> html{};   // kStandard
  std::array<std::uint8_t, 256> plain{};  // kNoHtml, kLog
};
constexpr NeedTable MakeNeedTable() {
  NeedTable t;
  for (int c = 0; c < 0x20; ++c) t.html[c] = t.plain[c] = 1;
  for (int c = 0x80; c < 0x100; ++c) t.html[c] = t.plain[c] = 2;
  t.html['"'] = t.plain['"'] = 1;
  t.html['\\'] = t.plain['\\'] = 1;
  t.html['<'] = 1;
  t.html['>'] = 1;
  t.html['&'] = 1;
  return t;
}
constexpr NeedTable kNeed = MakeNeedTable();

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

// Writes the escape of an ASCII byte; returns the new end.
char* WriteEscapedAscii(char* d, unsigned char c) {
  switch (c) {
    case '"': *d++ = '\\'; *d++ = '"'; return d;
    case '\\': *d++ = '\\'; *d++ = '\\'; return d;
    case '\n': *d++ = '\\'; *d++ = 'n'; return d;
    case '\r': *d++ = '\\'; *d++ = 'r'; return d;
    case '\t': *d++ = '\\'; *d++ = 't'; return d;
    default:
      d[0] = '\\'; d[1] = 'u'; d[2] = '0'; d[3] = '0'; d[4] = kHex[c >> 4]; d[5] = kHex[c & 0xF];
      return d + 6;
  }
}

#ifdef __SSE2__
// Bit per byte of the 16 at p that needs a look.
inline unsigned NeedMask(const char* p, bool html) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Signed compare: control characters and every byte >= 0x80 are below 0x20.
  __m128i m = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  if (html) {
    // '"' 0x22 and '&' 0x26 are the bytes that give 0x26 with bit 2 set; '<' 0x3C and '>' 0x3E give 0x3E
    // with bit 1 set.
    m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(4)), _mm_set1_epi8('&')),
                                     _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(2)), _mm_set1_epi8('>'))));
  } else {
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}
#endif

// The high bit of each byte of the word (first byte lowest) that needs a look. Bits above the lowest
// one may be set by a borrow; the lowest set bit is always exact.
inline std::uint64_t NeedBits(std::uint64_t x, bool html) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  auto zeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  std::uint64_t m = x & kHigh;                     // non-ASCII
  m |= (x - 0x20 * kOnes) & ~x & kHigh;            // control characters
  m |= zeroByte(x ^ ('"' * kOnes)) | zeroByte(x ^ ('\\' * kOnes));
  if (html) m |= zeroByte(x ^ ('<' * kOnes)) | zeroByte(x ^ ('>' * kOnes)) | zeroByte(x ^ ('&' * kOnes));
  return m;
}

// Index of the first byte in [i, n) that needs a look: an escape, or a byte of a non-ASCII sequence.
// Runs of 16 bytes and more are checked 16 at a time where SSE2 is there, the last block overlapping
// the one before; runs of 8 to 15 bytes as two overlapping words, shorter runs byte by byte.
[[gnu::always_inline]] inline std::size_t SkipPlain(const char* p, std::size_t i, std::size_t n, bool html) {
#ifdef __SSE2__
  if (n - i >= 16) {
    for (; i + 16 <= n; i += 16) {
      if (unsigned mask = NeedMask(p + i, html)) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    if (i < n) {
      const std::size_t back = i - (n - 16);  // bytes of the last block already checked
      if (unsigned mask = NeedMask(p + n - 16, html) >> back) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    return n;
  }
#endif
  if (n - i >= 8) {
    // Two overlapping words cover 8 to 15 bytes.
    std::uint64_t a, b;
    std::memcpy(&a, p + i, 8);
    std::memcpy(&b, p + n - 8, 8);
    if (std::uint64_t m = NeedBits(a, html)) return i + static_cast<std::size_t>(__builtin_ctzll(m) / 8);
    if (std::uint64_t m = NeedBits(b, html)) return n - 8 + static_cast<std::size_t>(__builtin_ctzll(m) / 8);
    return n;
  }
  const std::array<std::uint8_t, 256>& need = html ? kNeed.html : kNeed.plain;
  for (; i < n; ++i) {
    if (need[static_cast<unsigned char>(p[i])] != 0) return i;
  }
  return n;
}

// Copies n bytes; short copies stay inline (two overlapping moves) instead of a library call.
inline void CopyBytes(char* d, const char* s, std::size_t n) {
  if (n >= 8 && n <= 16) {
    std::uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    std::uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else if (n < 4) {
    for (std::size_t k = 0; k < n; ++k) d[k] = s[k];
  } else {
    std::memcpy(d, s, n);
  }
}

// Writes the escaped bytes of s from i up to stop (a sequence that starts before stop is written
// whole) and moves i past what it read. Needs room for 6 output bytes per input byte.
char* EscapeInto(char* d, std::string_view s, std::size_t& i, std::size_t stop, JsonEscape escape) {
  const bool html = escape == JsonEscape::kStandard;
  const bool lineSeparators = escape != JsonEscape::kLog;
  const std::array<std::uint8_t, 256>& need = html ? kNeed.html : kNeed.plain;
  const char* p = s.data();
  while (i < stop) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (need[c] == 0) {
      // Between escapes the runs are mostly short: byte by byte, a long rest at once.
      if (stop - i < 16) {
        *d++ = static_cast<char>(c);
        ++i;
        continue;
      }
      const std::size_t j = SkipPlain(p, i, stop, html);
      CopyBytes(d, p + i, j - i);
      d += j - i;
      i = j;
      continue;
    }
    if (c < 0x80) {
      d = WriteEscapedAscii(d, c);
      ++i;
      continue;
    }
    std::size_t n = Utf8Length(s, i);
    if (n == 0) {
      std::memcpy(d, "\\ufffd", 6);
      d += 6;
      ++i;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    if (lineSeparators && n == 3 && c == 0xE2 && static_cast<unsigned char>(p[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(p[i + 2]) & 0xFE) == 0xA8) {
      std::memcpy(d, static_cast<unsigned char>(p[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029", 6);
      d += 6;
      i += 3;
      continue;
    }
    std::memcpy(d, p + i, n);
    d += n;
    i += n;
  }
  return d;
}

// The escaping form of AppendQuoted: the string in pieces, so the room asked for stays small.
[[gnu::noinline]] void AppendEscaped(std::string& out, std::string_view s, JsonEscape escape, char before, char after) {
  constexpr std::size_t kPiece = 16 * 1024;
  std::size_t i = 0;
  bool first = true;
  do {
    const std::size_t stop = std::min(s.size(), i + kPiece);
    const std::size_t old = out.size();
    out.resize_and_overwrite(old + 6 * (stop - i) + 4, [&](char* buf, std::size_t) {
      char* d = buf + old;
      if (first) {
        if (before) *d++ = before;
        *d++ = '"';
      }
      d = EscapeInto(d, s, i, stop, escape);
      if (i >= s.size()) {
        *d++ = '"';
        if (after) *d++ = after;
      }
      return static_cast<std::size_t>(d - buf);
    });
    first = false;
  } while (i < s.size());
}

// Appends `before` (when not 0), the quoted escaped string, then `after` (when not 0). A string
// without anything to escape is copied at once.
inline void AppendQuoted(std::string& out, std::string_view s, JsonEscape escape, char before, char after) {
  if (SkipPlain(s.data(), 0, s.size(), escape == JsonEscape::kStandard) != s.size()) {
    AppendEscaped(out, s, escape, before, after);
    return;
  }
  const std::size_t old = out.size();
  out.resize_and_overwrite(old + s.size() + 4, [&](char* buf, std::size_t) {
    char* d = buf + old;
    if (before) *d++ = before;
    *d++ = '"';
    CopyBytes(d, s.data(), s.size());
    d += s.size();
    *d++ = '"';
    if (after) *d++ = after;
    return static_cast<std::size_t>(d - buf);
  });
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s, JsonEscape escape) { AppendQuoted(out, s, escape, 0, 0); }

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

int JsonWriter::BeforeValue() {
  if (!error_.empty()) return -1;
  if (stack_.empty()) {
    if (done_) {
      Failed("json: more than one top-level value");
      return -1;
    }
    return 0;
  }
  char& top = stack_.back();
  if (top == 'o') {
    Failed("json: object member without a key");
    return -1;
  }
  if (top == 'k') {
    top = 'o';
    return 0;
  }
  int sep = first_ ? 0 : ',';
  first_ = false;
  return sep;
}

void JsonWriter::AfterValue() {
  if (stack_.empty()) done_ = true;
}

// Appends an optional separator and a short text in one step.
static void AppendWithSeparator(std::string& out, int sep, std::string_view text) {
  const std::size_t old = out.size();
  out.resize_and_overwrite(old + text.size() + 1, [&](char* buf, std::size_t) {
    char* d = buf + old;
    if (sep) *d++ = static_cast<char>(sep);
    std::memcpy(d, text.data(), text.size());
    return static_cast<std::size_t>(d + text.size() - buf);
  });
}

JsonWriter& JsonWriter::OpenContainer(char bracket, char kind) {
  int sep = BeforeValue();
  if (sep < 0) return *this;
  AppendWithSeparator(*out_, sep, std::string_view(&bracket, 1));
  stack_.push_back(kind);
  first_ = true;
  return *this;
}

JsonWriter& JsonWriter::CloseContainer(char bracket, char kind, const char* error) {
  if (!error_.empty()) return *this;
  if (stack_.empty() || stack_.back() != kind) {
    Failed(error);
    return *this;
  }
  stack_.pop_back();
  out_->push_back(bracket);
  first_ = false;
  AfterValue();
  return *this;
}

JsonWriter& JsonWriter::BeginObject() { return OpenContainer('{', 'o'); }
JsonWriter& JsonWriter::EndObject() { return CloseContainer('}', 'o', "json: unbalanced end of object"); }
JsonWriter& JsonWriter::BeginArray() { return OpenContainer('[', 'a'); }
JsonWriter& JsonWriter::EndArray() { return CloseContainer(']', 'a', "json: unbalanced end of array"); }

JsonWriter& JsonWriter::Key(std::string_view key) {
  if (!error_.empty()) return *this;
  if (stack_.empty() || stack_.back() != 'o') {
    Failed("json: key outside an object");
    return *this;
  }
  AppendQuoted(*out_, key, escape_, first_ ? 0 : ',', ':');
  first_ = false;
  stack_.back() = 'k';
  return *this;
}

JsonWriter& JsonWriter::Plain(std::string_view text) {
  int sep = BeforeValue();
  if (sep < 0) return *this;
  AppendWithSeparator(*out_, sep, text);
  AfterValue();
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view s) {
  int sep = BeforeValue();
  if (sep < 0) return *this;
  AppendQuoted(*out_, s, escape_, static_cast<char>(sep), 0);
  AfterValue();
  return *this;
}

JsonWriter& JsonWriter::Bytes(std::string_view bytes) {
  int sep = BeforeValue();
  if (sep < 0) return *this;
  if (sep) out_->push_back(static_cast<char>(sep));
  out_->push_back('"');
  AppendBase64(*out_, bytes);
  out_->push_back('"');
  AfterValue();
  return *this;
}

JsonWriter& JsonWriter::Int(std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);  // the digits FormatInt gives
  return Plain(std::string_view(buf, r.ptr));
}

JsonWriter& JsonWriter::Uint(std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return Plain(std::string_view(buf, r.ptr));
}

JsonWriter& JsonWriter::Bool(bool v) { return Plain(v ? "true" : "false"); }
JsonWriter& JsonWriter::Null() { return Plain("null"); }
JsonWriter& JsonWriter::Raw(std::string_view json) { return Plain(json); }

JsonWriter& JsonWriter::Float(double v) {
  if (!error_.empty()) return *this;
  Result<std::string> text = FormatJsonFloat(v, 64);
  if (!text) {
    Failed(text.error().Text());
    return *this;
  }
  return Plain(*text);
}

JsonWriter& JsonWriter::Float32(float v) {
  if (!error_.empty()) return *this;
  Result<std::string> text = FormatJsonFloat(static_cast<double>(v), 32);
  if (!text) {
    Failed(text.error().Text());
    return *this;
  }
  return Plain(*text);
}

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
