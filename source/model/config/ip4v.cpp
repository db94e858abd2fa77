/*
 * Converts an address between host and port and one text; port 0 is written as "*", which reads
 * back as 0.
 */
#include "model/config/ip4v.hpp"

#include <fmt/format.h>

#include "base/parse_number.hpp"

namespace vorn::config {

std::string IP4V::Text() const {
  const std::string_view host = Host.empty() ? std::string_view("0.0.0.0") : std::string_view(Host);
  if (Port == 0) return fmt::format("{}:*", host);
  return fmt::format("{}:{}", host, Port);
}

IP4V NewIP4V(std::string_view text) {
  IP4V out;
  const std::size_t colon = text.find(':');
  // Without a colon the position is npos, and substr then takes the whole text as host.
  out.Host = std::string(text.substr(0, colon));
  if (colon == std::string_view::npos) return out;
  std::string_view rest = text.substr(colon + 1);
  const std::string_view port = rest.substr(0, rest.find(':'));
  const auto parsed = base::Atoi(port);
  out.Port = parsed.ok() ? parsed.value : 0;
  return out;
}

}  // namespace vorn::config
