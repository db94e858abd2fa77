// Fuzz target of the names and texts that folder names and message definition lines become in the
// generated C# file and the .NET project file. For any bytes: a class or constant name is a C#
// identifier (ASCII letters, digits and "_", not starting with a digit) with one "_" or letter per
// character of the input after its prefix; a C# string literal has no raw line end, uses only the
// escapes of C#, and reads back as the text with each invalid byte as U+FFFD; an XML attribute text
// holds no "<", "&" or double quote of its own and its references read back as the text. Nothing else
// may happen (no crash, leak or undefined behaviour).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "helper/logger/logger.hpp"
#include "packagemanager/dotnet_file.hpp"
#include "../support/hex_digit.hpp"
#include "require.hpp"

// The project update logs through the application log, which is not linked in (its call-site
// capture needs a newer clang than some fuzzing hosts have); the functions fuzzed here log nothing.
namespace vorn::logger {
void WriteInfo(std::string_view) {}
void WriteInfo(std::string_view, const FieldMap&) {}
}  // namespace vorn::logger

namespace {

using namespace vorn;
using vorn::testing::HexDigit;

bool Word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void CheckIdentifier(const std::string& name, std::string_view text, std::string_view prefix) {
  Require(!name.empty(), "an empty name");
  Require(!(name[0] >= '0' && name[0] <= '9'), "a name starting with a digit");
  for (char c : name) Require(Word(c), "a character no C# identifier holds");
  const std::size_t chars = base::CodePoints(text);
  if (name.size() == chars) return;
  Require(name.starts_with(prefix) && name.size() == prefix.size() + chars, "not one name character per input character");
  const std::string_view own = std::string_view(name).substr(prefix.size());
  Require(own.empty() || (own[0] >= '0' && own[0] <= '9'), "a prefix before a name that needs none");
}

// The value of a C# regular string literal, read as the C# compiler reads it.
std::string ReadCSharpLiteral(std::string_view lit) {
  Require(lit.size() >= 2 && lit.front() == '"' && lit.back() == '"', "a literal without its quotes");
  std::string_view body = lit.substr(1, lit.size() - 2);
  std::string out;
  while (!body.empty()) {
    const auto r = base::DecodeRune(body);
    Require(!(r.size == 1 && static_cast<unsigned char>(body[0]) >= 0x80), "a literal that is not UTF-8");
    Require(r.rune != '\n' && r.rune != '\r' && r.rune != 0x85 && r.rune != 0x2028 && r.rune != 0x2029,
            "a raw line end in a literal");
    Require(r.rune != '"', "an unescaped quote in a literal");
    if (r.rune != '\\') {
      out.append(body.substr(0, r.size));
      body.remove_prefix(r.size);
      continue;
    }
    Require(body.size() >= 2, "a literal ending in a backslash");
    const char e = body[1];
    body.remove_prefix(2);
    switch (e) {
      case '"': out += '"'; break;
      case '\'': out += '\''; break;
      case '\\': out += '\\'; break;
      case '0': out += '\0'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case 'u': {
        Require(body.size() >= 4, "a short \\u escape");
        char32_t c = 0;
        for (int i = 0; i < 4; ++i) {
          const int d = HexDigit(body[static_cast<std::size_t>(i)]);
          Require(d >= 0, "a \\u escape without four hexadecimal digits");
          c = c << 4 | static_cast<char32_t>(d);
        }
        Require(c < 0xD800 || c > 0xDFFF, "a lone surrogate escape");
        body.remove_prefix(4);
        base::AppendUtf8(out, c);
        break;
      }
      default: Require(false, "an escape C# does not know");
    }
  }
  return out;
}

// The value of an XML attribute text.
std::string ReadXmlAttribute(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const char c = text[0];
    Require(c != '<' && c != '"', "a raw < or quote in an attribute");
    if (c != '&') {
      out += c;
      text.remove_prefix(1);
      continue;
    }
    const std::size_t semi = text.find(';');
    Require(semi != std::string_view::npos, "a reference without its end");
    const std::string_view ref = text.substr(1, semi - 1);
    text.remove_prefix(semi + 1);
    if (ref == "amp") out += '&';
    else if (ref == "lt") out += '<';
    else if (ref == "gt") out += '>';
    else if (ref == "quot") out += '"';
    else if (ref == "apos") out += '\'';
    else {
      Require(ref.size() >= 3 && ref.starts_with("#x"), "an unknown reference");
      unsigned v = 0;
      for (char h : ref.substr(2)) {
        const int d = HexDigit(h);
        Require(d >= 0 && v < 0x110000, "a bad character reference");
        v = v << 4 | static_cast<unsigned>(d);
      }
      Require(v < 0x80, "a character reference beyond ASCII");
      out += static_cast<char>(v);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckIdentifier(packagemanager::DotNetClassName(text), text, "Folder_");
  CheckIdentifier(packagemanager::DotNetConstantName(text), text, "MSG_");
  Require(ReadCSharpLiteral(packagemanager::CSharpStringLiteral(text)) == base::ValidUtf8(text),
          "a literal that reads back as another text");
  Require(ReadXmlAttribute(packagemanager::XmlAttributeText(text)) == base::ValidUtf8(text),
          "an attribute text that reads back as another text");
  return 0;
}
