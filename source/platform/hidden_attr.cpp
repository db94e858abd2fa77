/*
 * Keeps the mark in one extended attribute and treats missing support in the file system as an
 * ordinary answer, so callers need no case for it.
 */
#include "platform/hidden_attr.hpp"

#include <sys/xattr.h>

#include <cerrno>

namespace vorn::platform {
namespace {

constexpr const char* kName = "user.hidden";

bool NoUserAttributes(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

}  // namespace

base::Status SetHidden(const std::string& path) {
  if (::setxattr(path.c_str(), kName, "1", 1, 0) == 0) return base::Ok();
  const int err = errno;
  if (NoUserAttributes(err)) return base::Ok();
  return base::Fail(base::SystemError("setxattr", path, err));
}

base::Result<bool> IsHidden(const std::string& path) {
  char value[8];
  const ssize_t n = ::getxattr(path.c_str(), kName, value, sizeof value);
  // Only the single byte "1" counts; a value such as "10" reads as not hidden.
  if (n >= 0) return n == 1 && value[0] == '1';
  const int err = errno;
  // ERANGE means a value longer than the buffer, which therefore cannot be "1".
  if (err == ENODATA || err == ERANGE || NoUserAttributes(err)) return false;
  return base::Fail(base::SystemError("getxattr", path, err));
}

}  // namespace vorn::platform
