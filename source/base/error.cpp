/*
 * Builds wrapped errors and system-call errors; wrapping stores a copy of the cause, and identity
 * lookups follow those copies inwards.
 */
#include "base/error.hpp"

#include <cstring>

namespace vorn::base {

Error Error::Wrap(std::string_view context) const {
  Error e;
  e.text_.reserve(context.size() + 2 + text_.size());
  e.text_.append(context).append(": ").append(text_);
  // Marks where the context ends, so Context() can cut it from the joined text.
  e.ownLength_ = context.size();
  e.cause_ = std::make_shared<const Error>(*this);
  return e;
}

bool Error::Is(const ErrorIdentity& id) const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    // Compares addresses, so equal texts do not make two identities match.
    if (e->id_ == &id) return true;
  }
  return false;
}

Error SystemError(std::string_view op, std::string_view path, int err) {
  const char* system = std::strerror(err);
  std::string text;
  text.reserve(op.size() + 1 + path.size() + 2 + std::strlen(system));
  text.append(op).append(" ").append(path).append(": ").append(system);
  return Error(std::move(text));
}

}  // namespace vorn::base
