// Fuzz target of the scenario lexer and parser. For any bytes: the lexer gives tokens whose
// positions, lines and columns are those of their first byte, whose values are the bytes at that
// position, that never overlap and that end with exactly one end token; parsing gives either items
// and no errors or errors (never empty texts) and no items; every item has non-zero numbers and
// makes a message or fails with one of the two message errors; the one-line item form and the
// hexadecimal reader either give a value or an error. Nothing else may happen (no crash, leak or
// undefined behaviour).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "helper/hsms/secsdata/sml.hpp"
#include "helper/hsms/vsml/vsml.hpp"
#include "require.hpp"

namespace {

using namespace vorn::vsml;

void CheckTokens(const std::string& text) {
  Lexer lexer(text);
  std::int64_t line = 1, column = 1, scanned = 0, next = 0;
  // Line and column of byte `pos`, scanning forward from the last one asked for.
  auto advanceTo = [&](std::int64_t pos) {
    for (; scanned < pos; ++scanned) {
      if (text[static_cast<std::size_t>(scanned)] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
  };
  for (std::size_t count = 0;; ++count) {
    Require(count <= text.size());
    const Token t = lexer.NextToken();
    Require(t.Pos >= next && t.Pos <= static_cast<std::int64_t>(text.size()));
    for (std::int64_t i = next; i < t.Pos; ++i) {
      const char c = text[static_cast<std::size_t>(i)];
      Require(c == ' ' || c == '\t' || c == '\r');
    }
    advanceTo(t.Pos);
    Require(t.Line == line && t.Column == column);
    if (t.Type == TokenEOF) {
      Require(t.Value.empty() && t.Pos == static_cast<std::int64_t>(text.size()));
      Require(lexer.NextToken().Type == TokenEOF);
      return;
    }
    const std::string bytes = t.Type == TokenComment ? "//" + t.Value : t.Value;
    Require(!bytes.empty());
    Require(std::string_view(text).substr(static_cast<std::size_t>(t.Pos), bytes.size()) == bytes);
    Require(String(t.Type) != "Unknown");
    next = t.Pos + static_cast<std::int64_t>(bytes.size());
  }
}

void CheckParsing(const std::string& text) {
  const auto [items, errors] = Parsing(text);
  if (!errors.empty()) {
    Require(items.empty());
    for (const auto& e : errors) Require(!e.Text().empty());
    return;
  }
  for (const ScenarioItem& item : items) {
    Require(item.Stream != 0 && item.Function != 0);
    Require(item.Direction.empty() || item.Direction == kToPassive || item.Direction == kToActive);
    volatile std::size_t sink = vorn::secsdata::ConvertToSMLStringCompact(item.Object).size();
    (void)sink;
    const auto msg = item.CreateHSMSMessageWithSession(1, nullptr);
    if (msg) {
      Require(item.Object != nullptr);
      Require(((msg->Header[2] & 0x80) != 0) == item.WaitBit || (item.Stream & 0x80) != 0);
    } else {
      const std::string& e = msg.error().Text();
      Require(e == "object is nil, cannot create message" ||
              e.rfind("failed to serialize object to SECS-II: ", 0) == 0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckTokens(text);
  CheckParsing(text);
  const auto item = parseDataItem(text);
  Require(item ? *item != nullptr : !item.error().Text().empty());
  const auto bytes = HexToByte(text);
  Require(bytes ? bytes->size() == size / 2 : !bytes.error().Text().empty());
  return 0;
}
