/*
 * Turns one text in the value notation into a PlainValue, which may be a tree of lists.
 * ParseValueNotation runs a Parser once over the text: Run handles the list brackets with a stack
 * of its own and gives everything else to Leaf, which looks at a word and the character after it
 * to choose the reader for a text, bytes, a number, a sequence or a code. The readers share pos_,
 * the offset of the next unread character, and on success leave it just behind what they used. The
 * first error ends the parse and carries that offset.
 */
#include "value_notation.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/number_text.hpp"
#include "base/parse_number.hpp"
#include "helper/hsms/defined/codes.hpp"

namespace vorn::tools::secs {

using secsdata::PlainList;
using secsdata::PlainValue;

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be private to its file. The raw string ends at the first parenthesis
// followed by a quote, so the help must not contain that pair.
const std::string_view kNotationHelp = R"(VALUE notation (one value per argument; blanks and commas separate list elements):
  none                    no value: no bytes at the top, the empty text (41 00) inside a list
  "text"                  text, A; escapes \" \\ \n \r \t \xHH
  x"0A FF"                byte sequence, B; hexadecimal digits, blanks allowed
  true  false             boolean, BOOLEAN
  i1:-1 i2:5 i4:7 i8:7    signed integers of 8, 16, 32 and 64 bits
  u1:0 u2:1 u4:5 u8:9     unsigned integers of 8, 16, 32 and 64 bits
  f4:1.5 f8:1e-3          32- and 64-bit floats (also inf, -inf, nan)
  int:70000 uint:5        the default integers: I4 / U4 of their low 32 bits
  i2[1 2 3]               a sequence of numbers: i1 i2 i4 i8 u2 u4 u8 f4 f8 (a byte sequence is x"..")
  [V V ...]               a list of values, L
  linked[V V ...]         a linked list of values, L
  texts["A" "BC"]         a sequence of texts, L of A items
  COMMACK:0 BLKDEF:-1     a value of a code type named as in the GEM definitions (one-byte codes
  ERRCODE:5               give B of one byte, ERRCODE gives U4)
  unsupported:NAME        a value of a type the encoder does not take; NAME may be quoted
)";

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Signs, dots, colons and brackets are left out on purpose of the split: in "i1:-1" the word ends
// at the colon.
bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Good for one Run, since pos_ is not set back. It holds a view, so the text must outlive it.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // Each turn reads one opening bracket, closing bracket or leaf. A finished value goes to the
  // innermost open list, or becomes the result when none is open. For "[u1:1 [u1:2]]" the inner ]
  // turns the top frame into a list and adds it to the outer frame after 1; the outer ] then finds
  // the stack empty and yields the result. Open lists live on the heap, so deep nesting does not
  // use up the call stack.
  base::Result<PlainValue> Run() {
    struct Frame {
      // Both kinds of list close with the same ], so the frame has to remember how it was opened.
      bool linked;
      PlainList items;
    };
    std::vector<Frame> stack;
    std::optional<PlainValue> result;
    while (true) {
      // Commas count as separators only inside a list; "u1:1," fails at the comma.
      SkipSeparators(!stack.empty());
      // Tested before the end of the text, otherwise a complete value would be reported as "no
      // value".
      if (result) {
        if (pos_ != s_.size()) return Error("unexpected text after the value");
        return std::move(*result);
      }
      if (pos_ >= s_.size()) return Error(stack.empty() ? "no value" : "missing ]");
      PlainValue value;
      if (s_[pos_] == ']') {
        if (stack.empty()) return Error("unexpected ]");
        ++pos_;
        // Moved out before pop_back destroys it; after the pop, the top of the stack is the parent
        // that receives the finished list.
        Frame f = std::move(stack.back());
        stack.pop_back();
        value = f.linked ? PlainValue(secsdata::PlainLinkedList(std::make_move_iterator(f.items.begin()),
                                                                std::make_move_iterator(f.items.end())))
                         : PlainValue(std::move(f.items));
      } else if (s_[pos_] == '[') {
        ++pos_;
        stack.push_back({false, {}});
        continue;
      } else if (s_.substr(pos_).starts_with("linked[")) {
        // The length of "linked[". With a blank before the bracket the prefix does not match, and
        // Leaf rejects linked as an unknown value.
        pos_ += 7;
        stack.push_back({true, {}});
        continue;
      } else {
        auto leaf = Leaf();
        if (!leaf) return std::unexpected(leaf.error());
        value = std::move(*leaf);
      }
      if (stack.empty()) {
        result = std::move(value);
      } else {
        stack.back().items.push_back(std::move(value));
      }
    }
  }

 private:
  // The offset counts bytes from 0 and is wherever reading stopped: a bad number in "u1:zz" is
  // reported at 5, behind the number.
  std::unexpected<base::Error> Error(std::string_view what) const {
    return base::Fail("notation: " + std::string(what) + " at offset " + base::FormatUint(pos_));
  }

  // Takes any run of separators, so "[u1:1,,u1:2]" has two elements and a comma before ] adds
  // none.
  void SkipSeparators(bool commas) {
    while (pos_ < s_.size() && (IsSpace(s_[pos_]) || (commas && s_[pos_] == ','))) ++pos_;
  }

  // May return an empty word without moving; Leaf turns that into an error.
  std::string_view Word() {
    const std::size_t from = pos_;
    while (pos_ < s_.size() && IsWordChar(s_[pos_])) ++pos_;
    return s_.substr(from, pos_ - from);
  }

  // A number or name: everything up to a blank, a comma or a ].
  std::string_view Atom() {
    // The character that ends the atom stays unread, so the ] of "[u1:1]" still reaches Run and
    // closes the list.
    const std::size_t from = pos_;
    while (pos_ < s_.size() && !IsSpace(s_[pos_]) && s_[pos_] != ',' && s_[pos_] != ']') ++pos_;
    return s_.substr(from, pos_ - from);
  }

  // Expects pos_ on the opening quote and returns the text between the quotes with its escapes
  // replaced.
  base::Result<std::string> Quoted() {
    if (pos_ >= s_.size() || s_[pos_] != '"') return Error("expected \"");
    ++pos_;
    std::string out;
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      // A backslash at the very end leaves pos_ at the end of the text, so the check below reports
      // an unterminated text.
      if (pos_ >= s_.size()) break;
      const char e = s_[pos_++];
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case 'x': {
          // Exactly two digits are read, each only after a bounds check: \x414 gives 4 * 16 + 1 =
          // 65, the letter A, followed by a plain 4.
          const int hi = pos_ < s_.size() ? HexDigit(s_[pos_]) : -1;
          const int lo = pos_ + 1 < s_.size() ? HexDigit(s_[pos_ + 1]) : -1;
          if (hi < 0 || lo < 0) return Error("bad \\x escape");
          out.push_back(static_cast<char>(hi * 16 + lo));
          pos_ += 2;
          break;
        }
        default: return Error("unknown escape");
      }
    }
    if (pos_ >= s_.size()) return Error("unterminated text");
    ++pos_;
    return out;
  }

  // Reads the quoted text first and its digits afterwards, so digit errors carry the offset behind
  // the closing quote.
  base::Result<secsdata::Bytes> HexBytes() {
    auto text = Quoted();
    if (!text) return std::unexpected(text.error());
    secsdata::Bytes out;
    int hi = -1;
    for (char c : *text) {
      // Blanks are skipped even inside a pair: x"0 A" is the single byte 0A, whereas ParseHexBytes
      // rejects that split.
      if (IsSpace(c)) continue;
      const int d = HexDigit(c);
      if (d < 0) return Error("bad hexadecimal digit");
      if (hi < 0) {
        hi = d;
      } else {
        out.push_back(static_cast<std::uint8_t>(hi * 16 + d));
        hi = -1;
      }
    }
    if (hi >= 0) return Error("odd number of hexadecimal digits");
    return out;
  }

  // A number of the kind named by `type` (i1 ... f8, int, uint) from `text`.
  base::Result<PlainValue> Number(std::string_view type, std::string_view text) {
    auto sint = [&](int bits) -> base::Result<std::int64_t> {
      auto r = base::ParseInt(text, 10, bits);
      if (!r.ok()) return Error(base::NumErrorMessage(type, text, r.err));
      return r.value;
    };
    auto uint = [&](int bits) -> base::Result<std::uint64_t> {
      auto r = base::ParseUint(text, 10, bits);
      if (!r.ok()) return Error(base::NumErrorMessage(type, text, r.err));
      return r.value;
    };
    auto flt = [&](int bits) -> base::Result<double> {
      auto r = base::ParseFloat(text, bits);
      if (!r.ok()) return Error(base::NumErrorMessage(type, text, r.err));
      return r.value;
    };
// Each use returns if the type matches and otherwise falls through to the next. The cast checks
// nothing itself and relies on the parser having been given the width of T, so the two must be
// changed together.
#define VORN_NOTATION_NUMBER(name, parse, bits, T)     \
  if (type == name) {                                  \
    auto r = parse(bits);                              \
    if (!r) return std::unexpected(r.error());         \
    return PlainValue(static_cast<T>(*r));             \
  }
    VORN_NOTATION_NUMBER("i1", sint, 8, std::int8_t)
    VORN_NOTATION_NUMBER("i2", sint, 16, std::int16_t)
    VORN_NOTATION_NUMBER("i4", sint, 32, std::int32_t)
    VORN_NOTATION_NUMBER("i8", sint, 64, std::int64_t)
    VORN_NOTATION_NUMBER("u1", uint, 8, std::uint8_t)
    VORN_NOTATION_NUMBER("u2", uint, 16, std::uint16_t)
    VORN_NOTATION_NUMBER("u4", uint, 32, std::uint32_t)
    VORN_NOTATION_NUMBER("u8", uint, 64, std::uint64_t)
    VORN_NOTATION_NUMBER("f4", flt, 32, float)
    VORN_NOTATION_NUMBER("f8", flt, 64, double)
#undef VORN_NOTATION_NUMBER
    if (type == "int") {
      // Parsed with 64 bits, not 32, so PlainValue::Int receives the whole number and nothing is
      // cut here.
      auto r = sint(64);
      if (!r) return std::unexpected(r.error());
      return PlainValue::Int(*r);
    }
    if (type == "uint") {
      auto r = uint(64);
      if (!r) return std::unexpected(r.error());
      return PlainValue::Uint(*r);
    }
    // The names in Leaf's two tables all have a branch above; one added there but not here would
    // end in this error.
    return Error("unknown number type " + std::string(type));
  }

  // T must be the exact type that Number produced for these elements, because the result of As is
  // dereferenced without a check.
  template <class T>
  static PlainValue Collect(const std::vector<PlainValue>& numbers) {
    std::vector<T> out;
    out.reserve(numbers.size());
    for (const PlainValue& n : numbers) out.push_back(*n.As<T>());
    return PlainValue(std::move(out));
  }

  // Starts behind the [ and reads bare numbers, all of the one type. "i2[]" gives an empty
  // sequence that still has its element type.
  base::Result<PlainValue> Sequence(std::string_view type) {
    std::vector<PlainValue> numbers;
    while (true) {
      SkipSeparators(true);
      if (pos_ >= s_.size()) return Error("missing ]");
      if (s_[pos_] == ']') break;
      // The current character is no separator and no ], so Atom takes at least one character and
      // the loop always advances.
      auto n = Number(type, Atom());
      if (!n) return n;
      numbers.push_back(std::move(*n));
    }
    ++pos_;
    if (type == "i1") return Collect<std::int8_t>(numbers);
    if (type == "i2") return Collect<std::int16_t>(numbers);
    if (type == "i4") return Collect<std::int32_t>(numbers);
    if (type == "i8") return Collect<std::int64_t>(numbers);
    if (type == "u2") return Collect<std::uint16_t>(numbers);
    if (type == "u4") return Collect<std::uint32_t>(numbers);
    if (type == "u8") return Collect<std::uint64_t>(numbers);
    if (type == "f4") return Collect<float>(numbers);
    // Only f8 is left, because Leaf admits just the names in kSequences. A new sequence type needs
    // a line of its own above, or its numbers would be collected as double.
    return Collect<double>(numbers);
  }

  // Accepts quoted texts only; any other element fails in Quoted. Separators are optional, since
  // the closing quote already ends an element.
  base::Result<PlainValue> Texts() {
    secsdata::TextList texts;
    while (true) {
      SkipSeparators(true);
      if (pos_ >= s_.size()) return Error("missing ]");
      if (s_[pos_] == ']') break;
      auto t = Quoted();
      if (!t) return std::unexpected(t.error());
      texts.push_back(std::move(*t));
    }
    ++pos_;
    return PlainValue(std::move(texts));
  }

  // Finds the type by its exact name; its width in bytes sets the bits for parsing and is kept in
  // the value.
  base::Result<PlainValue> Code(std::string_view name, std::string_view text) {
    for (const defined::CodeType& t : defined::CodeTypes()) {
      if (t.name != name) continue;
      const int bits = t.width * 8;
      if (t.isSigned) {
        auto r = base::ParseInt(text, 10, bits);
        if (!r.ok()) return Error(base::NumErrorMessage(name, text, r.err));
        // Removes the sign extension: for a one-byte type -1 becomes 0xFFFFFFFF, and the mask (1
        // << 8) - 1 leaves 0xFF. Widths of 32 bits need the other branch, as shifting a 32-bit
        // value by 32 is undefined.
        const auto mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;
        return PlainValue(secsdata::CodeValue{static_cast<std::uint32_t>(r.value) & mask,
                                              static_cast<std::uint8_t>(t.width)});
      }
      auto r = base::ParseUint(text, 10, bits);
      if (!r.ok()) return Error(base::NumErrorMessage(name, text, r.err));
      return PlainValue(secsdata::CodeValue{static_cast<std::uint32_t>(r.value), static_cast<std::uint8_t>(t.width)});
    }
    return Error("unknown type " + std::string(name));
  }

  // Needs pos_ inside the text, which Run has checked. The character directly behind the word
  // decides the form, so no blank may stand before a quote, [ or :.
  base::Result<PlainValue> Leaf() {
    if (s_[pos_] == '"') {
      auto t = Quoted();
      if (!t) return std::unexpected(t.error());
      return PlainValue(std::move(*t));
    }
    const std::size_t start = pos_;
    const std::string_view word = Word();
    if (word.empty()) return Error("unexpected character");
    // The NUL stands for the end of the text and matches none of the forms below, leaving the
    // plain words.
    const char next = pos_ < s_.size() ? s_[pos_] : '\0';
    if (word == "x" && next == '"') {
      auto b = HexBytes();
      if (!b) return std::unexpected(b.error());
      return PlainValue(std::move(*b));
    }
    if (next == '[') {
      ++pos_;
      if (word == "texts") return Texts();
      static constexpr std::string_view kSequences[] = {"i1", "i2", "i4", "i8", "u2", "u4", "u8", "f4", "f8"};
      for (auto t : kSequences) {
        if (word == t) return Sequence(word);
      }
      // Goes back so that the error points at the word and not behind the bracket; u1[ ends here
      // too, as bytes are written x"..".
      pos_ = start;
      return Error("no sequence form of " + std::string(word));
    }
    if (next == ':') {
      ++pos_;
      if (word == "unsupported") {
        // Quotes let the name hold blanks, commas or ], which would end an atom.
        if (pos_ < s_.size() && s_[pos_] == '"') {
          auto name = Quoted();
          if (!name) return std::unexpected(name.error());
          return PlainValue::Unsupported(std::move(*name));
        }
        return PlainValue::Unsupported(std::string(Atom()));
      }
      const std::string_view text = Atom();
      static constexpr std::string_view kNumbers[] = {"i1", "i2", "i4", "i8", "u1", "u2", "u4",
                                                      "u8", "f4", "f8", "int", "uint"};
      for (auto t : kNumbers) {
        if (word == t) return Number(word, text);
      }
      // Any other name is looked up as a code type, so a misspelt number type is reported as an
      // unknown type.
      return Code(word, text);
    }
    // Nothing has to separate a plain word from what follows: [true"a"] is a list of two values.
    if (word == "none") return PlainValue();
    if (word == "true") return PlainValue(true);
    if (word == "false") return PlainValue(false);
    pos_ = start;
    return Error("unknown value " + std::string(word));
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

base::Result<PlainValue> ParseValueNotation(std::string_view text) { return Parser(text).Run(); }

}  // namespace vorn::tools::secs
