/*
 * Reads a whole scenario text into a list of messages with stream, function, wait bit, direction
 * and body. The constructor first runs the lexer to the end, then ParseScenarioAST walks the
 * stored tokens with a single cursor that the parse methods share and move on. Errors take two
 * ways: a malformed header or missing object fails the Result, while errors inside a body are
 * gathered in ErrSyntax and parsing goes on to the end of that message. Either kind discards the
 * messages already read.
 */
#include "helper/hsms/vsml/parser_new.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/parse_number.hpp"
#include "base/text.hpp"
#include "helper/hsms/vsml/parser.hpp"

namespace vorn::vsml {
namespace {

using secsdata::SecsItem;

// Any other arrow text, such as the lexer's "{->", gives an empty direction.
std::string directionOf(std::string_view arrow) {
  if (arrow == "->") return std::string(kToPassive);
  if (arrow == "<-") return std::string(kToActive);
  return {};
}

// The number of a header part; 0 when it is not one.
std::int64_t headerNumber(std::string_view text) {
  const auto n = base::Atoi(text);
  return n.ok() ? n.value : 0;
}

// Returned by current() once atEnd() holds, so the parse methods can inspect the current token
// without a bounds check of their own.
const Token kEndToken{};

bool isNumericType(std::string_view name) {
  static constexpr std::string_view kNames[] = {"U1", "U2", "U4", "U8", "I1", "I2", "I4", "I8", "F4", "F8"};
  for (auto n : kNames)
    if (name == n) return true;
  return false;
}

}  // namespace

// The loop ends because NextToken consumes at least one byte per call until it returns the end
// token, which is stored as well.
Parser::Parser(std::string input) : lexer(std::move(input)) {
  for (;;) {
    tokens.push_back(lexer.NextToken());
    if (tokens.back().Type == TokenEOF) break;
  }
}

Parser NewParser(std::string input) { return Parser(std::move(input)); }

ParsingResult Parsing(std::string content) { return NewParser(std::move(content)).ParseScenarioAST(); }

const Token& Parser::current() const { return atEnd() ? kEndToken : tokens[static_cast<std::size_t>(pos)]; }

void Parser::skipNewlinesAndComments() {
  while (!atEnd() && (current().Type == TokenNewline || current().Type == TokenComment)) advance();
}

ParsingResult Parser::ParseScenarioAST() {
  ParsingResult result;
  while (!atEnd()) {
    const TokenType type = current().Type;
    // Text between messages is passed over without an error; a stream or an arrow starts the next
    // message.
    if (type != TokenStream && type != TokenArrow) {
      advance();
      continue;
    }
    auto message = parseMessage();
    // Gathered syntax errors are checked first, so they win when the message failed too.
    if (!ErrSyntax.empty()) return ParsingResult{{}, ErrSyntax};
    if (!message) return ParsingResult{{}, {message.error()}};
    // A header whose stream or function is 0, or did not convert to a number, is dropped silently
    // together with its body.
    if (message->stream != 0 && message->function != 0) {
      result.Items.push_back(ScenarioItem{message->stream, message->function, message->waitBit,
                                          std::move(message->direction), std::move(message->body)});
    }
  }
  return result;
}

// Accepts the stream before the arrow or after it. The arrow must follow the stream token
// directly: in "S1F1" with "-> S1F2" on the next line, the arrow belongs to the second message and
// the first gets the default direction.
base::Result<Parser::Message> Parser::parseMessage() {
  Message m;
  line = current().Line;
  if (current().Type == TokenStream) {
    parseStream(m.stream, m.function);
    if (current().Type == TokenArrow) {
      m.direction = directionOf(current().Value);
      advance();
    } else {
      m.direction = std::string(kToActive);
    }
  } else {
    m.direction = directionOf(current().Value);
    advance();
    if (current().Type != TokenStream)
      return base::Fail(fmt::format("expected stream after arrow, got {}", String(current().Type)));
    parseStream(m.stream, m.function);
  }
  skipNewlinesAndComments();
  // After a wait mark a "{" is required, and its absence fails the message. Without the mark the
  // body is optional.
  if (current().Type == TokenWaitBit) {
    m.waitBit = true;
    advance();
    skipNewlinesAndComments();
    auto body = parseObjectFromTokens();
    if (!body) return base::Fail(body.error());
    m.body = std::move(*body);
  } else if (current().Type == TokenObjectStart) {
    auto body = parseObjectFromTokens();
    if (!body) return base::Fail(body.error());
    m.body = std::move(*body);
  }
  return m;
}

void Parser::parseStream(std::int64_t& stream, std::int64_t& function) {
  const std::string value = current().Value;
  line = current().Line;
  advance();
  // Both results are cleared before the format check, so a text that does not fit leaves zeros.
  stream = function = 0;
  const auto f = value.size() >= 3 && value[0] == 'S' ? value.find('F', 1) : std::string::npos;
  if (f == std::string::npos) return;
  // For "S1F13" the F is at index 2, which gives "1" as the stream and "13" as the function.
  stream = headerNumber(std::string_view(value).substr(1, f - 1));
  function = headerNumber(std::string_view(value).substr(f + 1));
}

// Consumes a bracket token if one is next. 0 stands for no usable count, whether the brackets are
// absent, empty, unclosed or hold no number.
std::int64_t Parser::bracketCount() {
  if (current().Type != TokenBracketContent) return 0;
  const std::string_view value = current().Value;
  advance();
  if (value.size() <= 2 || value.front() != '[' || value.back() != ']') return 0;
  const auto n = base::Atoi(value.substr(1, value.size() - 2));
  return n.ok() ? n.value : 0;
}

// An object is "{", its content and an optional "}". The content is a list ("L", an optional count,
// then the objects up to the list's "}", other tokens skipped) or a data item. Lists nest without
// using the call stack: each open list is a frame of its own.
base::Result<SecsItem> Parser::parseObjectFromTokens() {
  if (current().Type != TokenObjectStart)
    return base::Fail(fmt::format("expected object start, got {}", String(current().Type)));
  struct OpenList {
    std::int64_t count = 0;
    secsdata::SecsItems children;
  };
  // Innermost list last. For a list of two items, the first "{" and "L" open a frame, each child's
  // "{" returns to the outer loop for its content, and the list's own "}" closes the frame into an
  // item.
  std::vector<OpenList> open;
  advance();  // the "{" of an object whose content comes next
  for (;;) {
    SecsItem item;
    bool finished = false;  // `item` is the whole content of the innermost object
    if (current().Type == TokenTypeName && current().Value == "L") {
      advance();
      open.push_back(OpenList{bracketCount(), {}});
    } else {
      item = parseDataItemFromTokens();
      finished = true;
    }
    // Walk the open lists until the next child object starts or the outermost object is done.
    for (;;) {
      if (finished) {
        // parseDataItemFromTokens leaves the closing brace in place, so both data items and lists
        // have it consumed here.
        if (current().Type == TokenObjectEnd) advance();
        if (open.empty()) return item;
        // A null item marks content that could not be read and is left out. If the list declares a
        // count, the missing child can then raise a count error as well.
        if (item) open.back().children.push_back(std::move(item));
        finished = false;
      }
      while (!atEnd() && current().Type != TokenObjectEnd && current().Type != TokenObjectStart) advance();
      if (!atEnd() && current().Type == TokenObjectStart) {
        advance();
        break;  // a child object: parse its content
      }
      // A frame is present here: a finished item with no open list has already returned, and an
      // unfinished one has just opened or filled a list.
      OpenList list = std::move(open.back());
      open.pop_back();
      const auto got = static_cast<std::int64_t>(list.children.size());
      // "L[2]" with one child reports "expected 2 items, got 1". A count of 0, or none, is not
      // checked.
      if (list.count > 0 && list.count != got)
        ErrSyntax.emplace_back(fmt::format("syntax error: expected {} items, got {}", list.count, got));
      item = secsdata::List(std::move(list.children));
      finished = true;
    }
  }
}

SecsItem Parser::parseDataItemFromTokens() {
  if (current().Type != TokenTypeName) {
    ErrSyntax.emplace_back(fmt::format(
        "syntax error: 'syntax : {{<DataFormat(B,A,L,U2...)>[n] \n...}}' (expected type name, got {})",
        String(current().Type)));
    return nullptr;
  }
  const std::string typeName = current().Value;
  line = current().Line;
  advance();
  const std::int64_t count = bracketCount();
  DataValue value;
  // The alternative held by the variant steers the loop below: for "B" the token texts stay
  // separate, for other types they are joined into one string.
  if (typeName == "B") value = std::vector<std::string>{};
  int newlines = 0;
  while (!atEnd()) {
    const Token& token = current();
    // A "}" ends the item after two line ends, one behind the type and one behind the value;
    // before that it is part of the value. With "I2[1]", "-5" and "}" on three lines, "-" and "5"
    // join to "-5" and the brace ends the item.
    if (token.Type == TokenObjectEnd && newlines >= 2) break;
    if (token.Type == TokenNewline) {
      ++newlines;
    } else if (auto* texts = std::get_if<std::vector<std::string>>(&value)) {
      texts->push_back(token.Value);
    } else {
      std::get<std::string>(value) += token.Value;
    }
    advance();
  }
  return createSecsDataFromTokens(typeName, count, std::move(value));
}

SecsItem Parser::createSecsDataFromTokens(const std::string& typeName, std::int64_t /*count*/, DataValue value) {
  if (auto* texts = std::get_if<std::vector<std::string>>(&value)) return createBinaryFromTokens(*texts);
  const std::string& text = std::get<std::string>(value);
  if (typeName == "A") return secsdata::Ascii(text);
  if (typeName == "J") return secsdata::J(text);
  // Exactly "true" is needed here, whereas createSecsData also takes texts such as "1" as true.
  if (typeName == "BOOL") return secsdata::Boolean(text == "true");
  if (!isNumericType(typeName)) {
    ErrSyntax.emplace_back(fmt::format("unknown data type: {}", typeName));
    return nullptr;
  }
  // A numeric text converts as it is, or through the retry (which also gives the zero of an empty one).
  auto item = createSecsData(typeName, 1, text);
  return item ? *item : parseGenericDataItem(typeName, text);
}

// Turns the token texts into bytes in order. A "true" or "false" in any letter case makes the
// whole item a boolean and drops the bytes gathered so far.
SecsItem Parser::createBinaryFromTokens(const std::vector<std::string>& texts) {
  secsdata::Bytes bytes;
  for (const std::string& text : texts) {
    const std::string lower = base::ToLowerAscii(text);
    if (lower == "true") return secsdata::Boolean(true);
    if (lower == "false") return secsdata::Boolean(false);
    // Decimal is tried before hexadecimal, so "10" is the byte 10, while "FF" is no decimal number
    // and becomes 255.
    const auto n = base::Atoi(text);
    if (n.ok() && n.value >= 0 && n.value <= 255) {
      bytes.push_back(static_cast<std::uint8_t>(n.value));
      continue;
    }
    // Commas pass through here too: a single character forms no hex pair and adds no bytes, so "1,
    // 2" gives the bytes 1 and 2. Making HexToByte refuse odd lengths would break such lists.
    auto hex = HexToByte(text);
    if (!hex) {
      ErrSyntax.emplace_back(fmt::format("syntax error: expected binary data, got `{}`", text));
      return nullptr;
    }
    bytes.insert(bytes.end(), hex->begin(), hex->end());
  }
  return secsdata::Binary(std::move(bytes));
}

SecsItem Parser::parseGenericDataItem(const std::string& typeName, const std::string& text) {
  // Rebuilds the bracket form, for example "U4[1]5". When this fails as well, the result is a null
  // item and no entry is added to ErrSyntax.
  auto item = parseDataItem(fmt::format("{}[{}]{}", typeName, 1, text));
  return item ? *item : nullptr;
}

}  // namespace vorn::vsml
