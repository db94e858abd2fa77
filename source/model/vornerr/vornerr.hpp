#pragma once
// The small error kinds that every package returns for ordinary failures. Each kind is a plain value
// with its fields in order; Error() builds its fixed text from them. A kind converts to base::Error
// (implicitly, or with ToError()), carrying the kind's identity, so it travels wherever an error
// travels: `return base::Fail(vornerr::ErrNotFoundKey{"x"});`.

#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "base/value.hpp"

namespace vorn::vornerr {

// Members shared by every kind: its identity, the conversions to base::Error and Error().
#define VORN_ERROR_KIND(Name)                                       \
  static constexpr base::ErrorIdentity kIdentity{#Name};            \
  std::string Error() const;                                        \
  base::Error ToError() const { return base::Error(Error(), kIdentity); } \
  operator base::Error() const { return ToError(); }

// "[%s]An error occurred %s"
struct ErrMessage {
  std::string Type;
  std::string Message;
  VORN_ERROR_KIND(ErrMessage)
};

// "invalid index : %d"
struct ErrInvalidIndex {
  std::int64_t Index = 0;
  VORN_ERROR_KIND(ErrInvalidIndex)
};

// "A mismatch occurred between the provided arguments and the parameters required (expected: %d get: %d) "
struct ErrArgumentCount {
  std::int64_t Expected = 0;
  std::int64_t Get = 0;
  VORN_ERROR_KIND(ErrArgumentCount)
};

// "EOF"
struct ErrEOF {
  VORN_ERROR_KIND(ErrEOF)
};

// "out of range"
struct ErrOutOfRange {
  VORN_ERROR_KIND(ErrOutOfRange)
};

// "duplication %s"
struct ErrDuplication {
  std::string Text;
  VORN_ERROR_KIND(ErrDuplication)
};

// "%s is empty"
struct ErrSyntax {
  std::string Target;
  VORN_ERROR_KIND(ErrSyntax)
};

// "[%s]not exists : %s", or "not exists : %s" without a title. A stored collection that cannot be
// loaded from its store.
struct ErrNotDBExists {
  std::string Title;
  std::string SearchText;
  VORN_ERROR_KIND(ErrNotDBExists)
};

// "[%s]Not exists : %s", or "Not exists : %s" without a title. Every other missing thing.
struct ErrNotExists {
  std::string Title;
  std::string SearchText;
  VORN_ERROR_KIND(ErrNotExists)
};

// "[%s]Not exists directory : %s", or "Not exists directory : %s" without a title.
struct ErrNotExistsDirectory {
  std::string Title;
  std::string Directory;
  VORN_ERROR_KIND(ErrNotExistsDirectory)
};

// "can't found key : %s"
struct ErrNotFoundKey {
  std::string KeyName;
  VORN_ERROR_KIND(ErrNotFoundKey)
};

// "[SYNTAX_ERROR]The package's message does not support JSON formatting : " + Message
struct ErrNotJsonSupport {
  std::string Message;
  VORN_ERROR_KIND(ErrNotJsonSupport)
};

// "[SYNTAX_ERROR]The package's message does not support ARRAY formatting : " + Message
struct ErrNotArraySupport {
  std::string Message;
  VORN_ERROR_KIND(ErrNotArraySupport)
};

// "Can't convert %v to number"
struct ErrConvertNumberType {
  base::Value Value;
  VORN_ERROR_KIND(ErrConvertNumberType)
};

// "Can't convert %v to string"
struct ErrConvertStringType {
  base::Value Value;
  VORN_ERROR_KIND(ErrConvertStringType)
};

// "invalid name :" + Name
struct ErrInvalidNaming {
  std::string Name;
  VORN_ERROR_KIND(ErrInvalidNaming)
};

// "invalid name :" + Name (the same text as ErrInvalidNaming)
struct ErrInvalidEnumCasting {
  std::string Name;
  VORN_ERROR_KIND(ErrInvalidEnumCasting)
};

// Target + " is null"
struct ErrNull {
  std::string Target;
  VORN_ERROR_KIND(ErrNull)
};

// "%s is not supported"
struct ErrNotSupported {
  std::string Target;
  VORN_ERROR_KIND(ErrNotSupported)
};

// "unknown command %s"
struct ErrUnknownCommand {
  std::string Command;
  VORN_ERROR_KIND(ErrUnknownCommand)
};

// "command not executing (%s)"
struct ErrFailedCommand {
  std::string Message;
  VORN_ERROR_KIND(ErrFailedCommand)
};

#undef VORN_ERROR_KIND

}  // namespace vorn::vornerr
