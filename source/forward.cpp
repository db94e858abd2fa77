#include "forward.hpp"

#include <fmt/core.h>

namespace vorn {

base::Result<std::string> ForwardCommand(std::string_view key, std::string_view message) {
  (void)key;
  (void)message;
  return base::Fail(fmt::format("[{}]An error occurred {}", "SERVER", "the command service client is not available"));
}

}  // namespace vorn
