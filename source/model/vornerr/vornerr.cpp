/*
 * Builds the message text of the error kinds from their fields. Fixed text and fields are joined
 * by Concat, and the kinds with a Title pass that result through Titled for an optional prefix.
 * ToError() calls Error() at the moment of conversion, so a field changed afterwards does not
 * alter the base::Error already made.
 */
#include "model/vornerr/vornerr.hpp"

#include "base/number_text.hpp"

namespace vorn::vornerr {
namespace {

// "[<title>]<rest>" when the title is set, else "<rest>".
std::string Titled(const std::string& title, std::string_view rest) {
  std::string out;
  if (!title.empty()) {
    // Two extra bytes for the brackets: title "DLL" with rest "Not exists : *.dll" needs 3 + 2 +
    // 18 = 23.
    out.reserve(title.size() + 2 + rest.size());
    out.append("[").append(title).append("]");
  }
  out.append(rest);
  return out;
}

// The parts are only views. A temporary string among them lives until the full expression holding
// the call ends, and its bytes are copied before that.
std::string Concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

}  // namespace

// The brackets stay even when Type is empty, unlike in Titled: the text then starts "[]An error
// occurred ".
std::string ErrMessage::Error() const { return Concat({"[", Type, "]An error occurred ", Message}); }

std::string ErrInvalidIndex::Error() const { return Concat({"invalid index : ", base::FormatInt(Index)}); }

std::string ErrArgumentCount::Error() const {
  return Concat({"A mismatch occurred between the provided arguments and the parameters required (expected: ",
                 base::FormatInt(Expected), " get: ", base::FormatInt(Get), ") "});
}

std::string ErrEOF::Error() const { return "EOF"; }

std::string ErrOutOfRange::Error() const { return "out of range"; }

std::string ErrDuplication::Error() const { return Concat({"duplication ", Text}); }

std::string ErrSyntax::Error() const { return Concat({Target, " is empty"}); }

// Differs from ErrNotExists only in the lower-case "not", so text comparisons must respect case.
std::string ErrNotDBExists::Error() const { return Titled(Title, Concat({"not exists : ", SearchText})); }

std::string ErrNotExists::Error() const { return Titled(Title, Concat({"Not exists : ", SearchText})); }

std::string ErrNotExistsDirectory::Error() const {
  return Titled(Title, Concat({"Not exists directory : ", Directory}));
}

std::string ErrNotFoundKey::Error() const { return Concat({"can't found key : ", KeyName}); }

std::string ErrNotJsonSupport::Error() const {
  return Concat({"[SYNTAX_ERROR]The package's message does not support JSON formatting : ", Message});
}

std::string ErrNotArraySupport::Error() const {
  return Concat({"[SYNTAX_ERROR]The package's message does not support ARRAY formatting : ", Message});
}

std::string ErrConvertNumberType::Error() const {
  return Concat({"Can't convert ", base::ToText(Value), " to number"});
}

std::string ErrConvertStringType::Error() const {
  return Concat({"Can't convert ", base::ToText(Value), " to string"});
}

std::string ErrInvalidNaming::Error() const { return Concat({"invalid name :", Name}); }

// Only kIdentity separates this from ErrInvalidNaming, since equal names give equal texts.
std::string ErrInvalidEnumCasting::Error() const { return Concat({"invalid name :", Name}); }

std::string ErrNull::Error() const { return Concat({Target, " is null"}); }

std::string ErrNotSupported::Error() const { return Concat({Target, " is not supported"}); }

std::string ErrUnknownCommand::Error() const { return Concat({"unknown command ", Command}); }

std::string ErrFailedCommand::Error() const { return Concat({"command not executing (", Message, ")"}); }

}  // namespace vorn::vornerr
