#pragma once
// Failures are values. An Error is a text, an optional identity (for fixed error values that callers
// compare "by identity, also when wrapped") and an optional wrapped cause. Wrapping gives the text
// "context: cause". Result<T> carries either a value or an Error; exceptions never cross modules.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vorn::base {

// The identity of a fixed error value. Declare one per fixed error (at namespace scope, so its address
// is unique) and compare with Error::Is.
struct ErrorIdentity {
  std::string_view text;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}
  // A fixed error value: its text is the identity's text.
  explicit Error(const ErrorIdentity& id) : text_(id.text), id_(&id) {}
  Error(std::string text, const ErrorIdentity& id) : text_(std::move(text)), id_(&id) {}

  // The whole text: own text, then ": " and the cause's text for each wrapped level.
  const std::string& Text() const { return text_; }
  // Own context text without the cause (the whole text when nothing is wrapped).
  std::string_view Context() const { return std::string_view(text_).substr(0, ownLength_); }

  // A new error "context: <this text>" whose cause is this error.
  Error Wrap(std::string_view context) const;
  // True when this error or any wrapped cause carries the identity.
  bool Is(const ErrorIdentity& id) const;
  const Error* Cause() const { return cause_.get(); }

 private:
  std::string text_;
  std::size_t ownLength_ = std::string::npos;
  const ErrorIdentity* id_ = nullptr;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(const ErrorIdentity& id) { return std::unexpected<Error>(Error(id)); }
inline Status Ok() { return {}; }

// "<op> <path>: <system text of err>", the form of every failed system call on a file or folder.
Error SystemError(std::string_view op, std::string_view path, int err);

}  // namespace vorn::base
