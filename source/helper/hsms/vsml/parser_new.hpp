#pragma once
// The scenario parser: the whole text is lexed first, then messages are read from the token list. A
// message is a header (a stream token, optionally with an arrow before or after it), an optional wait
// mark and an optional body in braces, which a wait mark requires ("expected object start, got <token
// type>" without it); everything between messages is skipped. A body is a type name with an optional
// count in brackets and a value; "L" bodies hold further bodies. A value is every token after the type
// name, joined without separators, up to the first "}" that comes after two line breaks; "B" values
// keep the tokens apart (each a byte, a boolean or hexadecimal pairs).

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "helper/hsms/secsdata/item.hpp"
#include "helper/hsms/vsml/lexer.hpp"
#include "helper/hsms/vsml/scenario_item.hpp"

namespace vorn::vsml {

// What parsing gives: the items in text order and no errors, or no items and the errors.
struct ParsingResult {
  std::vector<ScenarioItem> Items;
  std::vector<base::Error> Errors;
};

class Parser {
 public:
  // Lexes the whole text, the final end token included; the first token is current.
  explicit Parser(std::string input);

  ParsingResult ParseScenarioAST();

  const std::vector<Token>& Tokens() const { return tokens; }

 private:
  struct Message {
    std::int64_t stream = 0;
    std::int64_t function = 0;
    bool waitBit = false;
    std::string direction;
    secsdata::SecsItem body;
  };
  // A gathered value: one text, or the separate texts of a "B" value.
  using DataValue = std::variant<std::string, std::vector<std::string>>;

  const Token& current() const;
  bool atEnd() const { return static_cast<std::size_t>(pos) >= tokens.size(); }
  void advance() { ++pos; }
  void skipNewlinesAndComments();

  base::Result<Message> parseMessage();
  void parseStream(std::int64_t& stream, std::int64_t& function);
  base::Result<secsdata::SecsItem> parseObjectFromTokens();
  std::int64_t bracketCount();
  secsdata::SecsItem parseDataItemFromTokens();
  secsdata::SecsItem createSecsDataFromTokens(const std::string& typeName, std::int64_t count, DataValue value);
  secsdata::SecsItem createBinaryFromTokens(const std::vector<std::string>& texts);
  secsdata::SecsItem parseGenericDataItem(const std::string& typeName, const std::string& text);

  Lexer lexer;
  std::vector<Token> tokens;
  std::int64_t line = 0;
  std::int64_t pos = 0;

 public:
  std::vector<base::Error> ErrSyntax;
};

Parser NewParser(std::string input);

// NewParser followed by ParseScenarioAST.
ParsingResult Parsing(std::string content);

}  // namespace vorn::vsml
